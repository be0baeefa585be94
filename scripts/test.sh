#!/usr/bin/env bash
# Test job: installs what is missing, builds every target and runs every test:
# x86_64 natively, armhf and aarch64 under qemu-user.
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

for preset in native armhf aarch64; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  phase_done "$preset build"
  # Every test, the long soak (label soak) included, in one ctest run.
  ctest --preset "$preset-all"
  phase_done "$preset tests"
done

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
