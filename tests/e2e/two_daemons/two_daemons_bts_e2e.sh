#!/bin/bash
# RFCOMM sockets of the framework between two daemons (two_daemons_bts_test):
# 1 MiB from phone B's data channel reaches phone A's whole and in order.
# Both captures carry the channel's RFCOMM frames, which tshark's RFCOMM
# dissector decodes on the server channel A listened on.
#   two_daemons_bts_e2e.sh BRIDGE CLIENT   (TWO_DAEMONS_KSTD: the daemon)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/two_daemons_lib.sh"
two_daemons_enter "$@"
for p in a b; do
  mkdir -p "$ROOT/$p/data/property"
  printf 1 > "$ROOT/$p/data/property/service.vltn.bt.activation"
done
two_daemons_run
grep -h "phone .:" "$ROOT"/a/test.log "$ROOT"/b/test.log

for p in A B; do
  cap=CAP_$p
  n=$(tshark -r "${!cap}" -Y "btrfcomm.channel == 5 && btrfcomm.len > 100" -T fields \
        -e btrfcomm.len | wc -l) || fail "tshark cannot read ${!cap}"
  echo "phone $p: $n RFCOMM data frames on channel 5"
  [ "$n" -gt 100 ] || fail "phone $p: too few RFCOMM data frames on channel 5"
  grep -q "RFCOMM" "${!cap}.btmon" || fail "btmon does not show phone $p's RFCOMM"
done
echo PASS
