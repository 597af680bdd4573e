#!/bin/bash
# Moves 1 MiB each way between two phones on one btvirt, in isolation (the
# two-phone scenario scripts do the isolating), and prints throughput and
# CPU time per MiB of each transport side by side.
#   run.sh [BUILD_DIR]   (configured with -DBUILD_BENCH=ON)
set -uo pipefail
here=$(dirname "$(realpath "$0")")
src=$(realpath "$here/../../..")
build=$(realpath "${1:-$src/build/t4-bench}")
bridge=$build/tools/ctrl-bridge/ctrl-bridge
[ -x "$bridge" ] || { echo "no ctrl-bridge in $build" >&2; exit 1; }

# kind: the scenario; moved: MiB crossing the link in its timed transfer.
# The L2CAP scenario moves its block each way on a basic and an enhanced
# channel at once; RFCOMM moves it each way on one serial port.
run() {
  local kind=$1 moved=$2 label=$3 out
  out=$(TWO_PHONES_BENCH_BIN=$build/bench/kstd/two_phones/two_phones_bench_$kind \
        "$src/tests/e2e/two_phones_$kind/two_phones_${kind}_e2e.sh" "$bridge" "$here/phone.sh" 2>&1)
  if ! grep -q '^PASS' <<< "$out"; then
    echo "$kind: scenario failed" >&2
    echo "$out" | tail -30 >&2
    return 1
  fi
  # Wall time from phone A's own transfer timer; CPU of both phones' stacks
  # over the whole run (bring-up included).
  awk -v kind="$label" -v moved="$moved" '
    /^A: transfer took/ { t = $4 }
    /^A: received .* s$/ { t = $(NF-1) }
    /^[AB]: cpu / { cpu += $3 + $4 }
    END {
      if (t <= 0) t = 0.05
      printf "%-30s %8.1f MiB %8.2f s %10.2f MiB/s %12.1f ms\n",
             kind, moved, t, moved / t, 1000 * cpu / moved
    }' <<< "$out"
}

printf "%-30s %12s %10s %16s %15s\n" transport moved wall throughput "CPU per MiB"
run l2cap 4 "L2CAP basic + enhanced"
run rfcomm 2 "RFCOMM serial port"
