#!/bin/bash
# Moves 1 MiB each way between two phones on one btvirt, in isolation (the
# two-phone scenario scripts do the isolating), and prints throughput and
# CPU time per MiB of each transport side by side with the bare-ACL ceiling
# measured the same way: once with btvirt's own buffers (1 of 192 bytes),
# once with a chip's (8 of 1021 bytes, the bridges splitting toward btvirt).
#   run.sh [BUILD_DIR]   (configured with -DBUILD_BENCH=ON)
# Inside tools/isolate, the bare-ACL writer alone:
#   run.sh --raw BUILD_DIR [BRIDGE_ARGS [RAW_ARGS]]
# The one-way RFCOMM figure, beside the framework socket's, is measured by
# bench/kstd/bts_bench/run.sh.
set -uo pipefail
here=$(dirname "$(realpath "$0")")
# Inside tools/isolate: btvirt, two bridges and the bare-ACL writer.
# RAW_ARGS: more arguments of the writer (BYTES one-way for one direction).
if [ "${1:-}" = --raw ]; then
  build=$2 bridge_args=${3:-} raw_args=${4:-} dir=$(mktemp -d)
  btvirt -s > "$dir/btvirt.log" 2>&1 &
  pids=($!)
  for _ in $(seq 50); do [ -S /tmp/bt-server-bredr ] && break; sleep 0.1; done
  for p in a b; do
    "$build/tools/ctrl-bridge/ctrl-bridge" --link "$dir/$p" $bridge_args > "$dir/$p.out" 2> "$dir/$p.log" &
    pids+=($!)
    for _ in $(seq 50); do grep -q ready "$dir/$p.out" 2>/dev/null && break; sleep 0.1; done
  done
  "$build/bench/kstd/two_phones/raw_acl_bench" "$dir/a" "$dir/b" $raw_args
  status=$?
  kill "${pids[@]}" 2>/dev/null
  wait 2>/dev/null
  exit $status
fi
src=$(realpath "$here/../../..")
build=$(realpath "${1:-$src/build/t4-bench}")
bridge=$build/tools/ctrl-bridge/ctrl-bridge
[ -x "$bridge" ] || { echo "no ctrl-bridge in $build" >&2; exit 1; }

# kind: the scenario; modes: the L2CAP channels that move the block (basic
# or ertm); moved: MiB crossing the link in its timed transfer. RFCOMM moves
# it each way on one serial port, without the scenario's pause of receive
# flow. Prints "label MiB seconds cpu-seconds".
run() {
  local kind=$1 modes=$2 moved=$3 label=$4 out best="" try
  # The fastest of BENCH_TRIES runs (3): the machine is shared.
  for try in $(seq "${BENCH_TRIES:-3}"); do
    out=$(TWO_PHONES_BENCH_BIN=$build/bench/kstd/two_phones/two_phones_bench_$kind \
          TWO_PHONES_L2CAP_MODES=$modes TWO_PHONES_RFCOMM_PAUSE_MS=0 TWO_PHONES_PROTOCOL_TRACE=0 \
          TWO_PHONES_BRIDGE_ARGS="$bridge_args" \
          "$src/tests/e2e/two_phones_$kind/two_phones_${kind}_e2e.sh" "$bridge" "$here/phone.sh" 2>&1)
    if ! grep -q '^PASS' <<< "$out"; then
      echo "$kind: scenario failed" >&2
      echo "$out" | tail -30 >&2
      return 1
    fi
    # Wall time from phone A's own transfer timer; CPU of both phones'
    # stacks over the whole run (bring-up included).
    best=$(awk -v label="$label" -v moved="$moved" -v best="$best" '
      /^A: transfer took/ { t = $4 }
      /^A: received .* s$/ { t = $(NF-1) }
      /^[AB]: cpu / { cpu += $3 + $4 }
      END {
        split(best, b, "|")
        if (best != "" && b[3] <= t) print best
        else printf "%s|%s|%s|%s\n", label, moved, t, cpu
      }' <<< "$out")
  done
  echo "$best"
}

table() {
  local title=$1 rows=() raw
  bridge_args=$2
  local try best="" good=0
  # btvirt now and then loses an ACL packet at the pace a chip's buffers
  # allow; a raw run that stalls on it is tried again.
  for try in $(seq $((${BENCH_TRIES:-3} + 3))); do
    raw=$("$src/tools/isolate" "$0" --raw "$build" "$bridge_args" 2>&1) ||
      { echo "raw ACL run failed: $raw" >&2; continue; }
    best=$(awk -v best="$best" '{
        split(best, b, "|")
        if (best != "" && b[3] <= $8) print best
        else printf "raw ACL, no L2CAP (ceiling)|2|%s|%s\n", $8, $11
      }' <<< "$raw")
    [ $((++good)) -lt "${BENCH_TRIES:-3}" ] || break
  done
  [ -n "$best" ] || exit 1
  rows+=("$best")
  rows+=("$(run l2cap basic 2 "L2CAP basic mode")") || exit 1
  rows+=("$(run l2cap ertm 2 "L2CAP enhanced retransmission")") || exit 1
  rows+=("$(run rfcomm "" 2 "RFCOMM serial port")") || exit 1
  echo "$title"
  printf '%s\n' "${rows[@]}" | awk -F'|' '
    BEGIN { printf "%-30s %8s %8s %11s %9s %12s\n", "transport", "MiB", "wall s", "MiB/s", "of raw", "CPU ms/MiB" }
    {
      t = $3 > 0 ? $3 : 0.05; rate = $2 / t
      if (NR == 1) ceil = rate
      printf "%-30s %8.1f %8.3f %11.2f %8.0f%% %12.1f\n", $1, $2, $3, rate, 100 * rate / ceil, 1000 * $4 / $2
    }'
  echo
}
table "btvirt's buffers (1 ACL packet of 192 bytes):" ""
table "a chip's buffers (8 ACL packets of 1021 bytes, split toward btvirt by the bridges):" \
  "--acl-buffers 8:1021"
echo "1 MiB each way, the fastest of ${BENCH_TRIES:-3} runs. CPU: the bare writer alone for raw ACL;"
echo "both phones' whole stack processes, bring-up included, for the others."
