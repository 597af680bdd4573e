#!/bin/bash
# L2CAP channels between two phones: btvirt and, for each phone, a bridge
# and the stack of two_phones_l2cap_test on it. Phone B registers a PSM;
# phone A pings it, asks its features, opens a basic-mode and an
# enhanced-retransmission channel, both send a patterned block
# (TWO_PHONES_L2CAP_BYTES, 1 MiB by default) each way on each (only A with
# TWO_PHONES_L2CAP_ONE_WAY=1; B then answers with one byte), A closes the
# basic channel and B the enhanced one. Both captures must decode with
# tshark and btmon, without a malformed packet.
# TWO_PHONES_BRIDGE_ARGS give the bridges a chip's buffers or a lossy
# channel (two_phones_lib.sh); TWO_PHONES_L2CAP_MPS the enhanced channel's
# MPS.
#   two_phones_l2cap_e2e.sh BRIDGE TEST
set -uo pipefail
. "$(dirname "$(realpath "$0")")/../two_phones/two_phones_lib.sh"
two_phones_enter "$@"
# Legal frames this tshark flags malformed: an echo without data (what the
# stack sends), and an enhanced-retransmission start frame whose SDU goes on
# in later frames (its SDU length passes the frame's payload: length less
# control, SDU length and FCS).
TWO_PHONES_LEGAL='btl2cap.cmd_code in {8, 9} && btl2cap.cmd_length == 0'
# (SDUs are cut only when the scenario sets an MPS, below the channel's MTU.)
[ "${TWO_PHONES_L2CAP_MODES:-}" != basic ] && [ -n "${TWO_PHONES_L2CAP_MPS:-}" ] &&
  TWO_PHONES_LEGAL+=$'\nbtl2cap.control_sar == 1 && btl2cap.sdulength + 6 > btl2cap.length'
two_phones_run
grep -h "^[AB]: " "$ROOT/a/test.log" "$ROOT/b/test.log"

for what in "Echo Request" "Information Request" "Connection Request" "Configure Request" \
            "Configure Response" "Disconnection Request" "Disconnection Response"; do
  grep -qF "$what" "$CAP_A.txt" || fail "phone A's capture lacks L2CAP $what"
  grep -qF "$what" "$CAP_B.txt" || fail "phone B's capture lacks L2CAP $what"
done
for what in "Echo Response" "Information Response" "Connection Response"; do
  grep -qF "$what" "$CAP_A.txt" || fail "phone A's capture lacks L2CAP $what"
done
# Frames a bridge lost (--drop-acl) were recovered: the other phone asked
# for them again with SREJ or REJ.
for p in a b; do
  lost=$(grep -c "lost frame" "$ROOT/$p/bridge.log")
  [ "$lost" -gt 0 ] || continue
  [ $p = a ] && cap=$CAP_B || cap=$CAP_A
  two_phones_count "$cap" 'hci_h4.direction == 0 && btl2cap.control_type == 1 && (btl2cap.control_supervisory == 1 || btl2cap.control_supervisory == 3)'
  [ "$MATCHED" -gt 0 ] || fail "phone $p's bridge lost $lost frames and its peer asked for none again"
  echo "phone $p's bridge lost $lost frames; its peer sent $MATCHED REJ/SREJ"
done
# B refuses A's moves of both channels (4: the channel manager does not
# serve these channels) and answers A's confirmations; B moves nothing.
two_phones_count "$CAP_B" 'btl2cap.cmd_code == 0x0f && btl2cap.move_result == 4'
[ "$MATCHED" = 2 ] || fail "phone B sent $MATCHED move refusals, not 2"
two_phones_count "$CAP_B" 'btl2cap.cmd_code == 0x11'
[ "$MATCHED" = 2 ] || fail "phone B answered $MATCHED move confirmations, not 2"
# The enhanced channel: I-frames and receiver-ready acknowledgements.
for cap in "$CAP_A" "$CAP_B"; do
  [ "${TWO_PHONES_L2CAP_MODES:-}" = basic ] && break  # the enhanced channel moves nothing
  two_phones_count "$cap" 'btl2cap.control_type == 0'
  [ "$MATCHED" -gt 0 ] || fail "no I-frame in $cap"
  two_phones_count "$cap" 'btl2cap.control_type == 1 && btl2cap.control_supervisory == 0'
  [ "$MATCHED" -gt 0 ] || fail "no receiver-ready frame in $cap"
done
echo PASS
