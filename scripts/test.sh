#!/usr/bin/env bash
# Test job: installs what is missing, builds every target and runs every test:
# x86_64 natively, armhf and aarch64 under qemu-user.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test
for preset in native armhf aarch64; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
echo "=== renderer, installation, packages and a real host (Ardour) ==="
bash tools/ci-host-tests.sh
echo "all tests passed"
