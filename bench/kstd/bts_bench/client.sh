#!/bin/bash
# A phone's framework client (the socket scenario's program) under
# cpu_trace: its CPU over time goes to $BENCH_CPU_DIR/<phone>-client.trace.
exec "$BTS_BENCH_BUILD/bench/kstd/two_phones/cpu_trace" \
  "$BENCH_CPU_DIR/$TWO_DAEMONS_ROLE-client.trace" \
  "$BTS_BENCH_BUILD/tests/e2e/two_daemons/two_daemons_bts_test"
