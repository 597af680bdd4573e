#!/bin/bash
# Stands in for a scenario's test program: runs the bench's copy of it and
# reports the CPU time it used, in the line format the scenario prints.
# With BENCH_CPU_DIR set, its CPU over time goes to <role>.trace there
# (cpu_trace), for a benchmark that takes the CPU of a window it timed.
if [ -n "${BENCH_CPU_DIR:-}" ]; then
  exec /usr/bin/time -f "${TWO_PHONES_ROLE^^}: cpu %U %S" \
    "$(dirname "$TWO_PHONES_BENCH_BIN")/cpu_trace" "$BENCH_CPU_DIR/$TWO_PHONES_ROLE.trace" \
    "$TWO_PHONES_BENCH_BIN"
fi
exec /usr/bin/time -f "${TWO_PHONES_ROLE^^}: cpu %U %S" "$TWO_PHONES_BENCH_BIN"
