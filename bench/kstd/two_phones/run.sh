#!/bin/bash
# Moves 1 MiB each way between two phones on one btvirt, in isolation (the
# two-phone scenario scripts do the isolating), and prints throughput and
# CPU time per MiB of each transport side by side with the bare-ACL ceiling
# measured the same way: once with btvirt's own buffers (1 of 192 bytes),
# once with a chip's (8 of 1021 bytes, the bridges splitting toward btvirt).
#   run.sh [BUILD_DIR]   (configured with -DBUILD_BENCH=ON)
# With BENCH_PER_PACKET=1: phone A's futex calls, writes and context
# switches per ACL packet sent, over the whole run and over the transfer
# alone, instead of the timings.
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
  BTVIRT_RUN_BUILD=${BTVIRT_RUN_BUILD:-$build} "$here/../../../tools/btvirt-run" -s > "$dir/btvirt.log" 2>&1 &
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
# or ertm). RFCOMM moves it each way on one serial port, without the
# scenario's pause of receive flow. Prints "seconds cpu-seconds".
# btvirt now and then loses ACL pieces at the pace a chip's buffers allow,
# which a basic-mode channel cannot recover from: a failed run is reported
# and tried again, twice at most.
run() {
  local kind=$1 modes=$2 out try
  for try in 1 2 3; do
    out=$(TWO_PHONES_BENCH_BIN=$build/bench/kstd/two_phones/two_phones_bench_$kind \
          TWO_PHONES_L2CAP_MODES=$modes TWO_PHONES_RFCOMM_PAUSE_MS=0 TWO_PHONES_PROTOCOL_TRACE=0 \
          TWO_PHONES_BRIDGE_ARGS="$bridge_args" \
          "$src/tests/e2e/two_phones_$kind/two_phones_${kind}_e2e.sh" "$bridge" "$here/phone.sh" 2>&1)
    grep -q '^PASS' <<< "$out" && break
    echo "$kind $modes: scenario failed (try $try)" >&2
    echo "$out" | tail -30 >&2
    [ "$try" = 3 ] && return 1
  done
  # Wall time from phone A's own transfer timer; CPU of both phones'
  # stacks over the whole run (bring-up included).
  awk '/^A: transfer took/ { t = $4 }
       /^A: received .* s$/ { t = $(NF-1) }
       /^[AB]: cpu / { cpu += $3 + $4 }
       END { if (t == "") exit 1; print t, cpu }' <<< "$out"
}

# The bare-ACL writer: "seconds cpu-seconds". btvirt now and then loses an
# ACL packet at the pace a chip's buffers allow; a run that stalls on it is
# tried again.
raw() {
  local try out
  for try in 1 2 3 4; do
    out=$("$src/tools/isolate" "$0" --raw "$build" "$bridge_args" 2>&1) &&
      { awk '{ print $8, $11 }' <<< "$out"; return 0; }
    echo "raw ACL run failed: $out" >&2
  done
  return 1
}

# BENCH_ROUNDS rounds (5), each running the ceiling and every transport in
# turn, so that the machine's load falls on all alike; the share of the
# ceiling is taken per round, and its minimum and median are printed.
table() {
  local title=$1 rounds=${BENCH_ROUNDS:-5} r i line
  bridge_args=$2
  local names=("raw ACL, no L2CAP (ceiling)" "L2CAP basic mode" "L2CAP enhanced retransmission"
               "RFCOMM serial port")
  local results=""
  echo "$title (load before: $(cut -d' ' -f1-3 /proc/loadavg))"
  for r in $(seq "$rounds"); do
    line=$(raw) || exit 1
    results+="0 $line"$'\n'
    line=$(run l2cap basic) || exit 1
    results+="1 $line"$'\n'
    line=$(run l2cap ertm) || exit 1
    results+="2 $line"$'\n'
    line=$(run rfcomm "") || exit 1
    results+="3 $line"$'\n'
  done
  printf '%s' "$results" | awk -v n0="${names[0]}" -v n1="${names[1]}" -v n2="${names[2]}" \
      -v n3="${names[3]}" -v moved=2 '
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j-1] > a[j]; j--) { t = a[j]; a[j] = a[j-1]; a[j-1] = t }
      return n % 2 ? a[(n+1)/2] : (a[n/2] + a[n/2+1]) / 2
    }
    {
      k = $1; c[k]++; r = c[k]
      t[k, r] = $2 > 0 ? $2 : 0.05; cpu[k, r] = $3
    }
    END {
      name[0] = n0; name[1] = n1; name[2] = n2; name[3] = n3
      printf "%-30s %8s %11s %14s %12s\n", "transport", "wall s", "MiB/s", "of raw min/med", "CPU ms/MiB"
      for (k = 0; k <= 3; k++) {
        n = c[k]; lo = 1e9
        for (r = 1; r <= n; r++) {
          w[r] = t[k, r]; u[r] = cpu[k, r]; s[r] = 100 * t[0, r] / t[k, r]
          if (s[r] < lo) lo = s[r]
        }
        mw = median(w, n); mu = median(u, n); ms = median(s, n)
        printf "%-30s %8.3f %11.2f %6.0f%% / %3.0f%% %12.1f\n", name[k], mw, moved / mw, lo, ms, 1000 * mu / moved
      }
    }'
  echo "(load after: $(cut -d' ' -f1-3 /proc/loadavg))"
  echo
}
# Phone A's futex calls, writes and context switches per ACL packet it
# sent (counted in its capture), over a whole run of each transport; and
# the same per packet of the transfer alone: the difference between that
# run and one moving a quarter as much, which takes out bring-up, teardown
# and idle waits.
per_packet() {
  local title=$1 kind modes stat label bytes line
  bridge_args=$2
  stat=$(mktemp -d "$build/per_packet.XXXXXX")  # outside the scenarios' private /tmp
  echo "$title: phone A per ACL packet sent (perf stat; packets in its capture)"
  printf '%-30s %8s %8s %8s %8s %10s %8s %8s %8s\n' transport packets futex writes switches \
    "transfer:" futex writes switches
  for kind in "l2cap basic" "l2cap ertm" "rfcomm -"; do
    set -- $kind
    modes=$2
    [ "$modes" = - ] && modes=""
    line=""
    for bytes in $((1 << 18)) $((1 << 20)); do
      TWO_PHONES_L2CAP_BYTES=$bytes TWO_PHONES_RFCOMM_BYTES=$bytes BENCH_STAT_DIR=$stat \
        run "$1" "$modes" > /dev/null || { rm -rf "$stat"; exit 1; }
      local n
      n=$(tshark -r "$stat/a.cfa" -Y 'hci_h4.direction == 0 && hci_h4.type == 2' -T fields \
          -e frame.number 2> "$stat/tshark.err" | wc -l)
      if grep -v "^Running as user" "$stat/tshark.err" >&2 || [ "$n" = 0 ]; then
        rm -rf "$stat"
        exit 1
      fi
      line+=" $n $(awk -F, '/sys_enter_futex/ { f = $1 } /sys_enter_write/ { w = $1 }
                            /context-switches/ { c = $1 } END { print f, w, c }' "$stat/a.stat")"
    done
    awk -v label="$1 ${2/-/}" '{
      n = $5 - $1
      printf "%-30s %8d %8.2f %8.2f %8.2f %10s %8.2f %8.2f %8.2f\n", label, $5, $6 / $5, $7 / $5,
        $8 / $5, "", ($6 - $2) / n, ($7 - $3) / n, ($8 - $4) / n
    }' <<< "$line"
  done
  rm -rf "$stat"
  echo
}

if [ -n "${BENCH_PER_PACKET:-}" ]; then
  per_packet "btvirt's buffers" ""
  per_packet "a chip's buffers" "--acl-buffers 8:1021"
  exit 0
fi
table "btvirt's buffers (1 ACL packet of 192 bytes):" ""
table "a chip's buffers (8 ACL packets of 1021 bytes, split toward btvirt by the bridges):" \
  "--acl-buffers 8:1021"
echo "1 MiB each way, medians of ${BENCH_ROUNDS:-5} interleaved rounds. CPU: the bare writer alone for raw ACL;"
echo "both phones' whole stack processes, bring-up included, for the others."
