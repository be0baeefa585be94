#!/usr/bin/env bash
# The plug-in in a real host: Debian's Ardour 7, headless.
#   1. Ardour's VST scanner must accept the plug-in (its cache file appears)
#      and see the right name, vendor, unique ID, category and channels.
#   2. In a Dummy-backend session, the plug-in goes on a stereo track, gets
#      its parameters as host values, and the session is exported; the export
#      must match vellumcrest-render on the same input and settings, sample
#      for sample in place (Ardour compensates the reported latency).
#   3. The saved session, with the plug-in's chunk as the only record of its
#      settings, is reopened in a new process: every parameter must be back.
# Ardour 7.3's exporter sometimes crashes the host process; such a host run
# is retried, up to three runs in all, and the output says so.
#
# usage: ardour_test.sh RENDERER PLUGIN AUDIO_TOOL
set -u

renderer=$(realpath "$1")
plugin=$(realpath "$2")
audio_tool=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
lua_script="$here/ardour_session.lua"

scanner=/usr/lib/ardour7/ardour-vst-scanner
step_timeout=120

say() { echo "ardour_test: $*"; }
fail() { say "FAILED: $*"; exit 1; }

[ -x "$scanner" ] && command -v ardour7-lua >/dev/null ||
  fail "Ardour 7 is not installed (apt-get install -y --no-install-recommends ardour)"
for f in "$renderer" "$plugin" "$audio_tool" "$lua_script"; do
  [ -e "$f" ] || fail "missing $f"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vellumcrest-ardour.XXXXXX")
cleanup() {
  if [ "${KEEP_HOST_TEST:-0}" = 1 ]; then say "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# A private Ardour: its own configuration and cache, and only our plug-in on
# its VST path.
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export LXVST_PATH="$work/vst"
unset VST_PATH
mkdir -p "$XDG_CONFIG_HOME/ardour7/export" "$XDG_CACHE_HOME" "$LXVST_PATH"
cp "$here"/export/* "$XDG_CONFIG_HOME/ardour7/export/"
cp "$plugin" "$LXVST_PATH/vellumcrest.so"
# Ardour trusts a scan only when its cache is newer than the plug-in file.
touch -d '-2 minutes' "$LXVST_PATH/vellumcrest.so"

# ---- 1. the scanner -------------------------------------------------------
LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 "$scanner" -f "$LXVST_PATH/vellumcrest.so" \
  > "$work/scan.log" 2>&1
scan_status=$?
cache=$(find "$XDG_CACHE_HOME/ardour7/vst" -name '*.v2i' 2>/dev/null | head -n 1)
if [ -z "$cache" ]; then
  cat "$work/scan.log"
  fail "Ardour's scanner rejected the plug-in (exit $scan_status, no cache file)"
fi
attr() { sed -n "s/.*<VST2Info.* $1=\"\([^\"]*\)\".*/\1/p" "$cache" | head -n 1; }
say "Ardour's scanner accepted the plug-in: name \"$(attr name)\", vendor \"$(attr creator)\"," \
  "unique ID $(attr id), category $(attr category), $(attr n_inputs) in / $(attr n_outputs) out," \
  "MIDI $(attr n_midi_inputs) in / $(attr n_midi_outputs) out, editor $(attr has_editor)"
unique_id=$(attr id)
expect() {
  [ "$(attr "$1")" = "$2" ] || fail "the scanner saw $1=\"$(attr "$1")\", expected \"$2\""
}
expect name Vellumcrest
expect creator Corvallin
expect id 1366715501  # 'Qvlm'
expect category Effect
expect n_inputs 2
expect n_outputs 2
expect n_midi_inputs 0
expect is_instrument 0
expect can_process_replace 1

# ---- settings and the renderer's result -------------------------------------
# The audio settings and, for the reload check, settings that differ from the
# defaults in every parameter.
"$renderer" --plugin "$plugin" --save-state "$work/audio.vlst" \
  --set threshold=-24 --set ratio=10 --set "attack=3 ms" --set "release=0.3 s" \
  --set quality=2x --set "schpf=90 Hz" || fail "could not write the audio settings"
"$renderer" --plugin "$plugin" --load-state "$work/audio.vlst" --save-state "$work/saved.vlst" \
  --set gainmode=Maximize --set threshold=-12.5 --set power=Off ||
  fail "could not write the saved settings"
"$audio_tool" demo "$work/input.wav" 2 0.5 >/dev/null || fail "could not write the input"
"$renderer" --plugin "$plugin" "$work/input.wav" -o "$work/expected.wav" \
  --load-state "$work/audio.vlst" -q || fail "vellumcrest-render failed"

# ---- 2. and 3. the host -----------------------------------------------------
# Runs one ardour7-lua step; 0 when it reported done, 1 for a failure it
# reported, 2 when the host died or hung.
run_step() {
  local name=$1
  shift
  timeout "$step_timeout" ardour7-lua "$lua_script" "$name" "$@" > "$work/$name.log" 2>&1
  local status=$?
  grep -E '^(HOST|FAIL)' "$work/$name.log" | sed 's/^/  /'
  if grep -q '^FAIL' "$work/$name.log"; then return 1; fi
  if grep -q "^HOST step $name done" "$work/$name.log"; then return 0; fi
  if [ $status -eq 124 ]; then
    say "step $name timed out after ${step_timeout}s"
  else
    say "step $name ended without finishing (exit $status$([ $status -gt 128 ] && echo ", signal $((status - 128))"))"
  fi
  tail -n 5 "$work/$name.log" | sed 's/^/  | /'
  return 2
}

host_run() {
  local session="$work/session" name=vellumcrest
  rm -rf "$session" "$work/export"
  mkdir -p "$work/export"
  run_step record "$session" "$name" 3.5 || return $?
  mapfile -t sources < <(sed -n 's/^SOURCE //p' "$work/record.log")
  [ ${#sources[@]} -eq 2 ] || { say "the take has ${#sources[@]} sources, expected 2"; return 1; }
  "$audio_tool" fill-sources "$work/input.wav" "${sources[0]}" "${sources[1]}" | sed 's/^/  /' ||
    return 1
  run_step process "$session" "$name" "$unique_id" "$work/audio.vlst" "$work/saved.vlst" \
    "$work/export" || return $?
  local exported
  exported=$(find "$work/export" -name '*.wav' | head -n 1)
  [ -n "$exported" ] || { say "Ardour exported no file"; return 2; }
  say "comparing Ardour's export with vellumcrest-render:"
  "$audio_tool" compare "$work/expected.wav" "$exported" -90 2>&1 | sed 's/^/  /'
  [ "${PIPESTATUS[0]}" -eq 0 ] || return 1

  # Only the chunk may restore the plug-in: drop Ardour's own copies of the
  # parameter values from the saved session.
  local state="$session/$name.ardour"
  grep -q '<chunk' "$state" || { say "the saved session holds no chunk"; return 1; }
  sed -i '/<Processor [^>]*name="Vellumcrest"/,/<\/Processor>/{/<Controllable /d}' "$state"
  say "saved session: plug-in state is its chunk only ($(grep -c '<Controllable' "$state") other controls kept)"
  run_step reload "$session" "$name" "$work/saved.vlst" || return $?
  return 0
}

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
