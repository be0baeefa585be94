#!/usr/bin/env bash
# The LV2 edition in a real host: Debian's Ardour (7 or 8), headless.
#   1. Ardour finds the bundle through LV2_PATH and loads it by URI on a
#      stereo track of a Dummy-backend session; it must report latency 127.
#   2. The session is exported with the controls set from a state; the export
#      must match vellumcrest-render (the VST 2 edition) on the same input and
#      settings, in place (Ardour compensates the latency), as the VST 2
#      host test requires of the VST 2 export.
#   3. Ardour's bypass must go through the plug-in's lv2:enabled port.
#   4. The saved session is reopened in a new process: every control is back.
# Ardour 7.3 sometimes crashes the host process in the export or in saving
# the session after it (malloc finds its heap corrupted in
# Session::save_state; a memcheck run of that step is clean); such a host run
# is retried, up to three runs in all, and the output says so.
# What the Ardour tests share is in ardour_common.sh and ardour_common.lua.
#
# usage: ardour_lv2_test.sh RENDERER VST2_PLUGIN LV2_BUNDLE AUDIO_TOOL
set -u

test_name=ardour_lv2_test
renderer=$(realpath "$1")
vst2=$(realpath "$2")
bundle=$(realpath "$3")
audio_tool=$(realpath "$4")
here=$(cd "$(dirname "$0")" && pwd)
lua_script="$here/ardour_lv2_session.lua"
. "$here/ardour_common.sh"

ardour_begin "$bundle/manifest.ttl" "$lua_script"

# Only this bundle on Ardour's LV2 path (besides the system's).
export LV2_PATH="$work/lv2"
mkdir -p "$LV2_PATH"
cp -r "$bundle" "$LV2_PATH/vellumcrest.lv2"
# Stepped ports hold their steps' values in the labels' units.
export VELLUMCREST_STEP_VALUES="$work/step-values.txt"
"$audio_tool" step-values > "$VELLUMCREST_STEP_VALUES" || fail "could not write the step values"

host_run() {
  local session="$work/session" name=vellumcrest
  record_take "$session" "$name" || return $?
  run_step "$lua_script" process "$session" "$name" "$work/audio.vlst" "$work/saved.vlst" \
    "$work/export" || return $?
  compare_export "LV2 export" || return $?
  run_step "$lua_script" reload "$session" "$name" "$work/saved.vlst" || return $?
  return 0
}

retry_host_runs
