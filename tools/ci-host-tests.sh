#!/usr/bin/env bash
# The renderer's tests, installation and Debian packages, the plug-ins under
# Debian 11's C library (glibc 2.31) on every target, and the plug-in in a
# real host (Ardour 7 on Debian 12, Ardour 8 on Debian 13, headless), the LV2
# bundle checked with the LV2 tools.
# Needs: libsndfile1-dev libcairo2-dev libebur128-dev libgtest-dev dpkg-dev lintian
# ardour lv2-dev sordi lilv-utils ffmpeg gstreamer1.0-tools gstreamer1.0-plugins-bad
# lv2file ecasound jalv jackd2 pipewire-bin qtractor, and on Debian 13
# jack-example-tools (bash scripts/setup.sh --test installs them).
#
# usage: tools/ci-host-tests.sh [NATIVE_BUILD [ARMHF_BUILD [AARCH64_BUILD]]]
#        (defaults: build/native build/armhf build/aarch64, the presets' folders;
#        an ARM build folder that does not exist is configured and built)
set -euo pipefail
cd "$(dirname "$0")/.."
native=${1:-build/native}
armhf=${2:-build/armhf}
aarch64=${3:-build/aarch64}

configure() {  # folder preset
  [ -f "$1/CMakeCache.txt" ] || cmake --preset "$2" -B "$1" >/dev/null
}

echo "=== renderer: build and tests ==="
configure "$native" native
cmake --build "$native" -j2 --target vellumcrest vellumcrest-lv2 vellumcrest-vst3 vellumcrest-clap vellumcrest-render \
  host_audio_tool render_parts_tests render_cli_tests old_glibc_render
ctest --test-dir "$native" -R '^render\.' --output-on-failure -j2

echo "=== renderer: the demonstration ==="
demo=$(mktemp -d "${TMPDIR:-/tmp}/vellumcrest-demo.XXXXXX")
trap 'rm -rf "$demo"' EXIT
"$native/tools/vellumcrest-render" -o "$demo/demo.wav" --plot "$demo/demo.png" \
  --set threshold=-24 --set ratio=4 --set gainmode=Maximize --preroll 5

echo "=== installation and Debian packages (lintian on each) ==="
bash tests/host/package_test.sh "$native" amd64
for target in "armhf:$armhf:armhf" "aarch64:$aarch64:arm64"; do
  IFS=: read -r preset folder arch <<< "$target"
  configure "$folder" "$preset"
  cmake --build "$folder" -j2 --target vellumcrest vellumcrest-lv2 vellumcrest-vst3 vellumcrest-clap old_glibc_render
  bash tests/host/package_test.sh "$folder" "$arch"
done

echo "=== Debian 11's glibc 2.31: every binary loads and renders the same ==="
bash tests/host/old_glibc_test.sh "$native" "$armhf" "$aarch64"

echo "=== LV2: sord_validate, lv2info, lv2apply ==="
bash tests/host/lv2_tools_test.sh "$native/lv2/vellumcrest.lv2" "$native/tools/vellumcrest-render"

echo "=== LV2 hosts: ffmpeg, GStreamer, lv2file, ecasound, jalv on JACK, PipeWire ==="
bash tests/host/lv2_hosts_test.sh "$native/lv2/vellumcrest.lv2" "$native/tools/vellumcrest-render"

echo "=== real host: Ardour 7 or 8 (VST 2, LV2 and VST 3) ==="
bash tests/host/ardour_test.sh "$native/tools/vellumcrest-render" "$native/vellumcrest.so" \
  "$native/tools/host_audio_tool"
bash tests/host/ardour_lv2_test.sh "$native/tools/vellumcrest-render" "$native/vellumcrest.so" \
  "$native/lv2/vellumcrest.lv2" "$native/tools/host_audio_tool"
bash tests/host/ardour_vst3_test.sh "$native/tools/vellumcrest-render" "$native/vellumcrest.so" \
  "$native/Vellumcrest.vst3" "$native/tools/host_audio_tool"
echo "=== CLAP: Qtractor's plug-in scanner ==="
bash tests/host/qtractor_clap_test.sh "$native/vellumcrest.clap"
echo "host tests passed"
