#!/usr/bin/env bash
# The plug-ins under the oldest C library they promise to load with: Debian
# 11's glibc 2.31, on each target, with Debian 11's own loader and maths
# library (x86_64 directly and, emulated, on a processor without FMA; ARM
# under qemu-user):
#   - Debian 11's libc6 for amd64, armhf and arm64, fetched from the bullseye
#     suite with a private sources list and apt state under the cache folder
#     and unpacked with dpkg -x (nothing on the system changes);
#   - its loader lists every plug-in binary (and the render host) with no
#     missing symbol version;
#   - renders through each binary, VST 2, LV2, VST 3 and CLAP
#     (tests/host/old_glibc_render.cpp: a table of scenarios over the sample
#     rates hosts use, and an allocation the plug-in must survive) under
#     Debian 11's loader and libm equal the renders under the build
#     machine's, bit for bit;
#   - every maths library function the binaries import gives the same bits
#     under both libraries over a spread of arguments, except log1p (below).
#
# log1p (double): glibc 2.31 and 2.36 round it differently for about one
# argument in 25,000 on x86_64. The plug-in calls it with six fixed arguments
# only (two per ratio step, derived from the ratio and the engine model), and
# the render scenarios cover every ratio step: there it is the same.
#
# usage: old_glibc_test.sh [NATIVE_BUILD [ARMHF_BUILD [AARCH64_BUILD]]]
#        (defaults: build/native build/armhf build/aarch64, built already with
#        the targets vellumcrest, vellumcrest-lv2, vellumcrest-vst3, vellumcrest-clap
#        and old_glibc_render)
# The C libraries are kept in build/old-glibc (VELLUMCREST_OLD_GLIBC_CACHE).
set -euo pipefail
cd "$(dirname "$0")/../.."
native=${1:-build/native}
armhf=${2:-build/armhf}
aarch64=${3:-build/aarch64}
cache=$(realpath -m "${VELLUMCREST_OLD_GLIBC_CACHE:-build/old-glibc}")
say() { echo "old_glibc_test: $*"; }
fail() { say "FAILED: $*"; exit 1; }

# Arguments per maths function in the comparison: under emulation libm code
# runs some 27 times slower.
native_count=1048576
emulated_count=131072
# Called with fixed arguments that the renders cover (see above).
fixed_argument_functions="log1p"

# The machine's own Debian mirror, as its apt sources name it (deb822
# .sources files first, then one-line sources.list entries); the security
# archive, which has no libc6 of a release's own point versions, is skipped.
debian_mirror() {
  local uri
  uri=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
        awk '/^URIs:/ { for (i = 2; i <= NF; ++i) print $i }' | grep -v -- '-security' | head -1)
  [ -n "$uri" ] || uri=$(grep -hE '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        sed -E 's/^deb +(\[[^]]*\] +)?//' | awk '{ print $1 }' | grep -v -- '-security' | head -1)
  echo "$uri"
}

# ---- Debian 11's libc6 for the three architectures.
fetch() {
  local apt="$cache/apt" mirror
  mirror=$(debian_mirror)
  [ -n "$mirror" ] || fail "no Debian mirror found in the machine's apt sources"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$cache/debs"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror bullseye main" \
    > "$apt/sources.list"
  : > "$apt/status"
  local options=(-o "Dir::Etc::sourcelist=$apt/sources.list" -o "Dir::Etc::sourceparts=-"
    -o "Dir::State::Lists=$apt/lists" -o "Dir::State::status=$apt/status"
    -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=$(id -un)"
    -o "APT::Architectures::=amd64" -o "APT::Architectures::=armhf" -o "APT::Architectures::=arm64"
    -o "Acquire::Languages=none" -q)
  apt-get "${options[@]}" update > "$cache/apt-update.log" 2>&1 ||
    { cat "$cache/apt-update.log"; fail "apt-get update (bullseye) failed"; }
  (cd "$cache/debs" && apt-get "${options[@]}" download libc6:amd64 libc6:armhf libc6:arm64) \
    > "$cache/apt-download.log" 2>&1 || { cat "$cache/apt-download.log"; fail "apt-get download libc6 failed"; }
  for arch in amd64 armhf arm64; do
    local deb
    deb=$(ls "$cache"/debs/libc6_2.31-*_"$arch".deb 2>/dev/null | sort -V | tail -1)
    [ -n "$deb" ] || fail "no Debian 11 libc6 (2.31) for $arch among: $(ls "$cache/debs")"
    rm -rf "$cache/root-$arch"
    dpkg -x "$deb" "$cache/root-$arch"
    say "$(basename "$deb") unpacked into $cache/root-$arch"
  done
}
have_roots() {
  [ -x "$cache/root-amd64/lib/x86_64-linux-gnu/ld-2.31.so" ] &&
    [ -x "$cache/root-armhf/lib/arm-linux-gnueabihf/ld-2.31.so" ] &&
    [ -x "$cache/root-arm64/lib/aarch64-linux-gnu/ld-2.31.so" ]
}
have_roots || fetch
have_roots || fail "Debian 11's loaders are missing under $cache"

work=$(mktemp -d "${TMPDIR:-/tmp}/vellumcrest-old-glibc.XXXXXX")
trap 'rm -rf "$work"' EXIT

# ---- One target: NAME BUILD_DIR MULTIARCH ROOT [EMULATOR CPU CROSS_ROOT]
# (no emulator: this machine runs it).
check_target() {
  local name=$1 build=$2 multiarch=$3 root=$4 emulator=${5:-} cpu=${6:-} cross=${7:-}
  local libdir="$root/lib/$multiarch"
  # new: the build machine's C library (the cross root's for ARM); old: Debian 11's.
  local new=() old=() count=$emulated_count libm="/usr/lib/$multiarch/libm.so.6"
  if [ -z "$emulator" ]; then
    old=("$libdir/ld-2.31.so" --library-path "$libdir")
    count=$native_count
  elif [ -z "$cross" ]; then
    new=("$emulator" -cpu "$cpu")
    old=("$emulator" -cpu "$cpu" -L "$root" "$libdir/ld-2.31.so" --library-path "$libdir")
  else
    new=("$emulator" -cpu "$cpu" -L "$cross")
    old=("$emulator" -cpu "$cpu" -L "$root" "$libdir/ld-2.31.so" --library-path "$libdir")
    libm="$cross/lib/libm.so.6"
  fi
  local host="$build/old_glibc_render"
  local vst2="$build/vellumcrest.so" lv2="$build/lv2/vellumcrest.lv2/vellumcrest.so"
  local vst3 clap="$build/vellumcrest.clap"
  vst3=$(ls "$build"/Vellumcrest.vst3/Contents/*-linux/Vellumcrest.so | head -1)
  for f in "$host" "$vst2" "$lv2" "$vst3" "$clap"; do [ -f "$f" ] || fail "$name: $f is not built"; done

  # Loading: every needed library found in Debian 11's root, no version missing.
  for f in "$vst2" "$lv2" "$vst3" "$clap" "$host"; do
    local listing
    listing=$("${old[@]}" --list "$f" 2>&1) || { echo "$listing"; fail "$name: Debian 11's loader refuses $f"; }
    if grep -q "not found" <<< "$listing"; then
      echo "$listing"; fail "$name: $f does not load with glibc 2.31"
    fi
    grep -q "libc.so.6 => $libdir/libc.so.6" <<< "$listing" ||
      { echo "$listing"; fail "$name: $f was not listed against Debian 11's libc"; }
    local newest
    newest=$(readelf -V -W "$f" | sed -n 's/.*Name: GLIBC_\([0-9][0-9.]*\) .*/\1/p' | sort -uV | tail -1)
    say "$name: ${f#"$build"/} loads with glibc 2.31 (newest version needed: GLIBC_$newest)"
  done

  # Rendering: the same output, bit for bit, under both C libraries.
  for format in vst2 lv2 vst3 clap; do
    local binary
    case $format in
      vst2) binary=$vst2 ;;
      lv2) binary=$lv2 ;;
      vst3) binary=$vst3 ;;
      clap) binary=$clap ;;
    esac
    local out="$work/$name-$format"
    "${new[@]}" "$host" "$format" "$binary" "$out-new.f32" > "$out-new.txt" 2>&1 ||
      { cat "$out-new.txt"; fail "$name: the $format render under the build machine's glibc failed"; }
    "${old[@]}" "$host" "$format" "$binary" "$out-old.f32" > "$out-old.txt" 2>&1 ||
      { cat "$out-old.txt"; fail "$name: the $format render under glibc 2.31 failed"; }
    if ! cmp -s "$out-new.f32" "$out-old.f32"; then
      diff "$out-new.txt" "$out-old.txt" || true
      fail "$name: the $format renders under glibc 2.36 and 2.31 differ (scenario hashes above: < 2.36, > 2.31)"
    fi
    say "$name: $format renders equal under both C libraries ($(stat -c %s "$out-new.f32") bytes; $(tail -1 "$out-new.txt"))"
  done

  # The maths library: every function the binaries import from it is compared.
  local names imported missing=""
  names=$("${new[@]}" "$host" libm-names)
  imported=$(comm -12 \
    <( (for f in "$vst2" "$lv2" "$vst3" "$clap"; do nm -D --undefined-only "$f"; done) | awk '{print $NF}' | sed 's/@.*//' | sort -u) \
    <(nm -D --defined-only "$libm" | awk '{print $NF}' | sed 's/@.*//' | sort -u))
  [ -n "$imported" ] || fail "$name: no maths function found among the binaries' imports (from $libm)"
  for function in $imported; do
    if ! grep -qx "$function" <<< "$names" && ! grep -qw "$function" <<< "$fixed_argument_functions"; then
      missing="$missing $function"
    fi
  done
  [ -z "$missing" ] || fail "$name: maths functions imported but not compared:$missing (add them to old_glibc_render.cpp)"
  local m="$work/$name-libm"
  "${new[@]}" "$host" libm "$count" "$m-new.bin" > "$m-new.txt" || fail "$name: the maths run failed"
  "${old[@]}" "$host" libm "$count" "$m-old.bin" > "$m-old.txt" || fail "$name: the maths run under glibc 2.31 failed"
  if ! cmp -s "$m-new.bin" "$m-old.bin"; then
    diff "$m-new.txt" "$m-old.txt" || true
    fail "$name: maths functions differ between glibc 2.36 and 2.31 (above)"
  fi
  say "$name: $(echo $names | wc -w) maths functions give the same bits under both ($count arguments each;" \
    "imported: $(echo $imported))"
}

check_target x86_64 "$native" x86_64-linux-gnu "$cache/root-amd64"
# glibc picks other code for its maths functions on x86_64 processors without
# FMA: the same binaries once more on one (emulated).
check_target x86_64-without-fma "$native" x86_64-linux-gnu "$cache/root-amd64" qemu-x86_64 Nehalem
check_target armhf "$armhf" arm-linux-gnueabihf "$cache/root-armhf" qemu-arm cortex-a8 /usr/arm-linux-gnueabihf
check_target aarch64 "$aarch64" aarch64-linux-gnu "$cache/root-arm64" qemu-aarch64 cortex-a53 /usr/aarch64-linux-gnu
say "every plug-in binary loads and renders the same with Debian 11's glibc 2.31"
