#!/usr/bin/env python3
"""Fails when a program holds a weak symbol of the project's own.

   check_no_weak.py BUILD_DIR PROGRAM...

nm of each program lists its weak symbols. A name counts as the project's
when one of the programs' objects under BUILD_DIR marks it weak itself
(__attribute__((weak)), defined or referenced), as opposed to the weak
binding every C++ inline function and template instance gets inside its
section group, and to the system libraries' weak symbols."""
import os
import re
import subprocess
import sys

# The programs' own code; tests, tools, fuzzers and benchmarks are not in them.
CODE_DIRS = ("main", "gki", "hci", "trace", "stack", "bta", "adaptation", "platform",
             "update_agent", "compass")


def run(args):
    r = subprocess.run(args, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"{args[0]} failed on {args[-1]}: {r.stderr.strip()}")
    return r.stdout


def weak_in_program(path):
    names = set()
    for line in run(["nm", path]).splitlines():
        f = line.split()
        if len(f) >= 2 and f[-2] in ("V", "v", "W", "w"):
            names.add(f[-1])
    return names


SECTION = re.compile(r"^\s*\[\s*(\d+)\]\s+(\S+)\s+\S+\s+\S+\s+\S+\s+\S+\s+\S+\s+(\S*)")


def explicit_weak(obj):
    """Weak symbols of one object that are not in a section group."""
    out = run(["readelf", "-SsW", obj])
    grouped = set()
    names = set()
    in_sections = False
    for line in out.splitlines():
        if line.startswith("Section Headers:"):
            in_sections = True
            continue
        if in_sections:
            m = SECTION.match(line)
            if m:
                if "G" in m.group(3):
                    grouped.add(m.group(1))
                continue
            if line.startswith("Key to Flags"):
                in_sections = False
            continue
        f = line.split()
        # Num: Value Size Type Bind Vis Ndx Name
        if len(f) >= 8 and f[0].endswith(":") and f[4] == "WEAK" and f[6] not in grouped:
            names.add(f[7])
    return names


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    build = sys.argv[1]
    own = set()
    for d in CODE_DIRS:
        for root, _, files in os.walk(os.path.join(build, d)):
            for name in files:
                if name.endswith(".o"):
                    own |= explicit_weak(os.path.join(root, name))
    bad = 0
    for prog in sys.argv[2:]:
        found = sorted(weak_in_program(prog) & own)
        for s in found:
            print(f"{os.path.basename(prog)}: weak symbol {s}", file=sys.stderr)
        bad += len(found)
    if bad:
        sys.exit(f"{bad} weak symbol(s) of the project's own in the programs")
    print("no weak symbol of the project's own in", " ".join(map(os.path.basename, sys.argv[2:])))


if __name__ == "__main__":
    main()
