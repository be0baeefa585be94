#!/usr/bin/env bash
# Installation and packaging of one build tree:
#   - cmake --install into a scratch prefix puts the VST 2 plug-in in
#     <prefix>/lib/vst and the LV2 bundle in <prefix>/lib/lv2/vellumcrest.lv2
#     (and, for a native build, the renderer in <prefix>/bin, finding the
#     installed plug-in by itself);
#   - CPack builds vellumcrest_<version>_<arch>.deb holding exactly
#     /usr/lib/vst/vellumcrest.so and /usr/lib/lv2/vellumcrest.lv2/ for the
#     build's architecture.
# usage: package_test.sh BUILD_DIR EXPECTED_DEB_ARCH
set -u
build=$(realpath "$1")
arch=$2
say() { echo "package_test[$arch]: $*"; }
fail() { say "FAILED: $*"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vellumcrest-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" > "$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install failed"; }
[ -f "$work/prefix/lib/vst/vellumcrest.so" ] || fail "no lib/vst/vellumcrest.so under the prefix"
for f in manifest.ttl vellumcrest.ttl vellumcrest.so; do
  cmp -s "$work/prefix/lib/lv2/vellumcrest.lv2/$f" "$build/vellumcrest.lv2/$f" ||
    fail "lib/lv2/vellumcrest.lv2/$f under the prefix is not the built one"
done
say "cmake --install: $(cd "$work/prefix" && find . -type f | sort | tr '\n' ' ')"
if [ -x "$work/prefix/bin/vellumcrest-render" ]; then
  "$work/prefix/bin/vellumcrest-render" --list > "$work/list.txt" 2>&1 ||
    { cat "$work/list.txt"; fail "the installed renderer does not run"; }
  grep -q "($work/prefix/lib/vst/vellumcrest.so)" "$work/list.txt" ||
    { cat "$work/list.txt"; fail "the installed renderer does not use the installed plug-in"; }
  say "installed renderer finds the installed plug-in"
fi

(cd "$build" && cpack -B "$work/pkg" > "$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$work"/pkg/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, got: ${debs[*]}"
deb=${debs[0]}
case "$(basename "$deb")" in
  vellumcrest_*_"$arch".deb) ;;
  *) fail "package named $(basename "$deb"), expected vellumcrest_<version>_$arch.deb" ;;
esac
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "Architecture is $(dpkg-deb -f "$deb" Architecture)"
[ "$(dpkg-deb -f "$deb" Package)" = vellumcrest ] || fail "Package is $(dpkg-deb -f "$deb" Package)"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}')
expected="./usr/lib/lv2/vellumcrest.lv2/manifest.ttl
./usr/lib/lv2/vellumcrest.lv2/vellumcrest.so
./usr/lib/lv2/vellumcrest.lv2/vellumcrest.ttl
./usr/lib/vst/vellumcrest.so"
[ "$(echo "$files" | sort)" = "$expected" ] || fail "package files: $files"
mkdir -p "$work/extract"
dpkg-deb -x "$deb" "$work/extract"
case "$arch" in
  amd64) machine="X86-64" ;;
  arm64) machine="AArch64" ;;
  armhf) machine="ARM" ;;
  *) machine="?" ;;
esac
for pair in "usr/lib/vst/vellumcrest.so:vellumcrest.so" \
            "usr/lib/lv2/vellumcrest.lv2/vellumcrest.so:vellumcrest.lv2/vellumcrest.so" \
            "usr/lib/lv2/vellumcrest.lv2/manifest.ttl:vellumcrest.lv2/manifest.ttl" \
            "usr/lib/lv2/vellumcrest.lv2/vellumcrest.ttl:vellumcrest.lv2/vellumcrest.ttl"; do
  packaged=${pair%%:*}
  built=${pair#*:}
  cmp -s "$work/extract/$packaged" "$build/$built" || fail "the packaged /$packaged is not the built one"
  case "$packaged" in
    *.so) readelf -h "$work/extract/$packaged" | grep -q "Machine:.*$machine" ||
            fail "the packaged /$packaged is not built for $machine" ;;
  esac
done
say "$(basename "$deb"): $(echo $files) ($machine), Depends: $(dpkg-deb -f "$deb" Depends)"
