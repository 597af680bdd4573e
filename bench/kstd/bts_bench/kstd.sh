#!/bin/bash
# A phone's daemon (of BTS_BENCH_KSTD_BUILD, else BTS_BENCH_BUILD) under
# cpu_trace: its CPU over time goes to $BENCH_CPU_DIR/<phone>-kstd.trace.
exec "$BTS_BENCH_BUILD/bench/kstd/two_phones/cpu_trace" \
  "$BENCH_CPU_DIR/$(basename "$KSTD_ROOT")-kstd.trace" \
  "${BTS_BENCH_KSTD_BUILD:-$BTS_BENCH_BUILD}/main/kstd"
