#!/usr/bin/env bash
# The whole test job (scripts/test.sh: the three targets, ARM under qemu-user,
# the sanitizers, fuzzing, packages and the real hosts) on Debian 13 (trixie),
# in the build root of scripts/debian13-root.sh: created from the machine's
# own Debian mirror when missing, reused (and refreshed weekly) otherwise,
# with everything scripts/setup.sh --test names installed inside. This tree is
# copied into the root (without build/ and out/), so the builds here are not
# touched. Needs root (debootstrap, chroot, mounts); sudo is used otherwise.
# VELLUMCREST_DEBIAN13_ROOT chooses the root's folder
# (default /var/cache/vellumcrest/debian13).
set -euo pipefail
cd "$(dirname "$0")/.."
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo --preserve-env=VELLUMCREST_DEBIAN13_ROOT"
start=$SECONDS
$sudo bash scripts/debian13-root.sh prepare --test
echo "debian13: root ready after $((SECONDS - start)) s"
$sudo bash scripts/debian13-root.sh run 'bash scripts/test.sh'
echo "debian13: the test job passed on Debian 13 ($((SECONDS - start)) s in all)"
