#!/usr/bin/env python3
"""Per-function profile from the instruction counter's block file.

usage: insn_profile.py BLOCKS COUNT_OUTPUT NM [ROOT] [TOP]

BLOCKS is the file insn_count_plugin.c writes with profile=FILE (one line per
translation block run in the counted region: hex address, instructions,
executions); COUNT_OUTPUT is what `plugin-bench --count` printed (the frame
count and every loaded object with its load address); NM is the nm of the
target's binutils; ROOT, when given, is the -L folder qemu looked guest paths
up in. Prints the functions with the most instructions per frame.
"""
import bisect
import collections
import os
import subprocess
import sys


def symbols(nm, path):
    """Sorted (offset, name) of the functions of one ELF file."""
    out = []
    for flags in (["--defined-only"], ["-D", "--defined-only"]):
        try:
            text = subprocess.run([nm, "-C", *flags, path], capture_output=True, text=True,
                                  check=False).stdout
        except OSError:
            return []
        for line in text.splitlines():
            parts = line.split(" ", 2)
            if len(parts) == 3 and parts[1] in "tTwWiI":
                # Thumb functions carry bit 0 in their address.
                out.append((int(parts[0], 16) & ~1, parts[2]))
        if out:
            break
    out.sort()
    return out


def main():
    blocks_path, count_path, nm = sys.argv[1:4]
    root = sys.argv[4] if len(sys.argv) > 4 and sys.argv[4] else ""
    top = int(sys.argv[5]) if len(sys.argv) > 5 else 25
    frames = 0
    libraries = []
    for line in open(count_path):
        if line.startswith("frames "):
            frames = int(line.split()[1])
        elif line.startswith("library "):
            _, base, path = line.rstrip("\n").split(" ", 2)
            local = root + path if root and os.path.exists(root + path) else path
            libraries.append((int(base, 16), os.path.basename(path), symbols(nm, local)))
    libraries.sort()
    bases = [lib[0] for lib in libraries]
    per_function = collections.Counter()
    total = 0
    for line in open(blocks_path):
        address, insns, runs = line.split()
        address, cost = int(address, 16), int(insns) * int(runs)
        total += cost
        k = bisect.bisect_right(bases, address) - 1
        name = "(host executable or unknown)"
        if k >= 0:
            base, library, table = libraries[k]
            offset = address - base
            j = bisect.bisect_right(table, (offset, "\uffff")) - 1
            name = f"{library}: {table[j][1] if j >= 0 else hex(offset)}"
        per_function[name] += cost
    print(f"{total / frames:10.1f}  instructions per frame in all (loop included)")
    for name, cost in per_function.most_common(top):
        print(f"{cost / frames:10.1f}  {name}")


if __name__ == "__main__":
    main()
