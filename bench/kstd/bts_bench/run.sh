#!/bin/bash
# Throughput of a framework RFCOMM socket between two daemons on one btvirt
# (the two-daemon socket scenario: 1 MiB from B's data channel to A's),
# printed beside the bare RFCOMM and bare-ACL figures of the two-phone
# benchmark measured on the same build.
#   run.sh [BUILD_DIR]   (configured with -DBUILD_BENCH=ON)
set -uo pipefail
here=$(dirname "$(realpath "$0")")
src=$(realpath "$here/../../..")
build=$(realpath "${1:-$src/build/t4-bench}")
bridge=$build/tools/ctrl-bridge/ctrl-bridge
client=$build/tests/e2e/two_daemons/two_daemons_bts_test
[ -x "$client" ] || { echo "no two_daemons_bts_test in $build" >&2; exit 1; }

# The fastest of BENCH_TRIES runs (3): the machine is shared.
best=""
for try in $(seq "${BENCH_TRIES:-3}"); do
  out=$(TWO_DAEMONS_KSTD=$build/main/kstd "$src/tests/e2e/two_daemons/two_daemons_bts_e2e.sh" \
        "$bridge" "$client" 2>&1)
  grep -q '^PASS' <<< "$out" || { echo "socket scenario failed" >&2; echo "$out" | tail -20 >&2; exit 1; }
  ms=$(sed -n 's/^phone b: sent [0-9]* bytes in \([0-9]*\) ms.*/\1/p' <<< "$out")
  [ -n "$ms" ] && { [ -z "$best" ] || [ "$ms" -lt "$best" ]; } && best=$ms
done
sock=$(awk -v ms="$best" 'BEGIN { printf "%.3f", 1000 / ms }')
printf "%-28s %8s MiB/s\n" "framework RFCOMM socket" "$sock"
# The bare figures, from the two-phone benchmark on the same build.
bare=$("$src/bench/kstd/two_phones/run.sh" "$build" 2>/dev/null)
echo "$bare"
# The first table is the one with btvirt's own buffers, as the socket scenario runs.
rfc=$(awk '/^RFCOMM serial port/ { print $6; exit }' <<< "$bare")
[ -n "$rfc" ] && awk -v s="$sock" -v r="$rfc" 'BEGIN { printf "socket / bare RFCOMM: %.2f\n", s / r }'
# The bare figure moves its MiB both ways at once, each way on its own
# controller buffer; the socket moves one way. Per direction:
dir=$(awk '/^RFCOMM serial port/ { printf "%.3f", $4 / 2 / $5; exit }' <<< "$bare")
[ -n "$dir" ] && awk -v s="$sock" -v r="$dir" \
  'BEGIN { printf "socket / bare RFCOMM one way (%s MiB/s): %.2f\n", r, s / r }'
