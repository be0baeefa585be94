#!/usr/bin/env bash
# Test job: installs what is missing, builds every target and runs every test:
# x86_64 natively, armhf and aarch64 under qemu-user; then, on a Debian 12
# machine, the native build and its tests once more in a Debian 13 (trixie)
# build root (scripts/debian13-root.sh; VELLUMCREST_DEBIAN13=0 leaves it out).
set -euo pipefail
cd "$(dirname "$0")/.."
# Each phase's wall-clock time, so that a slow run shows where it went.
phase_start=$SECONDS
timings=""
phase_done() {
  timings+="  $1: $((SECONDS - phase_start)) s"$'\n'
  phase_start=$SECONDS
}
bash scripts/setup.sh --test
phase_done "set-up"

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
# The Debian 13 root: on a machine that is not Debian 13 itself (scripts/debian13.sh
# runs this script inside the root). Creating or refreshing it is mostly
# downloading and unpacking, so it runs in the background, in a session of its
# own, while the Debian 12 builds use the processors; the phase that needs it
# waits for it.
codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
debian13_pid=""
if [ "${VELLUMCREST_DEBIAN13:-1}" != 0 ] && [ "$codename" != trixie ]; then
  mkdir -p build
  $sudo setsid -w bash scripts/debian13-root.sh prepare --native >build/debian13-prepare.log 2>&1 &
  debian13_pid=$!
  # If this run stops early, the root's preparation stops with it (a half-made
  # root is started over next time).
  trap '[ -z "$debian13_pid" ] || $sudo kill -- -"$debian13_pid" 2>/dev/null || true' EXIT
fi

for preset in native armhf aarch64; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  phase_done "$preset build"
  # Every test, the long soak (label soak) included, in one ctest run.
  ctest --preset "$preset-all"
  phase_done "$preset tests"
done

if [ -n "$debian13_pid" ]; then
  echo "=== Debian 13: native build, its tests and the shape checks ==="
  status=0
  wait "$debian13_pid" || status=$?
  debian13_pid=""
  cat build/debian13-prepare.log
  [ "$status" -eq 0 ] || { echo "the Debian 13 root could not be prepared"; exit 1; }
  phase_done "Debian 13 root (waiting for its preparation)"
  # ctest's preset native-debian13: every native test (the shape checks of
  # each plug-in's exports, dependencies and C library floor among them) but
  # the exhaustive sweeps of the float logarithms, which ran above.
  $sudo bash scripts/debian13-root.sh run \
    'cmake --preset native >/dev/null && cmake --build --preset native && ctest --preset native-debian13'
  # The Debian 13 build (GCC 14) renders what the Debian 12 one does.
  g++ -std=c++20 -O2 -Wall -Wextra -o build/compare_renders tests/shape/compare_renders.cpp
  build/compare_renders build/native/compressor_render.f32 \
    "$($sudo bash scripts/debian13-root.sh where)/src/vellumcrest/build/native/compressor_render.f32" 1e-6
  phase_done "Debian 13 native build and tests"
fi

bash scripts/robustness.sh
phase_done "sanitizers, TSan and fuzzing"
echo "=== the three builds render the same audio ==="
g++ -std=c++20 -O2 -Wall -Wextra -o build/compare_renders tests/shape/compare_renders.cpp
for preset in armhf aarch64; do
  build/compare_renders build/native/compressor_render.f32 "build/$preset/compressor_render.f32" 1e-6
done
echo "=== renderer, installation, packages and a real host (Ardour) ==="
bash tools/ci-host-tests.sh
phase_done "renderer, packages, glibc 2.31 and hosts"
echo "time per phase:"
printf '%s' "$timings"
echo "all tests passed"
