#!/bin/bash
# Basic printing between two phones: btvirt and, for each phone, a bridge
# and the stack of two_phones_bpp_test on it. A sends B a job: CreateJob, a
# document that refers to an object, which B fetches back from A, job
# attributes and an event on the status channel, and a second document
# cancelled mid-way. The printed document and the fetched object must be
# A's files; both captures must decode with tshark's OBEX dissector (BPP
# targets, types and parameters), their SOAP bodies must be well-formed
# XML (xmllint), and btmon must read them.
#   two_phones_bpp_e2e.sh BRIDGE TEST
set -uo pipefail
. "$(dirname "$(realpath "$0")")/../two_phones/two_phones_lib.sh"
two_phones_enter "$@"
two_phones_run
grep -h "^[AB]: " "$ROOT/a/test.log" "$ROOT/b/test.log"

cmp -s "$ROOT/a/doc.xhtml" "$ROOT/b/printed1" || fail "the printed document differs from A's"
cmp -s "$ROOT/a/share/logo.png" "$ROOT/b/fetched.png" || fail "the fetched object differs from A's"
[ "$(stat -c %s "$ROOT/b/printed2")" -lt 200000 ] || fail "the cancelled document arrived whole"

# Only the printing channels run over RFCOMM here: all are decoded as OBEX.
obex() { two_phones_obex "$@"; }
count() { obex "$1" "$2" -e frame.number | wc -l; }
for cap in "$CAP_A" "$CAP_B"; do
  two_phones_check_capture "$cap"
  [ "$(count "$cap" "_ws.malformed || _ws.expert.severity == error")" = 0 ] ||
    fail "malformed or broken OBEX in $cap"
done

A=$CAP_A
# Discovery: A searched the printer's job and status services, B searched
# A's objects service, whose record names it.
sdp() {
  two_phones_count "$A" "$1"
  [ "$MATCHED" -ge 1 ] || fail "phone A's capture lacks: $1"
}
sdp "btsdp.pdu == 0x06 && btsdp.data_element.value.uuid_16 == 0x1118"
sdp "btsdp.pdu == 0x06 && btsdp.data_element.value.uuid_16 == 0x1123"
sdp "btsdp.pdu == 0x06 && btsdp.data_element.value.uuid_16 == 0x1120"
sdp "btsdp.pdu == 0x07 && btsdp.protocol.channel == 6 && btsdp.protocol.channel == 7"
sdp 'btsdp.service_name == "BPP REF OBJ SRV"'
has() { [ "$(count "$A" "$1")" -ge "${2:-1}" ] || fail "phone A's capture lacks: $1"; }
target() { has "obex.opcode == 0x00 && obex.header.value.byte_sequence == $1:00:00:10:00:80:00:00:80:5f:9b:34:fb"; }
target 00:00:11:18                             # job channel
target 00:00:11:23                             # status channel
target 00:00:11:20                             # referenced objects
has 'obex.type == "x-obex/bt-SOAP"' 3          # CreateJob, GetJobAttributes, GetEvent
has 'obex.type == "x-obex/referencedobject"'
has "obex.parameter.value.job_id == $((300))" 2  # both documents
has "obex.parameter.value.offset == 0"
has "obex.parameter.value.count == 1048576"
has "obex.parameter.value.file_size == 5000"   # the object's size, asked for
has "obex.opcode == 0x02" 2                    # Put: the document, the first of the cancelled one
has "obex.opcode == 0x7f"                      # Abort
has "obex.opcode == 0x01" 2                    # Disconnect

# Every SOAP body, request and answer, is well-formed XML.
n=0
while IFS= read -r hex; do
  [ -n "$hex" ] || continue
  body=$(python3 -c 'import sys; sys.stdout.buffer.write(bytes.fromhex(sys.argv[1]))' "${hex//:/}")
  printf '%s' "$body" | grep -q "<s:Envelope\|<Envelope\|Envelope" || continue
  printf '%s' "$body" | sed -n '/<?xml\|<s:Envelope\|<Envelope/,$p' > "$ROOT/soap$n.xml"
  xmllint --noout "$ROOT/soap$n.xml" 2> "$ROOT/xmllint.err" ||
    fail "SOAP body $n is not well-formed: $(cat "$ROOT/xmllint.err")"
  n=$((n + 1))
done < <(obex "$A" "obex.header.id == 0x49 || obex.header.id == 0x48" -e obex.header.value.byte_sequence |
         tr ',' '\n')
[ "$n" -ge 6 ] || fail "only $n SOAP bodies found"   # three requests, three answers
echo PASS
