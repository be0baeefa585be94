#!/usr/bin/env bash
# The plug-ins under every C library they promise to work with: Debian 11's
# glibc 2.31 (the oldest they load on), the build machine's (Debian 12: 2.36)
# and Debian 13's glibc 2.41, on each target, each with its own loader and
# maths library (x86_64 directly and, emulated, on a processor without FMA;
# ARM under qemu-user):
#   - Debian 11's and Debian 13's libc6 for amd64, armhf and arm64, fetched
#     from the bullseye and trixie suites with a private sources list and apt
#     state under the cache folder and unpacked with dpkg -x (nothing on the
#     system changes);
#   - the maths and number-conversion functions the modules import are those
#     tests/host/libm_imports.txt lists, each with how it is covered, and
#     every C library defines them;
#   - each library's loader lists every plug-in binary (and the test
#     programs) with no missing symbol version; no module needs a symbol
#     newer than GLIBC_2.31;
#   - renders through each binary, VST 2, LV2, VST 3 and CLAP
#     (tests/host/old_glibc_render.cpp: a table of scenarios over the sample
#     rates hosts use, and an allocation the plug-in must survive) are the
#     same, bit for bit, under all three libraries;
#   - the functions the list marks exact, and others, give the same bits
#     under all three over a spread of arguments (old_glibc_render libm);
#   - the approximations give the same bits under all three over every
#     argument the plug-in can give them (tests/host/libm_identity.cpp): in
#     full on x86_64, on a processor with FMA and, with the C library's
#     hardware-capability tunable, as on one without (a sample of it is
#     compared with an emulated processor without FMA); every 64th argument
#     under emulation on ARM, where the full sets would take hours.
#
# usage: old_glibc_test.sh [NATIVE_BUILD [ARMHF_BUILD [AARCH64_BUILD]]]
#        (defaults: build/native build/armhf build/aarch64, built already with
#        the targets vellumcrest, vellumcrest-lv2, vellumcrest-vst3, vellumcrest-clap
#        and old_glibc_render, which brings libm_identity)
# The C libraries are kept in build/old-glibc (VELLUMCREST_OLD_GLIBC_CACHE).
set -euo pipefail
cd "$(dirname "$0")/../.."
native=${1:-build/native}
armhf=${2:-build/armhf}
aarch64=${3:-build/aarch64}
cache=$(realpath -m "${VELLUMCREST_OLD_GLIBC_CACHE:-build/old-glibc}")
imports_list=tests/host/libm_imports.txt
say() { echo "old_glibc_test: $*"; }
fail() { say "FAILED: $*"; exit 1; }

# Arguments per maths function in the spread comparison: under emulation
# libm code runs some 27 times slower.
native_count=1048576
emulated_count=131072
# libm_identity: every argument natively; every 64th under emulation on
# ARM; every 4096th for the emulated processor without FMA, which checks
# that the tunable below selects the same code as such a processor.
emulated_stride=64
no_fma_sample_stride=4096
# The C library's code for a processor without AVX, AVX2, FMA and FMA4
# (glibc 2.31 spells the names with _Usable; later versions without; each
# ignores the other spelling).
no_fma_tunables="glibc.cpu.hwcaps=-AVX_Usable,-AVX2_Usable,-FMA_Usable,-FMA4_Usable,-AVX,-AVX2,-FMA,-FMA4"

# The C libraries compared: the build machine's and these.
suites="bullseye trixie"
suite_version() { case $1 in bullseye) echo 2.31 ;; trixie) echo 2.41 ;; esac; }
floor=2.31

# debian_mirror: the machine's own Debian archive.
source scripts/debian-mirror.sh

# ---- A suite's libc6 for the three architectures, in $cache/SUITE/root-ARCH.
root_of() { echo "$cache/$1/root-$2"; }
# The folder holding libc.so.6 in a root (lib/ before merged /usr, usr/lib/ after).
libdir_of() {
  local root=$1 multiarch=$2
  if [ -e "$root/lib/$multiarch/libc.so.6" ]; then echo "$root/lib/$multiarch"; else echo "$root/usr/lib/$multiarch"; fi
}
# The loader: ld-VERSION.so up to glibc 2.33, the ABI name after.
loader_of() {
  local libdir=$1 version=$2 ld
  for ld in "$libdir/ld-$version.so" "$libdir"/ld-linux*.so.[0-9]; do
    [ -x "$ld" ] && { echo "$ld"; return; }
  done
}
fetch() {
  local suite=$1 version apt="$cache/$1/apt" mirror
  version=$(suite_version "$suite")
  mirror=$(debian_mirror)
  [ -n "$mirror" ] || fail "no Debian mirror found in the machine's apt sources"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$cache/$suite/debs"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $suite main" \
    > "$apt/sources.list"
  : > "$apt/status"
  local options=(-o "Dir::Etc::sourcelist=$apt/sources.list" -o "Dir::Etc::sourceparts=-"
    -o "Dir::State::Lists=$apt/lists" -o "Dir::State::status=$apt/status"
    -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=$(id -un)"
    -o "APT::Architectures::=amd64" -o "APT::Architectures::=armhf" -o "APT::Architectures::=arm64"
    -o "Acquire::Languages=none" -q)
  apt-get "${options[@]}" update > "$cache/$suite/apt-update.log" 2>&1 ||
    { cat "$cache/$suite/apt-update.log"; fail "apt-get update ($suite) failed"; }
  (cd "$cache/$suite/debs" && apt-get "${options[@]}" download libc6:amd64 libc6:armhf libc6:arm64) \
    > "$cache/$suite/apt-download.log" 2>&1 ||
    { cat "$cache/$suite/apt-download.log"; fail "apt-get download libc6 ($suite) failed"; }
  for arch in amd64 armhf arm64; do
    local deb root
    deb=$(ls "$cache/$suite"/debs/libc6_"$version"-*_"$arch".deb 2>/dev/null | sort -V | tail -1)
    [ -n "$deb" ] || fail "no $suite libc6 ($version) for $arch among: $(ls "$cache/$suite/debs")"
    root=$(root_of "$suite" "$arch")
    rm -rf "$root"
    dpkg -x "$deb" "$root"
    say "$(basename "$deb") unpacked into $root"
  done
}
have_roots() {
  local suite=$1 version arch multiarch
  version=$(suite_version "$suite")
  for arch in amd64:x86_64-linux-gnu armhf:arm-linux-gnueabihf arm64:aarch64-linux-gnu; do
    multiarch=${arch#*:}
    [ -n "$(loader_of "$(libdir_of "$(root_of "$suite" "${arch%%:*}")" "$multiarch")" "$version")" ] || return 1
  done
}
for suite in $suites; do
  have_roots "$suite" || fetch "$suite"
  have_roots "$suite" || fail "the $suite loaders are missing under $cache/$suite"
done

[ -f "$imports_list" ] || fail "$imports_list is missing"
# name library coverage, from the list (comments and blank lines skipped).
listed=$(awk '!/^#/ && NF >= 3 { print $1, $2, $3 }' "$imports_list")
listed_names=$(awk '{ print $1 }' <<< "$listed" | sort -u)
coverage_of() { awk -v f="$1" '$1 == f { print $3 }' <<< "$listed"; }
# Number conversions a module may take from libc itself.
conversions="strtod strtof strtold atof"

have_fma=no
grep -qw fma /proc/cpuinfo && have_fma=yes

work=$(mktemp -d "${TMPDIR:-/tmp}/vellumcrest-old-glibc.XXXXXX")
trap 'rm -rf "$work"' EXIT

# ---- One target: NAME BUILD_DIR MULTIARCH DEBIAN_ARCH [EMULATOR CPU CROSS_ROOT]
# (no emulator: this machine runs it). NAME x86_64-without-fma: the native
# binaries on an emulated processor without FMA (renders, spread), and the
# identity check natively with the tunable.
check_target() {
  local name=$1 build=$2 multiarch=$3 arch=$4 emulator=${5:-} cpu=${6:-} cross=${7:-}
  local count=$native_count stride=1
  [ -n "$emulator" ] && count=$emulated_count
  [ -n "$emulator" ] && [ "$name" != x86_64-without-fma ] && stride=$emulated_stride
  # The command prefix that runs a program under each library: "system" is
  # the build machine's (the cross root's for ARM); direct: the same without
  # the emulator (x86_64 only).
  local -A prefix direct libdir_for
  local libraries="system" suite
  if [ -z "$emulator" ]; then
    prefix[system]=""
  else
    prefix[system]="$emulator -cpu $cpu${cross:+ -L $cross}"
  fi
  direct[system]=""
  libdir_for[system]=${cross:+$cross/lib}
  [ -n "$cross" ] || libdir_for[system]="/usr/lib/$multiarch"
  for suite in $suites; do
    local version root libdir ld
    version=$(suite_version "$suite")
    root=$(root_of "$suite" "$arch")
    libdir=$(libdir_of "$root" "$multiarch")
    ld=$(loader_of "$libdir" "$version")
    libraries="$libraries $version"
    libdir_for[$version]=$libdir
    direct[$version]="$ld --library-path $libdir"
    if [ -z "$emulator" ]; then
      prefix[$version]="$ld --library-path $libdir"
    else
      prefix[$version]="$emulator -cpu $cpu -L $root $ld --library-path $libdir"
    fi
  done
  # run LIBRARY PROGRAM ARGUMENTS...
  run() { local library=$1; shift; ${prefix[$library]} "$@"; }

  local host="$build/old_glibc_render" identity="$build/libm_identity"
  local vst2="$build/vellumcrest.so" lv2="$build/lv2/vellumcrest.lv2/vellumcrest.so"
  local vst3s clap="$build/vellumcrest.clap"
  vst3s=$(ls "$build"/Vellumcrest.vst3/Contents/*-linux/Vellumcrest.so)
  local modules=("$vst2" "$lv2" $vst3s "$clap")
  for f in "$host" "$identity" "${modules[@]}"; do [ -f "$f" ] || fail "$name: $f is not built"; done

  # Each run had the library it was meant to.
  local library system_version="" versions
  for library in $libraries; do
    local running
    running=$(run "$library" "$host" libc-version) || fail "$name: old_glibc_render does not start under glibc $library"
    if [ "$library" = system ]; then
      system_version=$running
    elif [ "$running" != "$library" ]; then
      fail "$name: meant to run glibc $library, ran $running"
    fi
  done
  versions=$(echo $libraries | sed "s/system/$system_version/; s/ /, /g")
  say "$name: C libraries compared: glibc $versions (the first the build machine's)"

  # The maths functions imported: all listed, all defined by every library.
  local imported_all
  imported_all=$( (for f in "${modules[@]}"; do nm -D --undefined-only "$f"; done) |
    awk '{ print $NF }' | sed 's/@.*//' | sort -u)
  for library in $libraries; do
    local libm=${libdir_for[$library]}/libm.so.6 imported unlisted="" undefined=""
    [ -e "$libm" ] || fail "$name: no libm.so.6 for glibc $library at $libm"
    imported=$( (comm -12 <(echo "$imported_all") \
                  <(nm -D --defined-only "$libm" | awk '{ print $NF }' | sed 's/@.*//' | sort -u);
                 comm -12 <(echo "$imported_all") <(tr ' ' '\n' <<< "$conversions" | sort -u)) | sort -u)
    [ -n "$imported" ] || fail "$name: no maths function found among the modules' imports (from $libm)"
    local defined_libm defined_libc
    defined_libm=$(nm -D --defined-only "$libm" | awk '{ print $NF }' | sed 's/@.*//' | sort -u)
    defined_libc=$(nm -D --defined-only "${libdir_for[$library]}/libc.so.6" | awk '{ print $NF }' | sed 's/@.*//' | sort -u)
    for function in $imported; do
      grep -qx "$function" <<< "$listed_names" || unlisted="$unlisted $function"
      local from defined
      from=$(awk -v f="$function" '$1 == f { print $2 }' <<< "$listed")
      if [ "$from" = libc ]; then defined=$defined_libc; else defined=$defined_libm; fi
      grep -qx "$function" <<< "$defined" || undefined="$undefined $function"
    done
    [ -z "$unlisted" ] || fail "$name: imported but not in $imports_list:$unlisted (say there how each is covered)"
    [ -z "$undefined" ] || fail "$name: glibc $library does not define:$undefined"
    say "$name: glibc $library: the modules import $(echo $imported) - all listed, all defined"
    maths_imported=$imported
  done
  # Each listed function the modules import has its check here.
  local spread_names identity_names missing=""
  spread_names=$(run system "$host" libm-names)
  identity_names=$(run system "$identity" functions)
  for function in $maths_imported; do
    case $(coverage_of "$function") in
      exact) grep -qx "$function" <<< "$spread_names" || missing="$missing $function (exact: old_glibc_render libm)" ;;
      identical) grep -qx "$function" <<< "$identity_names" || missing="$missing $function (identical: libm_identity)" ;;
      *) missing="$missing $function (coverage '$(coverage_of "$function")' unknown)" ;;
    esac
  done
  [ -z "$missing" ] || fail "$name: imported functions without their check:$missing"

  # Loading: every needed library found in the root, no version missing, and
  # nothing newer than the floor needed.
  for f in "${modules[@]}" "$host" "$identity"; do
    local newest
    newest=$(readelf -V -W "$f" | sed -n 's/.*Name: GLIBC_\([0-9][0-9.]*\) .*/\1/p' | sort -uV | tail -1)
    if [ "$(printf '%s\n%s\n' "$newest" "$floor" | sort -V | tail -1)" != "$floor" ]; then
      fail "$name: ${f#"$build"/} needs GLIBC_$newest, newer than the floor GLIBC_$floor"
    fi
    for library in $libraries; do
      [ "$library" = system ] && continue
      local listing
      listing=$(run "$library" --list "$f" 2>&1) || { echo "$listing"; fail "$name: glibc $library's loader refuses $f"; }
      if grep -q "not found" <<< "$listing"; then
        echo "$listing"; fail "$name: $f does not load with glibc $library"
      fi
      grep -q "libc.so.6 => ${libdir_for[$library]}/libc.so.6" <<< "$listing" ||
        { echo "$listing"; fail "$name: $f was not listed against glibc $library's libc"; }
    done
    say "$name: ${f#"$build"/} loads with glibc $(echo ${libraries#system }) (newest version needed: GLIBC_$newest)"
  done

  # Rendering: the same output, bit for bit, under every library.
  local binary previous=""
  for binary in "${modules[@]}"; do
    local format
    case $binary in
      "$vst2") format=vst2 ;;
      "$lv2") format=lv2 ;;
      "$clap") format=clap ;;
      *) format=vst3 ;;
    esac
    # A VST 3 bundle may carry the same file for two processor names (armv7l, armv8l).
    if [ "$format" = vst3 ] && [ -n "$previous" ] && cmp -s "$previous" "$binary"; then
      say "$name: ${binary#"$build"/} is the same file as ${previous#"$build"/}"
      continue
    fi
    [ "$format" = vst3 ] && previous=$binary
    local out="$work/$name-$format" started=$SECONDS
    for library in $libraries; do
      run "$library" "$host" "$format" "$binary" "$out-$library.f32" > "$out-$library.txt" 2>&1 ||
        { cat "$out-$library.txt"; fail "$name: the $format render under glibc $library failed"; }
    done
    for library in ${libraries#system }; do
      if ! cmp -s "$out-system.f32" "$out-$library.f32"; then
        diff "$out-system.txt" "$out-$library.txt" || true
        fail "$name: the $format renders of ${binary#"$build"/} differ between glibc $system_version (<) and $library (>) (scenario hashes above)"
      fi
    done
    say "$name: $format (${binary#"$build"/}) renders equal under glibc $versions ($(stat -c %s "$out-system.f32") bytes; $(tail -1 "$out-system.txt"); $((SECONDS - started)) s)"
  done

  # The spread of arguments.
  local m="$work/$name-libm" started=$SECONDS
  for library in $libraries; do
    run "$library" "$host" libm "$count" "$m-$library.bin" > "$m-$library.txt" || fail "$name: the maths run under glibc $library failed"
  done
  # One hash per function: a function the modules import must agree
  # everywhere; others (the float logarithms the plug-in now computes
  # itself, log10) are reported.
  local differing="" informational=""
  for library in ${libraries#system }; do
    local function
    for function in $spread_names; do
      local a b
      a=$(awk -v f="$function" '$2 == f { print $1 }' "$m-system.txt")
      b=$(awk -v f="$function" '$2 == f { print $1 }' "$m-$library.txt")
      [ -n "$a" ] && [ -n "$b" ] || fail "$name: no result for $function from the maths run"
      [ "$a" = "$b" ] && continue
      if grep -qx "$function" <<< "$maths_imported"; then
        differing="$differing $function($library)"
      else
        informational="$informational $function($library)"
      fi
    done
  done
  [ -z "$differing" ] || fail "$name: maths functions the modules import differ from glibc $system_version's over the spread:$differing"
  [ -z "$informational" ] || say "$name: not imported by the modules, differing from glibc $system_version's over the spread:$informational"
  say "$name: the $(echo $maths_imported | wc -w) imported maths functions give the same bits under every library over the spread" \
    "($count arguments each; $((SECONDS - started)) s)"

  # Every argument the plug-in can give the approximations.
  local i="$work/$name-identity" how="natively"
  [ -n "$emulator" ] && how="under $emulator"
  started=$SECONDS
  for library in $libraries; do
    if [ "$name" = x86_64-without-fma ]; then
      # Natively, with the tunable: emulated, the full sets would take hours.
      env "GLIBC_TUNABLES=$no_fma_tunables" ${direct[$library]} "$identity" "$stride" > "$i-$library.txt" 2> "$i-$library.times" ||
        { cat "$i-$library.times"; fail "$name: libm_identity under glibc $library failed"; }
      how="natively with $no_fma_tunables"
    else
      run "$library" "$identity" "$stride" > "$i-$library.txt" 2> "$i-$library.times" ||
        { cat "$i-$library.times"; fail "$name: libm_identity under glibc $library failed"; }
    fi
  done
  for library in ${libraries#system }; do
    if ! diff "$i-system.txt" "$i-$library.txt" > "$i.diff"; then
      cat "$i.diff"
      fail "$name: the maths library's results over the plug-in's arguments differ between glibc $system_version (<) and $library (>)"
    fi
  done
  local sets
  sets=$(wc -l < "$i-system.txt")
  if [ "$name" = x86_64-without-fma ]; then
    # The tunable took: the results differ from the FMA code's where that
    # rounds differently (double exp and pow do) ...
    if [ "$have_fma" = yes ]; then
      for library in $libraries; do
        local fma_run="$work/x86_64-identity-$library.txt"
        [ -f "$fma_run" ] || continue
        cmp -s "$fma_run" "$i-$library.txt" &&
          fail "glibc $library: the no-FMA tunable changed nothing (same results as with FMA)"
      done
    fi
    # ... and they are those of a processor without FMA, on a sample.
    local sample="$work/$name-identity-sample"
    ${prefix[system]} "$identity" "$no_fma_sample_stride" > "$sample-emulated.txt" 2>/dev/null ||
      fail "$name: libm_identity on the emulated processor failed"
    env "GLIBC_TUNABLES=$no_fma_tunables" "$identity" "$no_fma_sample_stride" > "$sample-tunable.txt" 2>/dev/null ||
      fail "$name: libm_identity with the tunable failed"
    if ! diff "$sample-emulated.txt" "$sample-tunable.txt"; then
      fail "$name: the tunable does not select the code of a processor without FMA (emulated <, tunable >)"
    fi
  fi
  local which="every argument"
  [ "$stride" = 1 ] || which="every ${stride}th argument"
  say "$name: the approximations give the same bits under glibc $versions over the plug-in's arguments" \
    "($sets sets, $which, $how; $((SECONDS - started)) s)"
}

check_target x86_64 "$native" x86_64-linux-gnu amd64
# glibc picks other code for its maths functions on x86_64 processors without
# FMA: the same binaries once more on one (emulated; the identity check with
# the tunable).
check_target x86_64-without-fma "$native" x86_64-linux-gnu amd64 qemu-x86_64 Nehalem
check_target armhf "$armhf" arm-linux-gnueabihf armhf qemu-arm cortex-a8 /usr/arm-linux-gnueabihf
check_target aarch64 "$aarch64" aarch64-linux-gnu arm64 qemu-aarch64 cortex-a53 /usr/aarch64-linux-gnu
say "every plug-in binary loads and renders the same, and its maths functions give the same bits, with glibc 2.31, the build machine's and 2.41"
