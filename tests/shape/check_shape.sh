#!/usr/bin/env bash
# Checks a plug-in binary's shape: exactly the format's entry points exported
# (one symbol for VST 2, LV2 and CLAP, three for VST 3), only libc/libm and
# the loader as dependencies, no symbol version newer than the C library
# floor (GLIBC_2.31: the binaries load on glibc 2.31 and later;
# cmake/GlibcFloor.cmake), no executable stack, no text relocations.
# usage: check_shape.sh LIBRARY [ENTRY_POINTS]   (space-separated; default: VSTPluginMain)
set -u
lib="$1"
entry=$(printf '%s\n' ${2:-VSTPluginMain} | sort -u)
glibc_ceiling=2.31
fail=0
say() { echo "$*"; }

exports=$(readelf --dyn-syms -W "$lib" | awk '$5 != "LOCAL" && $7 != "UND" && $8 != "" && NR > 3 {print $8}' | sed 's/@.*//' | sort -u)
if [ "$exports" != "$entry" ]; then
  say "exports are not exactly $entry:"; echo "$exports"; fail=1
fi
if readelf --dyn-syms -W "$lib" | grep -q UNIQUE; then
  say "STB_GNU_UNIQUE symbol present (keeps the library mapped after dlclose)"; fail=1
fi

needed=$(readelf -d -W "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for n in $needed; do
  case "$n" in
    libc.so.6|libm.so.6|ld-linux*.so.*) ;;
    *) say "unexpected dependency: $n"; fail=1 ;;
  esac
done

# Every version the binary needs (weak ones too: the loader refuses a missing
# version all the same).
versions=$(readelf -V -W "$lib" | sed -n 's/.*Name: GLIBC_\([0-9][0-9.]*\) .*/\1/p' | sort -uV)
if [ -z "$versions" ]; then
  say "no GLIBC symbol version found (readelf -V)"; fail=1
fi
for v in $versions; do
  if [ "$(printf '%s\n%s\n' "$v" "$glibc_ceiling" | sort -V | tail -1)" != "$glibc_ceiling" ]; then
    say "needs GLIBC_$v, newer than the floor GLIBC_$glibc_ceiling:" \
      "$(objdump -T "$lib" | awk -v v="GLIBC_$v" 'index($0, v) {print $NF}' | tr '\n' ' ')"
    fail=1
  fi
done
newest=$(echo "$versions" | tail -1)
if readelf --dyn-syms -W "$lib" | grep -q 'GLIBCXX\|CXXABI'; then
  say "needs the C++ runtime's symbol versions (GLIBCXX/CXXABI)"; fail=1
fi

if readelf -l -W "$lib" | grep -A1 GNU_STACK | grep -q 'RWE'; then
  say "executable stack"; fail=1
fi
if ! readelf -l -W "$lib" | grep -q GNU_STACK; then
  say "no GNU_STACK header (stack would default to executable)"; fail=1
fi
if readelf -d -W "$lib" | grep -Eq '\(TEXTREL\)|TEXTREL'; then
  say "text relocations present"; fail=1
fi

if [ $fail -eq 0 ]; then
  say "shape ok: exports [$exports], needs [$(echo $needed)], newest version GLIBC_$newest (floor GLIBC_$glibc_ceiling)"
fi
exit $fail
