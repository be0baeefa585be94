#!/usr/bin/env bash
# Installs what a fresh Debian 12 or 13 machine lacks to build and test Vellumcrest.
# Packages already present are skipped; nothing is downloaded outside apt.
set -euo pipefail

# usage: setup.sh [--native|--test]
#   (none)    the three targets' builds (scripts/build.sh)
#   --native  only what a native build and its tests need (the Debian 13 root
#             of .ci/run): no cross compilers
#   --test    everything scripts/test.sh needs
# qemu-user serves the native tests too (qemu-x86_64 runs the DSP tests on two
# emulated processors); pkgconf and python3 are named because a minimal system
# (a debootstrap root) lacks them.
packages=(
  cmake g++ make ccache pkgconf python3 qemu-user
  libgtest-dev libbenchmark-dev
  libsndfile1-dev libcairo2-dev libebur128-dev
  binutils lv2-dev liblilv-dev dpf-source
)
if [ "${1:-}" = "--native" ]; then
  # The peer whose VST 3 and CLAP editions the integration tests load (they
  # skip their cases without it).
  packages+=(zam-plugins)
else
  packages+=(g++-arm-linux-gnueabihf g++-aarch64-linux-gnu)
fi
# Extra packages for the full test run (real host, peers, fuzzing, sanitizers).
if [ "${1:-}" = "--test" ]; then
  # libclang-rt-dev follows the release's default clang (14 on Debian 12, 19 on 13).
  packages+=(ardour lsp-plugins-vst zam-plugins clang libclang-rt-dev valgrind lintian
             sordi lilv-utils lsp-plugins-lv2)
  # The Debian 13 build root (scripts/debian13-root.sh).
  packages+=(debootstrap)
  # LV2 hosts the README's recipes use and tests/host/lv2_hosts_test.sh runs.
  packages+=(ffmpeg gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-bad
             lv2file ecasound jalv jackd2 pipewire-bin)
  # jack_lsp came with jackd2 up to Debian 12; later releases ship it in
  # jack-example-tools, which Debian 12 does not have.
  codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
  case "$codename" in
    bullseye|bookworm) ;;
    *) packages+=(jack-example-tools) ;;
  esac
  # Qtractor's plug-in scanner, which checks the CLAP edition.
  packages+=(qtractor)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq || true
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
