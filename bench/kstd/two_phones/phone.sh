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
# With BENCH_STAT_DIR set, phone A's system calls and context switches go
# to a.stat there (perf stat), and its capture to a.cfa once it is done.
if [ -n "${BENCH_STAT_DIR:-}" ] && [ "$TWO_PHONES_ROLE" = a ]; then
  /usr/bin/time -f "A: cpu %U %S" perf stat -x, -o "$BENCH_STAT_DIR/a.stat" \
    -e syscalls:sys_enter_futex,syscalls:sys_enter_write,context-switches -- "$TWO_PHONES_BENCH_BIN"
  status=$?
  cp "$TWO_PHONES_ROOT"/mnt/sdcard/*.cfa "$BENCH_STAT_DIR/a.cfa"
  exit $status
fi
exec /usr/bin/time -f "${TWO_PHONES_ROLE^^}: cpu %U %S" "$TWO_PHONES_BENCH_BIN"
