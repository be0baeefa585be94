# What the Ardour real-host tests share (ardour_test.sh for VST 2,
# ardour_lv2_test.sh, ardour_vst3_test.sh); sourced once the caller has set
#   test_name    the prefix of its messages
#   renderer     vellumcrest-render
#   vst2         the VST 2 binary the renderer loads
#   audio_tool   host_audio_tool
#   here         this folder
# It defines say and fail, and ardour_begin, which checks the files, makes a
# work folder (removed on exit unless KEEP_HOST_TEST=1) with a private Ardour
# configuration and cache in it, and writes the settings, the input and the
# renderer's output the host's export must match. The steps run through
# run_step; a host run made of them is retried by retry_host_runs, because
# Ardour 7.3 sometimes crashes the host process in the export or in saving
# the session after it.
#
# Ardour's major version is in the names of its tools, its library folder and
# its configuration and cache folders: Debian 12 has Ardour 7, Debian 13
# Ardour 8. The newest installed ardourN-lua chooses it once for all of them:
#   ardour_lua  ardour8-lua or ardour7-lua
#   ardour_lib  /usr/lib/ardour8 or /usr/lib/ardour7 (the scanners)
#   ardour_dir  ardour8 or ardour7 (below XDG_CONFIG_HOME and XDG_CACHE_HOME)

step_timeout=120
record_script="$here/ardour_session.lua"

say() { echo "$test_name: $*"; }
fail() { say "FAILED: $*"; exit 1; }

ardour_dir=""
for v in 8 7; do
  if command -v "ardour$v-lua" > /dev/null; then
    ardour_dir=ardour$v
    break
  fi
done
[ -n "$ardour_dir" ] ||
  fail "Ardour 7 or 8 is not installed (apt-get install -y --no-install-recommends ardour)"
ardour_lua=$ardour_dir-lua
ardour_lib=/usr/lib/$ardour_dir
say "host: $ardour_lua ($("$ardour_lua" --version 2>/dev/null | head -n 1))"

# ardour_begin FILE...: every FILE must exist, besides the common ones.
ardour_begin() {
  local f
  for f in "$renderer" "$vst2" "$audio_tool" "$record_script" "$@"; do
    [ -e "$f" ] || fail "missing $f"
  done

  work=$(mktemp -d "${TMPDIR:-/tmp}/vellumcrest-$test_name.XXXXXX")
  trap 'if [ "${KEEP_HOST_TEST:-0}" = 1 ]; then say "kept $work"; else rm -rf "$work"; fi' EXIT

  # A private Ardour: its own configuration (with the float WAV export
  # preset) and cache.
  export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
  mkdir -p "$XDG_CONFIG_HOME/$ardour_dir/export" "$XDG_CACHE_HOME"
  cp "$here"/export/* "$XDG_CONFIG_HOME/$ardour_dir/export/"

  # The audio settings and, for the reload check, settings that differ from
  # the defaults in every parameter.
  "$renderer" --plugin "$vst2" --save-state "$work/audio.vlst" \
    --set threshold=-24 --set ratio=10 --set "attack=3 ms" --set "release=0.3 s" \
    --set quality=2x --set "schpf=90 Hz" || fail "could not write the audio settings"
  "$renderer" --plugin "$vst2" --load-state "$work/audio.vlst" --save-state "$work/saved.vlst" \
    --set gainmode=Maximize --set threshold=-12.5 --set power=Off ||
    fail "could not write the saved settings"
  "$audio_tool" demo "$work/input.wav" 2 0.5 >/dev/null || fail "could not write the input"
  "$renderer" --plugin "$vst2" "$work/input.wav" -o "$work/expected.wav" \
    --load-state "$work/audio.vlst" -q || fail "vellumcrest-render failed"
}

# ardour_scan SCANNER MODULE SUFFIX TAG: Ardour's scanner run on MODULE must
# write a cache file (*.SUFFIX; Ardour trusts it only when it is newer than
# the module); attr NAME then reads attribute NAME of its <TAG> element, and
# expect NAME VALUE requires that value.
ardour_scan() {
  LD_LIBRARY_PATH=$ardour_lib timeout 60 "$1" -f "$2" > "$work/scan.log" 2>&1
  local status=$?
  scan_cache=$(find "$XDG_CACHE_HOME/$ardour_dir/vst" -name "*.$3" 2>/dev/null | head -n 1)
  scan_tag=$4
  if [ -z "$scan_cache" ]; then
    cat "$work/scan.log"
    fail "Ardour's scanner rejected $(basename "$2") (exit $status, no cache file)"
  fi
}
attr() { sed -n "s/.*<$scan_tag.* $1=\"\([^\"]*\)\".*/\1/p" "$scan_cache" | head -n 1; }
expect() {
  [ "$(attr "$1")" = "$2" ] || fail "the scanner saw $1=\"$(attr "$1")\", expected \"$2\""
}

# run_step SCRIPT NAME ARG...: one ardourN-lua step, its output line-buffered
# into $work/NAME.log; 0 when it reported done and its process exited with
# status 0, 1 for a failure it reported, 2 when the host died or hung.
# A step that reported done and then did not exit cleanly counts as a host
# crash: after the report, ardour-lua's teardown still unloads the plug-in
# (its library's destructors run there). ardour8-lua aborts in that teardown
# ("FATAL: exception not rethrown") when Ardour's MIDNAMLoader thread is still
# reading MIDI name files, because it cancels the thread; the Lua side waits
# for that thread before its report (ardour_common.lua), so a clean host
# exits with status 0.
run_step() {
  local script=$1 name=$2
  shift 2
  local log="$work/$name.log"
  timeout --kill-after=10 "$step_timeout" stdbuf -oL -eL "$ardour_lua" "$script" "$name" "$@" \
    > "$log" 2>&1
  local status=$?
  grep -E '^(HOST|FAIL)' "$log" | sed 's/^/  /'
  if grep -q '^FAIL' "$log"; then return 1; fi
  if ! grep -q "^HOST step $name done\$" "$log"; then
    if [ $status -eq 124 ]; then
      say "step $name timed out after ${step_timeout}s"
    else
      say "step $name ended without finishing ($(describe_exit $status))"
    fi
    tail -n 5 "$log" | sed 's/^/  | /'
    return 2
  fi
  [ $status -eq 0 ] && return 0
  say "step $name reported done, but $ardour_lua then ended with $(describe_exit $status)"
  tail -n 5 "$log" | sed 's/^/  | /'
  return 2
}

# describe_exit STATUS: "exit N" or, for a process a signal ended, "signal N".
describe_exit() {
  if [ "$1" -gt 128 ]; then echo "signal $(($1 - 128))"; else echo "exit $1"; fi
}

# record_take SESSION NAME: a new session with a take on track "Bus" whose
# sources then hold the input; the export folder emptied. Statuses as run_step.
record_take() {
  local session=$1 name=$2
  rm -rf "$session" "$work/export"
  mkdir -p "$work/export"
  run_step "$record_script" record "$session" "$name" 3.5 || return $?
  local sources
  mapfile -t sources < <(sed -n 's/^SOURCE //p' "$work/record.log")
  [ ${#sources[@]} -eq 2 ] || { say "the take has ${#sources[@]} sources, expected 2"; return 1; }
  "$audio_tool" fill-sources "$work/input.wav" "${sources[0]}" "${sources[1]}" | sed 's/^/  /'
  [ "${PIPESTATUS[0]}" -eq 0 ] || return 1
}

# compare_export WHAT: Ardour's export against the renderer's output, in
# place (Ardour compensates the latency). Statuses as run_step.
compare_export() {
  local exported
  exported=$(find "$work/export" -name '*.wav' | head -n 1)
  [ -n "$exported" ] || { say "Ardour exported no file"; return 2; }
  say "comparing Ardour's $1 with vellumcrest-render:"
  "$audio_tool" compare "$work/expected.wav" "$exported" -90 2>&1 | sed 's/^/  /'
  [ "${PIPESTATUS[0]}" -eq 0 ] || return 1
}

# retry_host_runs: the caller's host_run (statuses as run_step), up to three
# runs while the host crashes or hangs; exits.
retry_host_runs() {
  local attempt result
  for attempt in 1 2 3; do
    say "host run $attempt of at most 3"
    host_run
    result=$?
    if [ $result -eq 0 ]; then
      [ $attempt -gt 1 ] && say "passed on host run $attempt (earlier runs: the host crashed or hung)"
      say "passed"
      exit 0
    fi
    [ $result -eq 1 ] && fail "the host run found a fault (see above)"
    say "host run $attempt: Ardour crashed or hung; retrying"
  done
  fail "Ardour crashed or hung in all 3 host runs"
}
