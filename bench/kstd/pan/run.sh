#!/bin/bash
# A TCP stream each way at once between the network namespaces of two
# phones on one btvirt, across PAN (each phone's test PAN user bridging its
# TAP device), beside the bare L2CAP basic-mode channel of
# bench/kstd/two_phones moving the same bytes each way. The two alternate,
# BENCH_RUNS times (7) each; the medians are printed, with btvirt's buffers
# and with a chip's. With BENCH_ONE_WAY=1 both carry the bytes from A to B
# only, timed from A's first write to B's last byte in (CLOCK_MONOTONIC of
# both phones).
#   run.sh [BUILD_DIR]   (configured with -DBUILD_BENCH=ON)
set -uo pipefail
here=$(dirname "$(realpath "$0")")
src=$(realpath "$here/../../..")
build=$(realpath "${1:-$src/build/bench}")
bridge=$build/tools/ctrl-bridge/ctrl-bridge
pan_bin=$build/bench/kstd/pan/two_phones_bench_pan
l2cap_bin=$build/bench/kstd/two_phones/two_phones_bench_l2cap
stream=$build/bench/kstd/pan/tcp_stream
for f in "$bridge" "$pan_bin" "$l2cap_bin" "$stream"; do
  [ -x "$f" ] || { echo "no $f (configure with -DBUILD_BENCH=ON)" >&2; exit 1; }
done
runs=${BENCH_RUNS:-7}
bytes=$((${BENCH_MIB:-2} * 1048576))  # each way
one_way=${BENCH_ONE_WAY:-0}
[ "$one_way" = 1 ] && tcp_way=" one-way" || tcp_way=""

# One run of a scenario: prints "seconds cpu-seconds" (wall time from phone
# A's own timer, or one way from A's first write to B's last byte; CPU of
# both phones' processes). btvirt now and then loses
# an ACL packet at the pace a chip's buffers allow, which stalls a bare
# basic-mode channel for good: a failed run is tried again, twice at most.
once() {
  local try
  for try in 1 2 3; do
    try_once "$1" && return 0
    retried+=1
  done
  return 1
}

try_once() {
  local kind=$1 out
  if [ "$kind" = l2cap ]; then
    out=$(TWO_PHONES_BENCH_BIN=$l2cap_bin TWO_PHONES_L2CAP_MODES=basic \
          TWO_PHONES_L2CAP_ONE_WAY=$one_way TWO_PHONES_L2CAP_BYTES=$bytes TWO_PHONES_PROTOCOL_TRACE=0 \
          "$src/tests/e2e/two_phones_l2cap/two_phones_l2cap_e2e.sh" "$bridge" \
          "$src/bench/kstd/two_phones/phone.sh" 2>&1)
  else
    out=$(TWO_PHONES_BENCH_BIN=$pan_bin TWO_PHONES_PROTOCOL_TRACE=0 \
          TWO_PHONES_PAN_B="$stream serve 5001 $bytes$tcp_way" \
          TWO_PHONES_PAN_A="$stream send 10.9.0.2 5001 $bytes$tcp_way" \
          "$src/tests/e2e/two_phones_pan/two_phones_pan_e2e.sh" "$bridge" \
          "$src/bench/kstd/two_phones/phone.sh" 2>&1)
  fi
  if ! grep -q '^PASS' <<< "$out"; then
    echo "$kind: scenario failed:" >&2
    grep -h '^FAIL\|^[AB]: ' <<< "$out" | tail -8 >&2
    return 1
  fi
  awk -v one_way="$one_way" '
       /^A: transfer took/ { t = $4 }
       /^A: tcp .* each way in .* s$/ { t = $(NF-1) }
       /^A: .*first write at [0-9]+ us/ { sub(/.*first write at /, ""); t0 = $1 }
       /^B: .*last byte at [0-9]+ us/ { sub(/.*last byte at /, ""); t1 = $1 }
       /^[AB]: cpu / { cpu += $3 + $4 }
       END {
         if (one_way == 1) t = t0 && t1 > t0 ? (t1 - t0) / 1e6 : 0
         if (t <= 0) { print "no time in the log" > "/dev/stderr"; exit 1 }
         print t, cpu
       }' <<< "$out"
}

# Blank lines (the lists end in one) are no runs.
median() { sort -g | awk 'NF { v[++n] = $1 } END { print n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }'; }
# The lowest and highest ratio of the runs: the shared machine's load moves them far apart.
spread() { sort -g | awk 'NF { v[++n] = $1 } END { printf "%.0f-%.0f%%", 100 * v[1], 100 * v[n] }'; }

# The kinds of one table, in the order of the first run (the bare channel
# first); each later run reverses the order, so that neither kind always
# follows the other.
kinds=(l2cap pan)
labels=("bare L2CAP basic mode" "TCP across PAN")

table() {
  local title=$1 i k r order
  export TWO_PHONES_BRIDGE_ARGS=$2
  local -A wall cpu ratio
  for i in $(seq "$runs"); do
    order=("${kinds[@]}")
    [ $((i % 2)) = 1 ] || order=($(printf '%s\n' "${kinds[@]}" | tac))
    local -A t=()
    for k in "${order[@]}"; do
      once "$k" > "$tmp" || exit 1
      r=$(< "$tmp")
      t[$k]=${r% *}
      wall[$k]+="${r% *}"$'\n' cpu[$k]+="${r#* }"$'\n'
    done
    # The machine is shared and its load drifts: each kind is also set
    # against the bare channel of its own run.
    for k in "${kinds[@]}"; do
      ratio[$k]+=$(awk -v a="${t[l2cap]}" -v b="${t[$k]}" 'BEGIN { print (b > 0 ? a / b : 0) }')$'\n'
    done
  done
  echo "$title"
  for i in "${!kinds[@]}"; do
    k=${kinds[$i]}
    echo "${labels[$i]}|$(median <<< "${wall[$k]}")|$(median <<< "${cpu[$k]}")|$(median <<< "${ratio[$k]}")|$(spread <<< "${ratio[$k]}")"
  done | awk -F'|' -v mib=$(((one_way == 1 ? 1 : 2) * bytes / 1048576)) '
    BEGIN { printf "%-24s %6s %8s %8s %10s %12s %12s\n", "transport", "MiB", "wall s", "MiB/s", "of L2CAP", "range", "CPU ms/MiB" }
    {
      rate = mib / ($2 > 0 ? $2 : 0.001)
      printf "%-24s %6d %8.3f %8.3f %9.0f%% %12s %12.1f\n", $1, mib, $2, rate, 100 * $4, $5, 1000 * $3 / mib
    }'
  echo
}
declare -i retried=0
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
table "btvirt's buffers (1 ACL packet of 192 bytes):" ""
table "a chip's buffers (8 ACL packets of 1021 bytes, split toward btvirt by the bridges):" \
  "--acl-buffers 8:1021"
if [ "$one_way" = 1 ]; then
  echo "$((bytes / 1048576)) MiB from A to B only, from A's first write to B's last byte in; medians of"
  echo "$runs alternating runs (of L2CAP: the median of each run's ratio to the bare channel of that run)."
  echo "TCP counts only its payload; its acknowledgements have the way back to themselves. CPU: both"
  echo "phones' whole processes (the TCP peers and bring-up included). On a chip's buffers a frame of"
  echo "1500 bytes of IP goes in two ACL packets (1021 + 486 bytes, BNEP header of 3), the bare channel's 1017-byte SDU in one."
else
  echo "$((bytes / 1048576)) MiB each way at once; medians of $runs alternating runs (of L2CAP: the median"
  echo "of each run's ratio to the bare channel of that run). TCP counts only its payload. CPU: both"
  echo "phones' whole processes (the TCP peers and bring-up included). On a chip's buffers a frame of"
  echo "1500 bytes of IP goes in two ACL packets (1021 + 486 bytes, BNEP header of 3), the bare channel's 1017-byte SDU in"
  echo "one; the acknowledgements of each way's TCP travel among the other way's frames."
fi
[ "$retried" = 0 ] || echo "$retried failed runs were tried again."
