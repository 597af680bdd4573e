#!/bin/bash
# Service discovery between two phones: btvirt and, for each phone, a
# bridge and the stack of two_phones_sdp_test on it. Phone B publishes a
# serial-port record and a Device ID record; phone A searches them over
# L2CAP PSM 1 with a 48-byte MTU (answers in pieces with continuation
# states) and checks every attribute. Both captures must decode with
# tshark and btmon without a malformed packet, and tshark must see the
# same attributes. The protocol trace is on: each phone's log must show every
# SDP PDU decoded whole, with no decoder error line.
#   two_phones_sdp_e2e.sh BRIDGE TEST
set -uo pipefail
. "$(dirname "$(realpath "$0")")/../two_phones/two_phones_lib.sh"
two_phones_enter "$@"
export TWO_PHONES_PROTOCOL_TRACE=3
two_phones_run
grep -h "^records:" "$ROOT/b/test.log"
grep -E "^(service search|search-attribute|absent service|device id):" "$ROOT/a/test.log"

two_phones_tshark "$CAP_A.sdp" -r "$CAP_A" -Y btsdp
two_phones_tshark "$CAP_A.sdp-v" -r "$CAP_A" -Y btsdp -V
two_phones_tshark "$CAP_B.sdp" -r "$CAP_B" -Y btsdp
A=$CAP_A.sdp AV=$CAP_A.sdp-v B=$CAP_B.sdp
for what in "Sent Service Search Request" "Rcvd Service Search Response" \
            "Sent Service Attribute Request" "Rcvd Service Attribute Response" \
            "Sent Service Search Attribute Request" "Rcvd Service Search Attribute Response"; do
  grep -qF "$what" "$A" || fail "phone A's capture lacks: $what"
done
grep -qF "Sent Service Search Attribute Response" "$B" || fail "phone B never answered"
grep -q "Sent Service Search Request : OBEX Object Push" "$A" || fail "no search for the absent service"
grep -q "Total Service Record Count: 0" "$AV" || fail "B's empty answer not seen"
# Answers came in pieces, each within the byte count phone A allows.
grep -q "Continuation State: yes" "$AV" || fail "no continuation in phone A's capture"
grep -q "Maximum Attribute Byte Count: 32$" "$AV" || fail "attribute byte count not sent as 32"
# tshark reads the reassembled attributes as phone A does.
for what in "0000110100001000800000805f9b34fb (Serial Port)" "RFCOMM Channel: 5" \
            "Service Name (0x100), value = Serial link of phone B" \
            "Browse Group List (0x5), value = Public Browse Group" \
            "Vendor ID: .*(0x0abc)" "Vendor ID Source: Bluetooth SIG (0x0001)" \
            "Product ID: 0x1234" "Version: 0x0301" "Primary Record: True" \
            "Service Class ID List (0x1), value = PnP Information" \
            "Service Attribute: .*(0x8001), value = 1 "; do
  grep -q "$what" "$AV" || fail "tshark does not show: $what"
done
# The decoded trace: every PDU both phones sent and received, none cut or
# misread.
for what in "Sent SDP message.  PDU Id: SERVICE_SEARCH_REQ" \
            "Rcvd SDP message.  PDU Id: SERVICE_SEARCH_RSP" \
            "Sent SDP message.  PDU Id: SERVICE_ATTR_REQ" \
            "Rcvd SDP message.  PDU Id: SERVICE_SEARCH_ATTR_RSP" \
            "Continuation State Len : [1-9]" "Full Attribute List:" \
            "UUID value : 4608 (0x1200) SERVCLASS_PNP_INFORMATION" \
            "UUID value : 00 00 11 01 00 00 10 00 80 00 00 80 5f 9b 34 fb" \
            "Text_String value : Serial link of phone B" "L2C Connection Request"; do
  grep -q "$what" "$ROOT/a/test.log" || fail "phone A's trace lacks: $what"
done
grep -q "Rcvd SDP message.  PDU Id: SERVICE_SEARCH_ATTR_REQ" "$ROOT/b/test.log" ||
  fail "phone B's trace lacks the requests it answered"
for p in a b; do
  cap=$(ls "$ROOT"/$p/mnt/sdcard/*.cfa)
  two_phones_count "$cap" btsdp
  ours=$(grep -c "SDP message\.  PDU Id:" "$ROOT/$p/test.log")
  [ "$ours" = "$MATCHED" ] || fail "phone $p's trace decodes $ours SDP PDUs, its capture holds $MATCHED"
done
bad="INVALID PDU Id|Bad param length|Wrong descriptor type|Bad sequence length|Invalid length for"
bad+="|nested deeper|Too short|ERROR - parameter length|is not matched|Unexpected"
if grep -E "$bad" "$ROOT/a/test.log" "$ROOT/b/test.log"; then fail "the trace reports a decoding error"; fi
echo PASS
