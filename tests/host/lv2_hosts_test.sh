#!/usr/bin/env bash
# The LV2 bundle in the command-line and system hosts of Debian 12 and 13,
# with the README's recipes, LV2_PATH naming the build's folder that holds
# only the bundle:
#   - ffmpeg's lv2 filter (padded and trimmed by the latency, so the output is
#     aligned and as long as the input; and a mono input made stereo by pan,
#     without the -3 dB of ffmpeg's own upmix), GStreamer's lv2 element
#     (gst-launch-1.0), lv2file and ecasound (every control value given) each
#     render with the labels' numbers as control values, and equal
#     vellumcrest-render's output with the same settings bit for bit (the
#     hosts that do not compensate the latency shifted by its 127 frames);
#   - GStreamer without any power setting compresses: the plug-in is on by
#     default there;
#   - jalv on a JACK server with the dummy driver loads it, runs, and reports
#     the 127-frame latency to JACK; PipeWire loads the packaged filter-chain
#     example (real-time hosts drop audio on a loaded machine, so their audio
#     is not compared).
# Needs: ffmpeg gstreamer1.0-tools gstreamer1.0-plugins-bad lv2file ecasound
# jalv jackd2 pipewire-bin, and on Debian 13 jack-example-tools (jack_lsp)
# (bash scripts/setup.sh --test).
# usage: lv2_hosts_test.sh BUNDLE_DIR VELLUMCREST_RENDER [HOST_AUDIO_TOOL]
set -u
bundle=$(realpath "$1")
render=$(realpath "$2")
audio_tool=$(realpath "${3:-$(dirname "$render")/host_audio_tool}")
uri=urn:corvallin:vellumcrest
say() { echo "lv2_hosts_test: $*"; }
fail() { say "FAILED: $*"; exit 1; }

for tool in ffmpeg gst-launch-1.0 gst-inspect-1.0 lv2file ecasound jalv jackd jack_lsp pipewire pw-cli; do
  command -v "$tool" > /dev/null || fail "$tool is missing (bash scripts/setup.sh --test)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vellumcrest-lv2hosts.XXXXXX")
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2> /dev/null && wait "$server_pid" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export LV2_PATH
LV2_PATH=$(dirname "$bundle")
[ "$(ls -A "$LV2_PATH")" = vellumcrest.lv2 ] || fail "$LV2_PATH holds more than the bundle"
# GStreamer's plug-in registry of this run only.
export GST_REGISTRY="$work/gst-registry.bin"

"$audio_tool" demo "$work/in.wav" 4 0 > /dev/null || fail "cannot write the input"
ffmpeg -nostdin -hide_banner -loglevel error -i "$work/in.wav" -af 'pan=mono|c0=c0' \
  -c:a pcm_f32le "$work/mono.wav" || fail "ffmpeg cannot write the mono input"

# renders INPUT OUTPUT SETTINGS...: vellumcrest-render with --set SETTING each.
reference() {
  local in=$1 out=$2
  shift 2
  local args=()
  for s in "$@"; do args+=(--set "$s"); done
  "$render" "$in" -o "$out" "${args[@]}" -q > "$work/render.txt" 2>&1 ||
    { cat "$work/render.txt"; fail "vellumcrest-render failed"; }
}
# same EXPECTED ACTUAL SHIFT WHAT: bit for bit after SHIFT frames.
same() {
  "$audio_tool" compare-shifted "$1" "$2" "$3" || fail "$4: not the renderer's output"
  say "$4: equal to vellumcrest-render bit for bit"
}
compressed() {  # INPUT OUTPUT SHIFT WHAT
  ! "$audio_tool" compare-shifted "$1" "$2" "$3" > /dev/null 2>&1 ||
    fail "$4: the output is the input delayed: nothing was compressed"
}

echo "--- ffmpeg"
reference "$work/in.wav" "$work/ref-a.wav" threshold=-20 ratio=10 "attack=3 ms" "release=0.3 s"
ffmpeg -nostdin -hide_banner -loglevel error -i "$work/in.wav" \
  -af 'apad=pad_len=127,lv2=p=urn\\:corvallin\\:vellumcrest:c=threshold=-20|ratio=10|attack=3|release=0.3,atrim=start_sample=127' \
  -c:a pcm_f32le "$work/ffmpeg.wav" || fail "ffmpeg failed"
same "$work/ref-a.wav" "$work/ffmpeg.wav" 0 "ffmpeg (latency trimmed)"
compressed "$work/in.wav" "$work/ffmpeg.wav" 0 ffmpeg
reference "$work/mono.wav" "$work/ref-mono.wav" threshold=-20 "schpf=150 Hz"
ffmpeg -nostdin -hide_banner -loglevel error -i "$work/mono.wav" \
  -af 'pan=stereo|c0=c0|c1=c0,apad=pad_len=127,lv2=p=urn\\:corvallin\\:vellumcrest:c=threshold=-20|schpf=150,atrim=start_sample=127' \
  -c:a pcm_f32le "$work/ffmpeg-mono.wav" || fail "ffmpeg (mono) failed"
same "$work/ref-mono.wav" "$work/ffmpeg-mono.wav" 0 "ffmpeg, mono input made stereo"

echo "--- GStreamer"
gst-inspect-1.0 urn-corvallin-vellumcrest > "$work/inspect.txt" 2>&1 ||
  { cat "$work/inspect.txt"; fail "GStreamer has no element urn-corvallin-vellumcrest"; }
grep -A2 '^  power ' "$work/inspect.txt" | grep -q 'Default: 1, "On"' ||
  { grep -A4 '^  power ' "$work/inspect.txt"; fail "GStreamer's power does not start On"; }
gst() {  # OUTPUT PROPERTIES...
  local out=$1
  shift
  gst-launch-1.0 -q filesrc location="$work/in.wav" ! wavparse ! audioconvert \
    ! urn-corvallin-vellumcrest "$@" ! audioconvert ! audio/x-raw,format=F32LE \
    ! wavenc ! filesink location="$out" > "$work/gst.txt" 2>&1 ||
    { cat "$work/gst.txt"; fail "gst-launch-1.0 failed"; }
}
# No power setting: on by default.
reference "$work/in.wav" "$work/ref-b.wav" threshold=-20
gst "$work/gst-default.wav" threshold=-20
same "$work/ref-b.wav" "$work/gst-default.wav" 127 "GStreamer, no power setting"
compressed "$work/in.wav" "$work/gst-default.wav" 127 "GStreamer, no power setting"
# Enumerations take the label or the number; attack and release their numbers.
# (Not Auto Gain: its output depends on the host's block lengths, which
# GStreamer chooses.)
reference "$work/in.wav" "$work/ref-c.wav" threshold=-24 ratio=10 "attack=0.3 ms" release=Auto \
  "schpf=90 Hz" quality=2x gainmode="No Gain"
gst "$work/gst-labels.wav" threshold=-24 ratio=10 attack=0.3 release=0 schpf="90 Hz" quality=2x \
  gainmode="No Gain"
same "$work/ref-c.wav" "$work/gst-labels.wav" 127 "GStreamer, labels"
gst "$work/gst-numbers.wav" threshold=-24 ratio=10 attack=0.3 release=0 schpf=90 quality=2 \
  gainmode=0
same "$work/ref-c.wav" "$work/gst-numbers.wav" 127 "GStreamer, numbers"

echo "--- lv2file"
lv2file -i "$work/in.wav" -o "$work/lv2file.wav" -p threshold:-20 -p ratio:10 -p attack:3 \
  -p release:0.3 "$uri" > "$work/lv2file.txt" 2>&1 || { cat "$work/lv2file.txt"; fail "lv2file failed"; }
same "$work/ref-a.wav" "$work/lv2file.wav" 127 lv2file
lv2file -i "$work/mono.wav" -o "$work/lv2file-mono.wav" -c 1:in_l -c 1:in_r -p threshold:-20 \
  -p schpf:150 "$uri" > "$work/lv2file.txt" 2>&1 || { cat "$work/lv2file.txt"; fail "lv2file (mono) failed"; }
same "$work/ref-mono.wav" "$work/lv2file-mono.wav" 127 "lv2file, mono input on both inputs"

echo "--- ecasound"
# Every control port in order, read-outs included: gainmode, threshold,
# ratio, attack, release, quality, inlevel, outlevel, gainred, schpf, power.
ecasound -q -f:f32_le,2,48000 -i "$work/in.wav" -o "$work/ecasound.wav" \
  "-elv2:$uri,0,-20,10,3,0.3,1,0,0,0,0,1" > "$work/ecasound.txt" 2>&1 ||
  { cat "$work/ecasound.txt"; fail "ecasound failed"; }
same "$work/ref-a.wav" "$work/ecasound.wav" 127 ecasound

echo "--- jalv on JACK (dummy driver): loads, runs, reports the latency"
export JACK_DEFAULT_SERVER="vellumcrest-test-$$" JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 > "$work/jackd.txt" 2>&1 &
server_pid=$!
for _ in $(seq 50); do jack_lsp > /dev/null 2>&1 && break; sleep 0.1; done
jack_lsp > /dev/null 2>&1 || { cat "$work/jackd.txt"; fail "jackd did not start"; }
jalv -i -c threshold=-20 -c ratio=10 "$uri" > "$work/jalv.txt" 2>&1 &
jalv_pid=$!
for _ in $(seq 50); do jack_lsp | grep -q '^Vellumcrest:out_r$' && break; sleep 0.1; done
jack_lsp -l Vellumcrest:out_l > "$work/lsp.txt" 2>&1
kill -INT "$jalv_pid"
wait "$jalv_pid"
jalv_status=$?
grep -q 'playback latency = \[ 127 127 \]' "$work/lsp.txt" ||
  { cat "$work/jalv.txt" "$work/lsp.txt"; fail "jalv's ports do not report the 127-frame latency"; }
[ $jalv_status -eq 0 ] || { cat "$work/jalv.txt"; fail "jalv exited with $jalv_status"; }
grep -q '^ratio = 10' "$work/jalv.txt" || { cat "$work/jalv.txt"; fail "jalv did not take ratio 10"; }
say "jalv: ran on JACK, its ports report latency 127"
kill "$server_pid" && wait "$server_pid" 2> /dev/null
server_pid=""

echo "--- PipeWire filter-chain with the packaged example: loads"
# A private daemon: the minimal configuration without sound cards (its dummy
# driver only), and the example as a drop-in.
here=$(cd "$(dirname "$0")" && pwd)
export PIPEWIRE_CONFIG_DIR="$work/pipewire" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$PIPEWIRE_CONFIG_DIR/pipewire.conf.d" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
awk '/^ *\{ factory = adapter/ {skip = 1} skip && /^\]/ {skip = 0} !skip' \
  /usr/share/pipewire/minimal.conf > "$PIPEWIRE_CONFIG_DIR/pipewire.conf"
# The clients' configurations: PipeWire 0.3 (Debian 12) has client.conf and
# client-rt.conf, PipeWire 1.4 (Debian 13) client.conf only.
cp /usr/share/pipewire/client.conf "$PIPEWIRE_CONFIG_DIR/" || fail "PipeWire has no client.conf"
[ ! -e /usr/share/pipewire/client-rt.conf ] ||
  cp /usr/share/pipewire/client-rt.conf "$PIPEWIRE_CONFIG_DIR/" || fail "cannot copy client-rt.conf"
cp "$here/../../examples/pipewire-vellumcrest-bus.conf" "$PIPEWIRE_CONFIG_DIR/pipewire.conf.d/"
pipewire > "$work/pipewire.txt" 2>&1 &
server_pid=$!  # stopped by cleanup
for _ in $(seq 50); do pw-cli ls Node 2> /dev/null | grep -q effect_output.vellumcrest && break; sleep 0.1; done
pw-cli ls Node > "$work/nodes.txt" 2>&1
grep -q 'node.name = "effect_input.vellumcrest"' "$work/nodes.txt" &&
  grep -q 'node.name = "effect_output.vellumcrest"' "$work/nodes.txt" ||
  { cat "$work/pipewire.txt" "$work/nodes.txt"; fail "PipeWire did not load the filter-chain with Vellumcrest"; }
kill -0 "$server_pid" || { cat "$work/pipewire.txt"; fail "PipeWire exited"; }
say "PipeWire: the example's filter-chain loaded Vellumcrest (a sink and its output stream)"
say "passed"
