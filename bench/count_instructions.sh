#!/usr/bin/env bash
# Instructions per stereo frame of Vellumcrest on x86_64, aarch64 and armhf
# (with and without NEON), counted exactly under qemu-user by the TCG plug-in
# bench/insn_count_plugin.c between the markers of `plugin-bench --count`:
# 48 kHz, 512-frame blocks, threshold -20 dB, 1 ms attack, release Auto, ratio
# 4:1, 1 s of warm-up, then 49,152 frames. The same loop without processing is
# counted too and subtracted.
#
#   bash bench/count_instructions.sh                 the table (builds what it needs)
#   bash bench/count_instructions.sh --profile 2x armhf-noneon
#                                                    per-function profile of one cell
#   PEERS_ROOT=DIR bash bench/count_instructions.sh  with the peers' rows, from the
#                                                    roots bench/count_peers.sh fetched
# Targets: x86_64, aarch64, armhf, armhf-noneon. Subjects: native, 2x, vst3 and
# clap (the VST 3 and CLAP editions at the Native settings; and the peers lsp,
# zam, lsp-limiter with PEERS_ROOT).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
frames=${FRAMES:-49152}

build() {
  for preset in native armhf aarch64; do
    [ -f build/$preset/CMakeCache.txt ] || cmake --preset $preset >/dev/null
  done
  cmake --build build/native -j2 --target insn_count_plugin plugin-bench vellumcrest >/dev/null
  cmake --build build/armhf -j2 --target plugin-bench vellumcrest >/dev/null
  cmake --build build/aarch64 -j2 --target plugin-bench vellumcrest >/dev/null
}

counter=$repo/build/native/bench/insn_count_plugin.so

# The Cortex-A8 without NEON, as the installed qemu-arm spells it: qemu 10
# wants vfp-d32=off with neon=off, qemu 7.2 has no such property (the same
# probe as cmake/armhf.cmake: the sysroot's loader must start).
noneon_cpu=cortex-a8,neon=off,vfp-d32=off
qemu-arm -L /usr/arm-linux-gnueabihf -cpu "$noneon_cpu" /usr/arm-linux-gnueabihf/lib/ld-linux-armhf.so.3 \
  --version >/dev/null 2>&1 || noneon_cpu=cortex-a8,neon=off

# The emulator command for a target; peers' libraries come from their root.
emulator() {  # target peer-root
  local root=$2
  case $1 in
    x86_64) echo "qemu-x86_64" ;;
    aarch64) echo "qemu-aarch64 -L ${root:-/usr/aarch64-linux-gnu} -cpu cortex-a53" ;;
    armhf) echo "qemu-arm -L ${root:-/usr/arm-linux-gnueabihf} -cpu cortex-a8" ;;
    armhf-noneon) echo "qemu-arm -L ${root:-/usr/arm-linux-gnueabihf} -cpu $noneon_cpu" ;;
  esac
}

buildOf() {  # target
  case $1 in
    x86_64) echo build/native ;;
    aarch64) echo build/aarch64 ;;
    armhf*) echo build/armhf ;;
  esac
}

peerRoot() {  # target subject
  case $2 in native | 2x | asleep | vst3 | clap) return ;; esac
  [ -n "${PEERS_ROOT:-}" ] || return
  case $1 in
    aarch64) echo "$PEERS_ROOT/arm64" ;;
    armhf*) echo "$PEERS_ROOT/armhf" ;;
  esac
}

# Runs one count; prints the plug-in bench's output and the region totals.
countRun() {  # target subject [extra plug-in argument]
  local target=$1 subject=$2 extra=${3:-}
  local dir; dir=$(buildOf "$target")
  local root; root=$(peerRoot "$target" "$subject")
  $(emulator "$target" "$root") -plugin "$counter$extra" \
    "$dir/bench/plugin-bench" --count "$subject" --frames "$frames" --blocks 512 \
    --plugin "$repo/$dir/vellumcrest.so" 2>&1
}

# Instructions per frame: (region 1 - region 0) / frames, or "-".
perFrame() {  # target subject
  countRun "$1" "$2" | awk -v f="$frames" '
    /^insn-count region 0/ {r0 = $5} /^insn-count region 1/ {r1 = $5; ok = 1}
    END {if (ok) printf "%.0f", (r1 - r0) / f; else printf "-"}'
}

targets=(x86_64 aarch64 armhf armhf-noneon)
if [ "${1:-}" = --profile ]; then
  subject=${2:?subject}; target=${3:?target}
  [ -n "${NO_BUILD:-}" ] || build
  blocks=$(mktemp); output=$(mktemp)
  countRun "$target" "$subject" ",profile=$blocks" >"$output"
  case $target in
    x86_64) nm=nm ;; aarch64) nm=aarch64-linux-gnu-nm ;; *) nm=arm-linux-gnueabihf-nm ;;
  esac
  root=$(peerRoot "$target" "$subject")
  case $target in
    aarch64) root=${root:-/usr/aarch64-linux-gnu} ;; armhf*) root=${root:-/usr/arm-linux-gnueabihf} ;;
  esac
  python3 bench/insn_profile.py "$blocks" "$output" "$nm" "$root" "${TOP:-25}"
  rm -f "$blocks" "$output"
  exit 0
fi

[ -n "${NO_BUILD:-}" ] || build
subjects=(native 2x vst3 clap)
declare -A names=([native]="Vellumcrest Native" [2x]="Vellumcrest 2x" [vst3]="Vellumcrest VST 3 Native"
  [clap]="Vellumcrest CLAP Native" [lsp]="LSP Compressor Stereo"
  [zam]="ZamCompX2" [lsp-limiter]="LSP Limiter Stereo, Full x2")
[ -z "${PEERS_ROOT:-}" ] || subjects+=(lsp zam lsp-limiter)
echo "| plug-in | x86_64 | aarch64 | armhf | armhf, CPU without NEON |"
echo "|---|---:|---:|---:|---:|"
for subject in "${subjects[@]}"; do
  row="| ${names[$subject]} |"
  for target in "${targets[@]}"; do
    if [ "$target" = x86_64 ] || [ -z "$(peerRoot "$target" "$subject")" ] ||
       [ -d "$(peerRoot "$target" "$subject")" ]; then
      row+=" $(perFrame "$target" "$subject") |"
    else
      row+=" - |"
    fi
  done
  echo "$row"
done
