#!/usr/bin/env bash
# The peers' rows of the instruction-count table: Debian's own arm64 and armhf
# builds of lsp-plugins-vst and zam-plugins, fetched without installing them.
#
#   bash bench/count_peers.sh [ROOT]     (default /dev/shm/vellumcrest-peers)
#   FETCH_ONLY=1 bash bench/count_peers.sh [ROOT]    fetch and unpack, no table
#
# For each ARM architecture: adds it to dpkg's foreign architectures if needed
# (so that apt can download its packages), `apt-get download`s the peer
# packages, then every library `readelf -d` names as NEEDED, recursively (the
# package of a library is found through the build machine's own copy of it,
# `dpkg -S`), and unpacks all of them with `dpkg -x` into ROOT/armhf or
# ROOT/arm64, which qemu then uses as its -L root. Nothing is installed. ROOT
# sits on tmpfs by default: under qemu-arm a 32-bit readdir() on ext4 fails
# (64-bit directory offsets), and LSP scans its own folder.
# Then prints the table with the peers' rows (bench/count_instructions.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-/dev/shm/vellumcrest-peers}
sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo

# Package of a library, by the build machine's copy of the same soname.
packageOf() {  # soname
  case $1 in
    ld-linux*.so.* | libc.so.* | libm.so.* | libdl.so.* | libpthread.so.* | librt.so.*) echo libc6; return ;;
  esac
  dpkg -S "*/$1" 2>/dev/null | grep -v -e '-dev' -e '-cross' | head -1 | cut -d: -f1
}

fetch() {  # dpkg architecture
  local arch=$1 tree=$root/$1 debs=$root/debs-$1
  mkdir -p "$tree" "$debs"
  chmod a+rwx "$debs"  # apt's download user writes there
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    $sudo dpkg --add-architecture "$arch"
    $sudo apt-get update -qq
  fi
  declare -A fetched=()
  local queue=(lsp-plugins-vst zam-plugins libc6 libstdc++6 libgcc-s1)
  while [ ${#queue[@]} -gt 0 ]; do
    local next=()
    for package in "${queue[@]}"; do
      [ -z "${fetched[$package]:-}" ] || continue
      fetched[$package]=1
      if ! (cd "$debs" && { ls "${package}"_*_"$arch".deb "${package}"_*_all.deb >/dev/null 2>&1 ||
        apt-get download -qq "$package:$arch" >/dev/null; }); then
        echo "count_peers: cannot download $package:$arch" >&2
        continue
      fi
      for deb in "$debs/${package}"_*.deb; do dpkg -x "$deb" "$tree"; done
    done
    # Every NEEDED soname not yet in the tree.
    local have; have=$(find "$tree" -name '*.so*' -printf '%f\n' | sort -u)
    for soname in $(find "$tree" -type f -name '*.so*' -exec readelf -d {} + 2>/dev/null |
                      sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u); do
      grep -qxF "$soname" <<<"$have" && continue
      local package; package=$(packageOf "$soname")
      if [ -z "$package" ]; then
        echo "count_peers: no package found for $soname ($arch)" >&2
        continue
      fi
      [ -n "${fetched[$package]:-}" ] || next+=("$package")
    done
    queue=("${next[@]+"${next[@]}"}")
  done
  echo "$arch: $(ls "$debs" | wc -l) packages unpacked into $tree" >&2
}

fetch armhf
fetch arm64
[ -z "${FETCH_ONLY:-}" ] || exit 0
PEERS_ROOT=$root bash bench/count_instructions.sh
