#!/bin/bash
# Moves 1 MiB each way between two phones on one btvirt, in isolation (the
# two-phone scenario scripts do the isolating), and prints throughput and
# CPU time per MiB of each transport side by side.
#   run.sh [BUILD_DIR]   (configured with -DBUILD_BENCH=ON)
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# Inside tools/isolate: btvirt, two bridges and the bare-ACL writer.
if [ "${1:-}" = --raw ]; then
  build=$2 dir=$(mktemp -d)
  btvirt -s > "$dir/btvirt.log" 2>&1 &
  pids=($!)
  for _ in $(seq 50); do [ -S /tmp/bt-server-bredr ] && break; sleep 0.1; done
  for p in a b; do
    "$build/tools/ctrl-bridge/ctrl-bridge" --link "$dir/$p" > "$dir/$p.out" 2> "$dir/$p.log" &
    pids+=($!)
    for _ in $(seq 50); do grep -q ready "$dir/$p.out" 2>/dev/null && break; sleep 0.1; done
  done
  "$build/bench/kstd/two_phones/raw_acl_bench" "$dir/a" "$dir/b"
  status=$?
  kill "${pids[@]}" 2>/dev/null
  wait 2>/dev/null
  exit $status
fi
src=$(realpath "$here/../../..")
build=$(realpath "${1:-$src/build/t4-bench}")
bridge=$build/tools/ctrl-bridge/ctrl-bridge
[ -x "$bridge" ] || { echo "no ctrl-bridge in $build" >&2; exit 1; }

# kind: the scenario; moved: MiB crossing the link in its timed transfer.
# The L2CAP scenario moves its block each way on a basic and an enhanced
# channel at once; RFCOMM moves it each way on one serial port. Prints
# "label MiB seconds cpu-seconds".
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
  awk -v label="$label" -v moved="$moved" '
    /^A: transfer took/ { t = $4 }
    /^A: received .* s$/ { t = $(NF-1) }
    /^[AB]: cpu / { cpu += $3 + $4 }
    END { printf "%s|%s|%s|%s\n", label, moved, t, cpu }' <<< "$out"
}

rows=()
raw=$("$src/tools/isolate" "$0" --raw "$build") || { echo "raw ACL run failed: $raw" >&2; exit 1; }
rows+=("$(awk '{ printf "raw ACL, no L2CAP (ceiling)|2|%s|%s\n", $8, $11 }' <<< "$raw")")
rows+=("$(run l2cap 4 "L2CAP basic + enhanced")") || exit 1
rows+=("$(run rfcomm 2 "RFCOMM serial port")") || exit 1
printf '%s\n' "${rows[@]}" | awk -F'|' '
  BEGIN { printf "%-30s %8s %8s %11s %9s %12s\n", "transport", "MiB", "wall s", "MiB/s", "of raw", "CPU ms/MiB" }
  {
    t = $3 > 0 ? $3 : 0.05; rate = $2 / t
    if (NR == 1) ceil = rate
    printf "%-30s %8.1f %8.2f %11.2f %8.0f%% %12.1f\n", $1, $2, $3, rate, 100 * rate / ceil, 1000 * $4 / $2
  }'
echo "1 MiB each way per channel. CPU: the bare writer alone for raw ACL; both phones' whole stack"
echo "processes, bring-up included, for the others. L2CAP runs its basic and enhanced channels at once."
