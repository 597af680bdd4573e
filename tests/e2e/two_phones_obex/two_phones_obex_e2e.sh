#!/bin/bash
# OBEX between two phones: btvirt and, for each phone, a bridge and the
# stack of two_phones_obex_test on it. TWO_PHONES_OBEX names the scenario
# (rfcomm or l2cap, see the test program); each moves an object of
# TWO_PHONES_OBEX_BYTES (4 MiB by default) each way, checked byte for byte.
# Both captures must decode with tshark's OBEX dissector, with every header
# decoded and no malformed packet, and with btmon.
#   two_phones_obex_e2e.sh BRIDGE TEST
set -uo pipefail
. "$(dirname "$(realpath "$0")")/../two_phones/two_phones_lib.sh"
two_phones_enter "$@"
KIND=${TWO_PHONES_OBEX:?which scenario}
two_phones_run
grep -h "^[AB]: " "$ROOT/a/test.log" "$ROOT/b/test.log"

# tshark cannot tell OBEX from SDP here: the channel and the PSM are
# decoded as OBEX (the server channel's DLCI either way round).
DECODE=(-d btrfcomm.dlci==8,obex -d btrfcomm.dlci==9,obex -d btl2cap.psm==0x1005,obex)
# Fields of the OBEX packets of a capture; a filter or field tshark
# rejects fails the scenario.
obex() {
  local cap=$1 filter=$2
  shift 2
  tshark -r "$cap" "${DECODE[@]}" -Y "$filter" -T fields "$@" 2> "$ROOT/tshark.err" ||
    fail "tshark: $(cat "$ROOT/tshark.err")"
}
count() { obex "$1" "$2" -e frame.number | wc -l; }

for cap in "$CAP_A" "$CAP_B"; do
  name=$(basename "$(dirname "$(dirname "$(dirname "$cap")")")")
  [ "$(count "$cap" "_ws.malformed || _ws.expert.severity == error")" = 0 ] ||
    fail "phone $name: malformed or broken OBEX in $cap"
  # Every header tshark found is one it knows.
  unknown=$(obex "$cap" obex -e obex.header.id | tr ',' '\n' | sort -u |
            grep -vxE '0x0*(01|05|15|42|46|48|49|4a|4c|4d|4e|52|93|94|97|98|c3|cb|d6)' || true)
  [ -z "$unknown" ] || fail "phone $name: headers tshark did not expect: $unknown"
  btmon -r "$cap" > "$cap.btmon" 2>&1 || fail "btmon cannot read $cap"
  grep -q "ACL Data" "$cap.btmon" || fail "btmon shows no ACL data in $cap"
done

A=$CAP_A
has() { [ "$(count "$A" "$1")" -ge "${2:-1}" ] || fail "phone A's capture lacks: $1"; }
has "obex.opcode == 0x00"                      # Connect
has "obex.opcode == 0x02" 3                    # Put
has "obex.opcode == 0x03"                      # Get
has "obex.opcode == 0x01"                      # Disconnect
has "obex.header.id == 0x48 || obex.header.id == 0x49" 3  # Body
has "obex.header.id == 0x01"                   # Name
has "obex.header.id == 0xc3"                   # Length
has "obex.resp_code == 0x20"                   # Success
case $KIND in
rfcomm)
  has "obex.opcode == 0x05"                    # SetPath
  has "obex.opcode == 0x06"                    # Action
  has "obex.opcode == 0x7f"                    # Abort
  has "obex.header.id == 0x4d" 2               # Authenticate Challenge, both ways
  has "obex.header.id == 0x4e" 2               # Authenticate Response, both ways
  has "obex.resp_code == 0x41"                 # Unauthorized
  has "obex.resp_code == 0x10" 10              # Continue
  ;;
l2cap)
  has "obex.opcode == 0x07" 3                  # Session: create, suspend, resume
  has "obex.header.id == 0x52" 3               # Session Parameters
  has "obex.header.id == 0x93" 10              # Session Sequence Number
  has "obex.header.id == 0x97" 2               # Single Response Mode
  # Single response mode: far fewer Continue answers than Put packets.
  puts=$(count "$A" "obex.opcode == 0x02")
  [ "$puts" -gt 100 ] || fail "only $puts Put packets"
  [ "$(count "$A" "obex.resp_code == 0x10 && !(obex.header.id == 0x48)")" -lt $((puts / 10)) ] ||
    fail "Put packets were answered one by one"
  for cap in "$CAP_A" "$CAP_B"; do
    [ -n "$(tshark -r "$cap" -Y 'btl2cap.control_type == 0' | head -1)" ] ||
      fail "no enhanced retransmission I-frame in $cap"
  done
  ;;
esac
echo PASS
