#!/bin/bash
# Object push between two daemons on one btvirt, each driven by its own
# framework client (two_daemons_op_test.cc): A pushes a card that B's
# framework approves, then pulls B's owner card. tshark's OBEX dissector
# shows the Put with the card's name and length, the Get of the
# text/x-vcard type and both successes; the pulled card parses as a vCard.
#   two_daemons_op_e2e.sh BRIDGE CLIENT   (TWO_DAEMONS_KSTD: the daemon)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/two_daemons_lib.sh"
two_daemons_enter "$@"
# The framework has switched Bluetooth on: the profile modules start.
for p in a b; do
  mkdir -p "$ROOT/$p/data/property"
  printf 1 > "$ROOT/$p/data/property/service.vltn.bt.activation"
done
two_daemons_run
grep -h "phone .: DTUN_SIG_OP" "$ROOT"/a/test.log "$ROOT"/b/test.log

# The object push channels are whatever the daemons allocated: every
# RFCOMM channel and dynamic PSM of these captures carries OBEX.
DECODE=()
for d in $(seq 2 61); do DECODE+=(-d "btrfcomm.dlci==$d,obex"); done
for p in $(seq 4097 2 4127); do DECODE+=(-d "btl2cap.psm==$p,obex"); done
obex() {
  local cap=$1 filter=$2
  shift 2
  tshark -r "$cap" "${DECODE[@]}" -Y "$filter" -T fields "$@" 2> "$ROOT/tshark.err" ||
    fail "tshark: $(cat "$ROOT/tshark.err")"
}
for cap in "$CAP_A" "$CAP_B"; do
  [ -z "$(obex "$cap" "obex && (_ws.malformed || _ws.expert.severity == error)" -e frame.number)" ] ||
    fail "malformed OBEX in $cap"
done
names=$(obex "$CAP_A" "obex.opcode == 0x02" -e obex.name | sort -u)
echo "phone A Put names: $names"
echo "$names" | grep -qx "card.vcf" || fail "no Put of card.vcf"
len=$(obex "$CAP_A" "obex.opcode == 0x02 && obex.name" -e obex.length | head -n1)
[ "$len" = 82 ] || fail "Put length $len"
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
