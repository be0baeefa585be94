# Sourced by the scripts that fetch from Debian's archive (the build root of
# scripts/debian13-root.sh, the C libraries of tests/host/old_glibc_test.sh):
# no archive address is written into the tree, the machine's own is used.
#
# debian_mirror: the first Debian archive of the machine's apt sources (deb822
# .sources files first, then one-line sources.list entries); the security
# archive, which has no packages of a release's own point versions, is
# skipped.
debian_mirror() {
  local uri
  uri=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
        awk '/^URIs:/ { for (i = 2; i <= NF; ++i) print $i }' | grep -v -- '-security' | head -1)
  [ -n "$uri" ] || uri=$(grep -hE '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        sed -E 's/^deb +(\[[^]]*\] +)?//' | awk '{ print $1 }' | grep -v -- '-security' | head -1)
  echo "$uri"
}
