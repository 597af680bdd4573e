#!/bin/bash
# Object push between two daemons on one btvirt, each driven by its own
# framework client (two_daemons_op_test.cc): A pushes a card and an object
# of many packets that B's framework approves, then pulls B's owner card.
# tshark's OBEX dissector shows the Puts with their names and lengths, the
# Get of the text/x-vcard type and the successes; the object B wrote holds
# the bytes A sent, and the pulled card parses as a vCard.
#   two_daemons_op_e2e.sh BRIDGE CLIENT   (TWO_DAEMONS_KSTD: the daemon)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/two_daemons_lib.sh"
two_daemons_enter "$@"
two_daemons_activate a b
# Legal, and flagged by tshark, which does not reassemble an SDU segmented
# over enhanced retransmission frames: the start frames of the large object.
TWO_PHONES_LEGAL='btl2cap.control_sar == 1 && btl2cap.sdulength + 6 > btl2cap.length'
two_daemons_run
grep -h "phone .: DTUN_SIG_OP" "$ROOT"/a/test.log "$ROOT"/b/test.log

obex() { two_phones_obex "$@"; }
two_phones_check_obex "" "$CAP_A" "$CAP_B"
names=$(obex "$CAP_A" "obex.opcode == 0x02" -e obex.name | sort -u)
echo "phone A Put names: $names"
echo "$names" | grep -qx "card.vcf" || fail "no Put of card.vcf"
echo "$names" | grep -qx "big.bin" || fail "no Put of big.bin"
len=$(obex "$CAP_A" "obex.opcode == 0x02 && obex.name == \"card.vcf\"" -e obex.length | head -n1)
[ "$len" = 82 ] || fail "Put length $len"
size=$(stat -c %s "$ROOT/a/sdcard/out/big.bin") || fail "A's object is gone"
len=$(obex "$CAP_A" "obex.opcode == 0x02 && obex.name == \"big.bin\"" -e obex.length | head -n1)
[ "$len" = "$size" ] || fail "Put length $len of big.bin, $size bytes sent"
# Its body packets each span several frames (tshark decodes their starts).
puts=$(obex "$CAP_A" "btl2cap.control_sar == 1" -e frame.number | wc -l)
echo "phone A: $puts OBEX packets in segments"
[ "$puts" -ge 6 ] || fail "big.bin did not take many packets"
cmp "$ROOT/a/sdcard/out/big.bin" "$ROOT/b/sdcard/opp/big.bin" || fail "B wrote other bytes than A sent"
types=$(obex "$CAP_A" "obex.opcode == 0x03" -e obex.type | sort -u)
echo "phone A Get types: $types"
echo "$types" | grep -q "text/x-vcard" || fail "no Get of text/x-vcard"
[ -n "$(obex "$CAP_A" "obex.resp_code == 0x20" -e frame.number)" ] || fail "no Success response"
pulled=$(cat "$ROOT/pulled.txt")
/usr/bin/python3 - "$ROOT/a$pulled" <<'PY' || fail "the pulled card is no vCard"
import sys, vobject
card = vobject.readOne(open(sys.argv[1]).read())
assert card.fn.value == "Bea Owner", card.fn.value
assert card.email.value == "bea@example.org"
print("pulled card:", card.fn.value)
PY
echo PASS
