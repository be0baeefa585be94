#!/usr/bin/env bash
# The plug-in in a real host: Debian's Ardour (7 or 8), headless.
#   1. Ardour's VST scanner must accept the plug-in (its cache file appears)
#      and see the right name, vendor, unique ID, category and channels.
#   2. In a Dummy-backend session, the plug-in goes on a stereo track, gets
#      its parameters as host values, and the session is exported; the export
#      must match vellumcrest-render on the same input and settings, sample
#      for sample in place (Ardour compensates the reported latency).
#   3. The saved session, with the plug-in's chunk as the only record of its
#      settings, is reopened in a new process: every parameter must be back.
# Ardour 7.3 sometimes crashes the host process in the export or in saving
# the session after it; such a host run is retried, up to three runs in all,
# and the output says so.
# What the Ardour tests share is in ardour_common.sh and ardour_common.lua.
#
# usage: ardour_test.sh RENDERER PLUGIN AUDIO_TOOL
set -u

test_name=ardour_test
renderer=$(realpath "$1")
vst2=$(realpath "$2")
audio_tool=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/ardour_common.sh"
scanner=$ardour_lib/ardour-vst-scanner

[ -x "$scanner" ] || fail "$scanner is missing (apt-get install -y --no-install-recommends ardour)"
ardour_begin

# Only our plug-in on Ardour's VST path.
export LXVST_PATH="$work/vst"
unset VST_PATH
mkdir -p "$LXVST_PATH"
cp "$vst2" "$LXVST_PATH/vellumcrest.so"
# Ardour trusts a scan only when its cache is newer than the plug-in file.
touch -d '-2 minutes' "$LXVST_PATH/vellumcrest.so"

# ---- 1. the scanner -------------------------------------------------------
ardour_scan "$scanner" "$LXVST_PATH/vellumcrest.so" v2i VST2Info
say "Ardour's scanner accepted the plug-in: name \"$(attr name)\", vendor \"$(attr creator)\"," \
  "unique ID $(attr id), category $(attr category), $(attr n_inputs) in / $(attr n_outputs) out," \
  "MIDI $(attr n_midi_inputs) in / $(attr n_midi_outputs) out, editor $(attr has_editor)"
unique_id=$(attr id)
expect name Vellumcrest
expect creator Corvallin
expect id 1366715501  # 'Qvlm'
expect category Effect
expect n_inputs 2
expect n_outputs 2
expect n_midi_inputs 0
expect is_instrument 0
expect can_process_replace 1

# ---- 2. and 3. the host -----------------------------------------------------
host_run() {
  local session="$work/session" name=vellumcrest
  record_take "$session" "$name" || return $?
  run_step "$record_script" process "$session" "$name" "$unique_id" "$work/audio.vlst" \
    "$work/saved.vlst" "$work/export" || return $?
  compare_export export || return $?

  # Only the chunk may restore the plug-in: drop Ardour's own copies of the
  # parameter values from the saved session.
  local state="$session/$name.ardour"
  grep -q '<chunk' "$state" || { say "the saved session holds no chunk"; return 1; }
  sed -i '/<Processor [^>]*name="Vellumcrest"/,/<\/Processor>/{/<Controllable /d}' "$state"
  say "saved session: plug-in state is its chunk only ($(grep -c '<Controllable' "$state") other controls kept)"
  run_step "$record_script" reload "$session" "$name" "$work/saved.vlst" || return $?
  return 0
}

retry_host_runs
