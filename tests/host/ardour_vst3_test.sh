#!/usr/bin/env bash
# The VST 3 edition in a real host: Debian's Ardour (7 or 8), headless.
#   1. Ardour's VST 3 scanner accepts the bundle (its cache file appears) and
#      reports the name, vendor, category and channels; ardourN-lua loads what
#      it cached, by class id, on a stereo track of a Dummy-backend session:
#      latency 127, the read-outs as outputs.
#   2. The session is exported with the controls set from a state; the export
#      must match vellumcrest-render (the VST 2 edition) on the same input and
#      settings, in place (Ardour compensates the latency), as the VST 2
#      host test requires of the VST 2 export.
#   3. Ardour's bypass must go through the bypass parameter (power).
#   4. The saved session is reopened in a new process: every control is back.
# Ardour 7.3 sometimes crashes the host process in the export or in saving
# the session after it; such a host run is retried, up to three runs in all,
# and the output says so.
# What the Ardour tests share is in ardour_common.sh and ardour_common.lua.
#
# usage: ardour_vst3_test.sh RENDERER VST2_PLUGIN VST3_BUNDLE AUDIO_TOOL
set -u

test_name=ardour_vst3_test
renderer=$(realpath "$1")
vst2=$(realpath "$2")
bundle=$(realpath "$3")
audio_tool=$(realpath "$4")
here=$(cd "$(dirname "$0")" && pwd)
lua_script="$here/ardour_vst3_session.lua"
. "$here/ardour_common.sh"
scanner=$ardour_lib/ardour-vst3-scanner

[ -x "$scanner" ] || fail "$scanner is missing (apt-get install -y --no-install-recommends ardour)"
ardour_begin "$bundle/Contents" "$lua_script"

# Only this bundle on Ardour's VST 3 path.
export VST3_PATH="$work/vst3"
mkdir -p "$VST3_PATH"
cp -r "$bundle" "$VST3_PATH/Vellumcrest.vst3"
# Ardour trusts a scan only when its cache is newer than the module.
find "$VST3_PATH" -exec touch -h -d '-2 minutes' {} +

# ---- the scanner --------------------------------------------------------------
ardour_scan "$scanner" "$VST3_PATH/Vellumcrest.vst3" v3i VST3Info
say "Ardour's VST 3 scanner accepted the bundle: name \"$(attr name)\", vendor \"$(attr vendor)\"," \
  "class id $(attr uid), category $(attr category), version $(attr version)," \
  "$(attr n_inputs) in / $(attr n_outputs) out, MIDI $(attr n_midi_inputs) in / $(attr n_midi_outputs) out"
expect name Vellumcrest
expect vendor Corvallin
expect category "Fx|Dynamics"
expect n_inputs 2
expect n_outputs 2
expect n_aux_inputs 0
expect n_midi_inputs 0
uid=$(attr uid)

host_run() {
  local session="$work/session" name=vellumcrest
  record_take "$session" "$name" || return $?
  run_step "$lua_script" process "$session" "$name" "$uid" "$work/audio.vlst" "$work/saved.vlst" \
    "$work/export" || return $?
  compare_export "VST 3 export" || return $?
  run_step "$lua_script" reload "$session" "$name" "$work/saved.vlst" || return $?
  return 0
}

retry_host_runs
