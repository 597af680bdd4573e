#!/bin/bash
# A framework RFCOMM socket reopened to the same peer ten times, each time
# straight after both phones closed at once (two_daemons_bts_churn_test).
# Both captures carry RFCOMM on A's server channel, decoded by tshark's own
# dissector, and every connection's L2CAP disconnects.
#   two_daemons_bts_churn_e2e.sh BRIDGE CLIENT   (TWO_DAEMONS_KSTD: the daemon)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/two_daemons_lib.sh"
two_daemons_enter "$@"
two_daemons_activate a b
two_daemons_run
grep -h "phone .:" "$ROOT"/a/test.log "$ROOT"/b/test.log

for p in A B; do
  cap=CAP_$p
  tshark -r "${!cap}" -Y "btrfcomm.channel == 5" -T fields -e frame.number > "$ROOT/rfc.$p" ||
    fail "tshark cannot read ${!cap}"
  n=$(wc -l < "$ROOT/rfc.$p")
  echo "phone $p: $n RFCOMM frames on channel 5"
  [ "$n" -ge 10 ] || fail "phone $p: too few RFCOMM frames on channel 5"
  tshark -r "${!cap}" -Y "btl2cap.cmd_code == 0x06" -T fields -e frame.number > "$ROOT/disc.$p" ||
    fail "tshark cannot read ${!cap}"
  n=$(wc -l < "$ROOT/disc.$p")
  echo "phone $p: $n L2CAP Disconnection Requests"
  [ "$n" -ge 10 ] || fail "phone $p: fewer L2CAP Disconnection Requests than connections"
  grep -q "RFCOMM" "${!cap}.btmon" || fail "btmon does not show phone $p's RFCOMM"
done
echo PASS
