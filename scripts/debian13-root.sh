#!/usr/bin/env bash
# A Debian 13 (trixie) build root, made with debootstrap from the machine's
# own Debian mirror (read from its apt sources), kept outside the tree and
# reused from one run to the next.
#
# usage: scripts/debian13-root.sh prepare [--native|--test]
#          create the root when missing (or left half made), refresh it when
#          its package lists are older than a week, then install inside what
#          scripts/setup.sh names (--native: a native build and its tests;
#          --test: the full test run, ARM cross compilers, qemu and hosts)
#        scripts/debian13-root.sh where
#          print the root's folder
#        scripts/debian13-root.sh run COMMAND...
#          copy this tree (without build/ and out/) to /src/vellumcrest in the
#          root and run COMMAND there (as "bash -c"), with /proc, /sys, /dev,
#          /dev/pts and a private /dev/shm mounted; they are unmounted when
#          COMMAND ends, whatever the outcome
#
# The root lives in VELLUMCREST_DEBIAN13_ROOT (default
# /var/cache/vellumcrest/debian13): a cache in the FHS sense, which survives
# reboots and temporary-file cleaners (/var/tmp is cleaned after 30 days on
# systemd machines) and can be deleted at any time to start over. One lock
# (ROOT.lock) serialises every use, so two runs never share the mounts.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
root="${VELLUMCREST_DEBIAN13_ROOT:-/var/cache/vellumcrest/debian13}"
suite=trixie
refresh_days=7

say() { echo "debian13-root: $*"; }
fail() { echo "debian13-root: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, chroot and mounts): run it with sudo"

# debian_mirror: the machine's own Debian archive.
source "$(dirname "${BASH_SOURCE[0]}")/debian-mirror.sh"

# Runs "bash -c SCRIPT" in the root with the pseudo file systems mounted, in a
# private mount namespace: the mounts are invisible to the rest of the
# machine, are undone by the trap, and vanish with the namespace even if the
# trap never runs.
in_root() {
  unshare --mount --propagation private bash -c "$inside" inside "$root" "$1"
}
inside='
set -eu
root="$1"
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; --i)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
  done
}
trap cleanup EXIT
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
mount --bind /sys "$root/sys" && mounted+=("$root/sys")
mount --bind /dev "$root/dev" && mounted+=("$root/dev")
mount --bind /dev/pts "$root/dev/pts" && mounted+=("$root/dev/pts")
mkdir -p "$root/dev/shm"
# A /dev/shm of its own: the shared-memory registries of JACK and PipeWire
# inside stay apart from any running on the machine.
mount -t tmpfs -o mode=1777 shm "$root/dev/shm" && mounted+=("$root/dev/shm")
cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
status=0
chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  DEBIAN_FRONTEND=noninteractive bash -c "$2" </dev/null || status=$?
exit "$status"
'

create() {
  local mirror partial="$root.partial"
  mirror=$(debian_mirror)
  [ -n "$mirror" ] || fail "no Debian mirror found in the machine's apt sources"
  command -v debootstrap >/dev/null || {
    say "installing debootstrap"
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends debootstrap
  }
  say "creating a Debian 13 root in $root from $mirror"
  rm -rf "$partial"
  mkdir -p "$(dirname "$root")"
  # Made beside its final place and renamed when complete, so that an
  # interrupted run leaves no half-made root behind to be taken for a good one.
  debootstrap --variant=minbase --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
    "$suite" "$partial" "$mirror" >"$partial.log" 2>&1 || {
      tail -n 30 "$partial.log" >&2; fail "debootstrap failed (log: $partial.log)"; }
  rm -f "$partial.log"
  # No services start inside the root while packages install.
  printf '#!/bin/sh\nexit 101\n' >"$partial/usr/sbin/policy-rc.d"
  chmod +x "$partial/usr/sbin/policy-rc.d"
  echo 'APT::Install-Recommends "false";' >"$partial/etc/apt/apt.conf.d/90no-recommends"
  rm -rf "$root"
  mv "$partial" "$root"
  touch "$root/.vellumcrest-refreshed"
}

prepare() {
  local mode="${1:---native}" stamp="$root/.vellumcrest-refreshed"
  case "$mode" in --native|--test) ;; *) fail "prepare: unknown option $mode" ;; esac
  if [ ! -f "$stamp" ] || ! grep -qs "VERSION_CODENAME=$suite" "$root/etc/os-release"; then
    create
  elif [ -n "$(find "$stamp" -mtime +"$refresh_days")" ]; then
    say "refreshing the root (last refreshed over $refresh_days days ago)"
    in_root 'apt-get update -qq && apt-get -y -o Dpkg::Options::=--force-confold dist-upgrade'
    touch "$stamp"
  else
    say "reusing $root"
  fi
  # setup.sh installs only what is missing, so this is quick on a reused root.
  cp "$here/scripts/setup.sh" "$root/tmp/vellumcrest-setup.sh"
  # The downloaded packages are not kept: the root is the cache.
  in_root "bash /tmp/vellumcrest-setup.sh $mode && apt-get clean"
}

run() {
  [ -f "$root/.vellumcrest-refreshed" ] || fail "no root at $root: run prepare first"
  # A fresh copy each time: nothing of an older tree or build survives (ccache,
  # kept in the root, makes the rebuild cheap on a reused root).
  rm -rf "$root/src/vellumcrest"
  mkdir -p "$root/src/vellumcrest"
  tar -C "$here" --exclude=./build --exclude=./out -cf - . | tar -C "$root/src/vellumcrest" -xf -
  in_root "cd /src/vellumcrest && $*"
}

command="${1:-}"
[ $# -gt 0 ] && shift
if [ "$command" = where ]; then echo "$root"; exit 0; fi
mkdir -p "$(dirname "$root")"
exec 9>"$root.lock"
flock 9
case "$command" in
  prepare) prepare "$@" ;;
  run) [ $# -gt 0 ] || fail "run: no command"; run "$@" ;;
  *) fail "usage: $0 prepare [--native|--test] | where | run COMMAND..." ;;
esac
