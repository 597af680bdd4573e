#!/bin/bash
# AVRCP remote control between two phones: btvirt and, for each phone, a
# bridge and the stack of two_phones_avctp_test on it. Phone A controls, B
# is the target. Both captures must decode with tshark (btavctp, btavrcp)
# and btmon without a malformed packet, with AVCTP fragmented at MTU 48.
#   two_phones_avctp_e2e.sh BRIDGE TEST
set -uo pipefail
. "$(dirname "$(realpath "$0")")/../two_phones/two_phones_lib.sh"
two_phones_enter "$@"
two_phones_run
grep -h "^[AB]: " "$ROOT/a/test.log" "$ROOT/b/test.log"

for cap in "$CAP_A" "$CAP_B"; do
  # Commands and answers with the remote-control profile id.
  two_phones_count "$cap" "btavctp.pid == 0x110e && btavctp.cr == 0"
  [ "$MATCHED" -ge 5 ] || fail "only $MATCHED AVCTP commands in $cap"
  two_phones_count "$cap" "btavctp.pid == 0x110e && btavctp.cr == 1"
  [ "$MATCHED" -ge 5 ] || fail "only $MATCHED AVCTP responses in $cap"
  # Both directions fragmented: start packets of a command and a response.
  for cr in 0 1; do
    two_phones_count "$cap" "btavctp.packet_type == 1 && btavctp.cr == $cr"
    [ "$MATCHED" -gt 0 ] || fail "no fragmented AVCTP message with C/R $cr in $cap"
  done
  two_phones_count "$cap" "btavrcp.opcode == 0x30 && btavrcp.ctype == 12 && btavrcp.unit.type == 9"
  [ "$MATCHED" = 1 ] || fail "unit-info answer: $MATCHED in $cap"
  two_phones_count "$cap" "btavrcp.opcode == 0x31 && btavrcp.ctype == 12"
  [ "$MATCHED" = 1 ] || fail "subunit-info answer: $MATCHED in $cap"
  two_phones_count "$cap" "btavrcp.passthrough.operation == 0x44 && btavrcp.ctype == 0"
  [ "$MATCHED" = 2 ] || fail "PLAY press and release: $MATCHED in $cap"
  two_phones_count "$cap" "btavrcp.passthrough.operation == 0x44 && btavrcp.passthrough.state == 1"
  [ "$MATCHED" = 2 ] || fail "PLAY released (command and answer): $MATCHED in $cap"
  two_phones_count "$cap" "btavrcp.opcode == 0x00 && btavrcp.company_id == 0x00aabb"
  [ "$MATCHED" = 2 ] || fail "vendor-dependent command and answer: $MATCHED in $cap"
done
echo PASS
