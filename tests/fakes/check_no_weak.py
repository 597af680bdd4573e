#!/usr/bin/env python3
"""Fails when a program holds a weak symbol of the project's own.

   check_no_weak.py BUILD_DIR PROGRAM...

nm of each program lists its weak symbols. A name counts as the project's
when one of the programs' objects under BUILD_DIR marks it weak itself
(__attribute__((weak)), defined or referenced), as opposed to the weak
binding every C++ inline function and template instance gets inside its
section group, and to the system libraries' weak symbols.

A weak reference is refused too, resolved or not: a program whose object
refers weakly to a name of ours would still link with the definition gone
(nm then shows the name "w"; while it is there, the definition's own letter).
Names reserved to the implementation (__x, _X, std::) are the system's."""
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


def program_symbols(path):
    """name -> nm letter"""
    syms = {}
    for line in run(["nm", path]).splitlines():
        f = line.split()
        if len(f) >= 2:
            syms[f[-1]] = f[-2]
    return syms


def weak_in_program(syms):
    return {n for n, t in syms.items() if t in ("V", "v", "W", "w")}


SYSTEM_CXX = ("std::", "__gnu_cxx::", "__cxxabiv1::", "operator new", "operator delete")


def demangled(names):
    """mangled name -> its C++ form, for the mangled ones among `names`"""
    mangled = sorted(n for n in names if n.startswith("_Z"))
    return dict(zip(mangled, run(["c++filt"] + mangled).splitlines())) if mangled else {}


def systems(names, plain):
    """The names among `names` that belong to the compiler, libc or a runtime."""
    out = set()
    for n in names:
        base = n.split("@")[0]
        if n in plain:
            if plain[n].startswith(SYSTEM_CXX) or "@" in n:
                out.add(n)
        elif base.startswith("__") or (len(base) > 1 and base[0] == "_" and base[1].isupper()):
            out.add(n)
        elif "@" in n:
            out.add(n)
    return out


SECTION = re.compile(r"^\s*\[\s*(\d+)\]\s+(\S+)\s+\S+\s+\S+\s+\S+\s+\S+\s+\S+\s+(\S*)")


def object_symbols(obj):
    """(weak symbols not in a section group, weak references, strong definitions)
    of one object."""
    out = run(["readelf", "-SsW", obj])
    grouped = set()
    names = set()
    refs = set()
    defined = set()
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
        if len(f) < 8 or not f[0].endswith(":"):
            continue
        if f[4] == "WEAK" and f[6] == "UND":
            refs.add(f[7])
        elif f[4] == "WEAK" and f[6] not in grouped:
            names.add(f[7])
        elif f[4] == "GLOBAL" and f[6] not in ("UND", "ABS") and f[3] in ("FUNC", "OBJECT"):
            defined.add(f[7])
    return names, refs, defined


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    build = sys.argv[1]
    own = set()
    objects = []  # (path, weak references, strong definitions)
    for d in CODE_DIRS:
        for root, _, files in os.walk(os.path.join(build, d)):
            for name in files:
                if name.endswith(".o"):
                    path = os.path.join(root, name)
                    weak, refs, defined = object_symbols(path)
                    own |= weak
                    if refs:
                        objects.append((path, refs, defined))
    all_refs = {r for _, refs, _ in objects for r in refs}
    plain = demangled(all_refs)
    system = systems(all_refs, plain)
    bad = 0
    for prog in sys.argv[2:]:
        syms = program_symbols(prog)
        found = sorted(weak_in_program(syms) & own)
        for s in found:
            print(f"{os.path.basename(prog)}: weak symbol {s}", file=sys.stderr)
        bad += len(found)
        for path, refs, defined in objects:
            # An archive member is in the program when what it defines is.
            if not any(syms.get(n, "U") not in ("U", "w", "v") for n in defined):
                continue
            for r in sorted(refs - system):
                print(f"{os.path.basename(prog)}: {os.path.relpath(path, build)} refers weakly "
                      f"to {plain.get(r, r)} (nm: {syms.get(r, 'absent')})", file=sys.stderr)
                bad += 1
    if bad:
        sys.exit(f"{bad} weak symbol(s) of the project's own in the programs")
    print("no weak symbol of the project's own in", " ".join(map(os.path.basename, sys.argv[2:])))


if __name__ == "__main__":
    main()
