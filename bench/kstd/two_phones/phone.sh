#!/bin/bash
# Stands in for a scenario's test program: runs the bench's copy of it and
# reports the CPU time it used, in the line format the scenario prints.
exec /usr/bin/time -f "${TWO_PHONES_ROLE^^}: cpu %U %S" "$TWO_PHONES_BENCH_BIN"
