#!/bin/bash
# OBEX Put and Get of 4 MiB each way between two phones on one btvirt, over
# RFCOMM and over L2CAP, with and without single response mode, printed
# beside the bare RFCOMM and L2CAP figures of bench/kstd/two_phones.
#   run.sh [BUILD_DIR]   (configured with -DBUILD_BENCH=ON)
set -uo pipefail
here=$(dirname "$(realpath "$0")")
src=$(realpath "$here/../../..")
build=$(realpath "${1:-$src/build/bench}")
bridge=$build/tools/ctrl-bridge/ctrl-bridge
bin=$build/bench/kstd/two_phones_obex/two_phones_bench_obex
[ -x "$bridge" ] && [ -x "$bin" ] || { echo "no bridge or bench program in $build" >&2; exit 1; }

# One scenario: prints "label MiB put-seconds get-seconds". Over L2CAP an
# OBEX packet is one SDU of at most 1000 bytes, as on the bare channel,
# unless the MTU is given.
run() {
  local kind=$1 srm=$2 label=$3 mtu=${4:-} out
  out=$(env TWO_PHONES_OBEX=$kind TWO_PHONES_OBEX_SRM=$srm ${mtu:+TWO_PHONES_OBEX_MTU=$mtu} \
        "$here/scenario.sh" "$bridge" "$bin" 2>&1)
  if ! grep -q '^PASS' <<< "$out"; then
    echo "$label: scenario failed: $(grep -m1 '^FAIL' <<< "$out")" >&2
    echo "$out" | tail -30 >&2
    return 1
  fi
  awk -v label="$label" '
    /^A: put [0-9]+ bytes in/ && !p { p = $6; n = $3 }
    /^A: got [0-9]+ bytes intact in/ { g = $7 }
    END { printf "%s|%.1f|%s|%s\n", label, n / 1048576, p, g }' <<< "$out"
}

echo "bare channels (bench/kstd/two_phones):"
"$src/bench/kstd/two_phones/run.sh" "$build" || echo "(bare figures unavailable)"
echo
rows=()
rows+=("$(run rfcomm 0 "OBEX over RFCOMM")") || exit 1
rows+=("$(run rfcomm 1 "OBEX over RFCOMM, SRM")") || exit 1
rows+=("$(run l2cap 0 "OBEX over L2CAP ERTM")") || exit 1
rows+=("$(run l2cap 1 "OBEX over L2CAP ERTM, SRM")") || exit 1
rows+=("$(run l2cap 1 "  the same, 8065-byte packets" 8065)") || exit 1
printf '%s\n' "${rows[@]}" | awk -F'|' '
  BEGIN { printf "%-28s %6s %8s %8s %10s %10s\n", "OBEX", "MiB", "put s", "get s", "put MiB/s", "get MiB/s" }
  { printf "%-28s %6s %8s %8s %10.3f %10.3f\n", $1, $2, $3, $4, $2 / $3, $2 / $4 }'
