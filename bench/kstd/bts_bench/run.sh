#!/bin/bash
# A framework RFCOMM socket between two daemons on one btvirt, beside bare
# RFCOMM between two phones and bare ACL, like for like: 1 MiB one way (the
# connecting phone sends, the listening one receives), btvirt's own
# controller buffers (1 ACL packet of 192 bytes), the HCI capture on in all
# RFCOMM runs (the socket scenario's daemons and the two-phone programs
# both write one; the protocol trace is off in both). The runs interleave
# (raw, bare, socket, raw, ...); each figure is the median of BENCH_RUNS (5).
# With --base=BASE_BUILD (another build, say of the code before a change)
# socket runs of that build's daemon, with this build's framework client,
# join the interleaving, and the table gets their line and the ratio to them.
#   run.sh [--base=BASE_BUILD] [BUILD_DIR]   (configured with -DBUILD_BENCH=ON)
# Wall time: from the sender's first write to the receiver's last byte, both
# read from CLOCK_MONOTONIC by the programs themselves. CPU: in that window,
# of the stack processes (the two phones' programs for bare RFCOMM; both
# daemons and both framework clients for the socket), from cpu_trace; of the
# bare writer alone for raw ACL. The bridges and btvirt are left out: they
# carry the same packets in every run.
set -uo pipefail
here=$(dirname "$(realpath "$0")")
src=$(realpath "$here/../../..")
base=""
if [[ "${1:-}" == --base=* ]]; then
  base=$(realpath "${1#*=}")
  shift
fi
build=$(realpath "${1:-$src/build/t4-bench}")
bridge=$build/tools/ctrl-bridge/ctrl-bridge
tp=$build/bench/kstd/two_phones
for f in "$bridge" "$tp/cpu_trace" "$tp/two_phones_bench_rfcomm" "$tp/raw_acl_bench" \
         "$build/main/kstd" "$build/tests/e2e/two_daemons/two_daemons_bts_test"; do
  [ -x "$f" ] || { echo "no $f (configure $build with -DBUILD_BENCH=ON)" >&2; exit 1; }
done
[ -z "$base" ] || [ -x "$base/main/kstd" ] || { echo "no $base/main/kstd" >&2; exit 1; }
bytes=$((1 << 20))
out=$build/bts_bench
rm -rf "$out"
mkdir -p "$out"

# CPU seconds the traces in DIR used between START and END (us), each
# trace's counter taken at both ends by linear interpolation.
window_cpu() {
  local dir=$1 start=$2 end=$3
  awk -v s="$start" -v e="$end" '
    function at(t,   i) {
      if (t <= ts[1]) return cs[1]
      for (i = 2; i <= n; i++)
        if (ts[i] >= t) return cs[i-1] + (cs[i] - cs[i-1]) * (t - ts[i-1]) / (ts[i] - ts[i-1])
      return cs[n]
    }
    FNR == 1 && NR > 1 { sum += at(e) - at(s); n = 0 }
    { ts[++n] = $1; cs[n] = $2 }
    END { if (n) sum += at(e) - at(s); printf "%.4f\n", sum / 1e9 }' "$dir"/*.trace
}

# One run of each kind; appends "seconds cpu-seconds" to $out/<kind>.
raw_run() {
  local r
  # btvirt now and then loses an ACL packet; a stalled run is tried again.
  for _ in 1 2 3; do
    r=$("$src/tools/isolate" "$src/bench/kstd/two_phones/run.sh" --raw "$build" "" \
        "$bytes one-way" 2>&1) && break
    r=""
  done
  [ -n "$r" ] || { echo "raw ACL run failed" >&2; return 1; }
  awk '{ print $8, $11 }' <<< "$r" >> "$out/raw"
}

bare_run() {
  local dir=$out/bare.$1 log
  mkdir -p "$dir"
  log=$(BENCH_CPU_DIR=$dir TWO_PHONES_BENCH_BIN=$tp/two_phones_bench_rfcomm \
        TWO_PHONES_RFCOMM_ONE_WAY=1 TWO_PHONES_RFCOMM_PAUSE_MS=0 TWO_PHONES_PROTOCOL_TRACE=0 \
        TWO_PHONES_RFCOMM_BYTES=$bytes \
        "$src/tests/e2e/two_phones_rfcomm/two_phones_rfcomm_e2e.sh" "$bridge" \
        "$src/bench/kstd/two_phones/phone.sh" 2>&1)
  grep -q '^PASS' <<< "$log" || { echo "bare RFCOMM failed" >&2; tail -30 <<< "$log" >&2; return 1; }
  local t0 t1
  t0=$(sed -n 's/^A: first write at \([0-9]*\) us$/\1/p' <<< "$log")
  t1=$(sed -n 's/^B: received .* last at \([0-9]*\) us$/\1/p' <<< "$log")
  echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", (b - a) / 1e6 }')" \
    "$(window_cpu "$dir" "$t0" "$t1")" >> "$out/bare"
}

# sock_run N [KIND BUILD]: the socket scenario of BUILD's daemon (default:
# sock, this build).
sock_run() {
  local kind=${2:-sock} dir=$out/${2:-sock}.$1 log
  mkdir -p "$dir"
  log=$(BENCH_CPU_DIR=$dir BTS_BENCH_BUILD=$build BTS_BENCH_KSTD_BUILD=${3:-$build} \
        TWO_DAEMONS_KSTD=$here/kstd.sh TWO_DAEMONS_BTS_ONE_WAY=1 \
        "$src/tests/e2e/two_daemons/two_daemons_bts_e2e.sh" "$bridge" "$here/client.sh" 2>&1)
  grep -q '^PASS' <<< "$log" || { echo "socket scenario failed" >&2; tail -30 <<< "$log" >&2; return 1; }
  local t0 t1
  t0=$(sed -n 's/^phone b: first write at \([0-9]*\) us$/\1/p' <<< "$log")
  t1=$(sed -n 's/^phone a: received .* last at \([0-9]*\) us$/\1/p' <<< "$log")
  echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", (b - a) / 1e6 }')" \
    "$(window_cpu "$dir" "$t0" "$t1")" >> "$out/$kind"
}

for i in $(seq "${BENCH_RUNS:-5}"); do
  raw_run || exit 1
  bare_run "$i" || exit 1
  # The two builds' socket runs take turns going first.
  if [ -n "$base" ] && [ $((i % 2)) = 0 ]; then
    sock_run "$i" base "$base" && sock_run "$i" || exit 1
  else
    sock_run "$i" || exit 1
    [ -z "$base" ] || sock_run "$i" base "$base" || exit 1
  fi
done

# Median of column COL of FILE.
median() {
  sort -g -k"$2,$2" "$1" | awk -v c="$2" '{ v[NR] = $c }
    END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
mib=$(awk -v b="$bytes" 'BEGIN { print b / 1048576 }')
{
  echo "raw ACL, no L2CAP (ceiling)|$(median "$out/raw" 1)|$(median "$out/raw" 2)"
  echo "bare RFCOMM serial port|$(median "$out/bare" 1)|$(median "$out/bare" 2)"
  echo "framework RFCOMM socket|$(median "$out/sock" 1)|$(median "$out/sock" 2)"
  [ -z "$base" ] || echo "framework RFCOMM socket, base|$(median "$out/base" 1)|$(median "$out/base" 2)"
} | awk -F'|' -v mib="$mib" '
  BEGIN { printf "%-30s %6s %8s %8s %8s %12s\n", "transport", "MiB", "wall s", "MiB/s", "of raw", "CPU ms/MiB" }
  {
    rate[NR] = mib / $2; cpu[NR] = 1000 * $3 / mib
    printf "%-30s %6.1f %8.3f %8.2f %7.0f%% %12.1f\n", $1, mib, $2, rate[NR], 100 * rate[NR] / rate[1], cpu[NR]
  }
  END {
    printf "\nsocket / bare RFCOMM: %.2f of its MiB/s, %.2f of its CPU per MiB\n", rate[3] / rate[2], cpu[3] / cpu[2]
    if (NR > 3)
      printf "socket / base socket: %.3f of its MiB/s, %.3f of its CPU per MiB\n", rate[3] / rate[4], cpu[3] / cpu[4]
  }'
echo "1 MiB one way, btvirt's buffers, HCI capture on; medians of ${BENCH_RUNS:-5} interleaved runs."
echo "Each run's seconds and CPU seconds: $out/{raw,bare,sock${base:+,base}}."
