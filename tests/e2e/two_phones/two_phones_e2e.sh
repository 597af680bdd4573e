#!/bin/bash
# Two phones in one room: btvirt and, for each phone, a bridge and the
# stack of two_phones_test on it. Phone B is discoverable and connectable;
# phone A finds it by inquiry (with RSSI and class, filtered to B's address
# by its setting), reads its name, brings
# an ACL link up (packet types, policy, supervision timeout), asks for a
# role switch and sniff (the emulator refuses both as unknown commands) and
# disconnects. Both captures must decode with tshark and btmon, without a
# malformed packet.
#   two_phones_e2e.sh BRIDGE TEST
set -uo pipefail
. "$(dirname "$(realpath "$0")")/two_phones_lib.sh"
two_phones_enter "$@"
printf '00:aa:01:00:00:42' > "$ROOT/a/data/property/service.vltn.bt.INQ_FILTER_BDA"
two_phones_run
grep -E "inquiry filtered|found phone B|phone B's name|ACL up|role switch|sniff:|ACL down" "$ROOT/a/test.log"

A=$CAP_A.txt B=$CAP_B.txt
grep -q "inquiry filtered to 00:AA:01:00:00:42" "$ROOT/a/test.log" || fail "filter not applied"
for what in "Sent Set Event Filter" "Sent Inquiry" "Inquiry Result" "Sent Inquiry Cancel" "Sent Remote Name Request" \
            "Rcvd Remote Name Request Complete" "Rcvd Connect Complete" \
            "Sent Change Connection Packet Type" "Sent Write Link Policy Settings" \
            "Sent Write Link Supervision Timeout" "Sent Switch Role" "Sent Sniff Mode" \
            "Rcvd Disconnect Complete"; do
  grep -qF "$what" "$A" || fail "phone A's capture lacks: $what"
done
grep -q "Remote Name Req Complete\|Remote Name Request Complete" "$CAP_A.btmon" ||
  fail "btmon does not show the name completion"
grep -qF "Sent Write Scan Enable" "$B" || fail "phone B never enabled scans"
echo PASS
