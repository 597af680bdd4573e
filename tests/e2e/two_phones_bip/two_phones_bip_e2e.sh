#!/bin/bash
# Basic imaging between two phones: btvirt and, for each phone, a bridge and
# the stack of two_phones_bip_test on it. A JPEG made here with convert is
# pushed from A to B, listed and got back; both copies must be that JPEG
# (identify, cmp). Both captures must decode with tshark's OBEX dissector,
# which must see the imaging Types, the image handle and descriptor headers
# and the listing's application parameters, and with btmon.
#   two_phones_bip_e2e.sh BRIDGE TEST
set -uo pipefail
. "$(dirname "$(realpath "$0")")/../two_phones/two_phones_lib.sh"
two_phones_enter "$@"
IMAGE=$ROOT/photo.jpg
convert -size 640x480 xc:gray +noise Random -quality 90 "$IMAGE" || fail "convert cannot make a JPEG"
[ "$(identify -format '%m %wx%h' "$IMAGE")" = "JPEG 640x480" ] || fail "identify: not our JPEG"
export TWO_PHONES_BIP_IMAGE=$IMAGE
two_phones_run
grep -h "^[AB]: " "$ROOT/a/test.log" "$ROOT/b/test.log"

for f in "$ROOT/b/received.jpg" "$ROOT/a/got.jpg"; do
  [ "$(identify -format '%m %wx%h' "$f" 2>/dev/null)" = "JPEG 640x480" ] || fail "$f is no 640x480 JPEG"
  cmp -s "$IMAGE" "$f" || fail "$f differs from the JPEG pushed"
done

# The responder's channel is decoded as OBEX whichever side opened it.
DECODE=(-d btrfcomm.dlci==10,obex -d btrfcomm.dlci==11,obex)
obex() {
  local cap=$1 filter=$2
  shift 2
  tshark -r "$cap" "${DECODE[@]}" -Y "$filter" -T fields "$@" 2> "$ROOT/tshark.err" ||
    fail "tshark: $(cat "$ROOT/tshark.err")"
}
count() { obex "$1" "$2" -e frame.number | wc -l; }
for cap in "$CAP_A" "$CAP_B"; do
  [ "$(count "$cap" "_ws.malformed || _ws.expert.severity == error")" = 0 ] ||
    fail "malformed or broken OBEX in $cap"
  unknown=$(obex "$cap" obex -e obex.header.id | tr ',' '\n' | sort -u |
            grep -vxE '0x0*(01|30|42|46|48|49|4a|4c|71|c3|cb)' || true)
  [ -z "$unknown" ] || fail "headers tshark did not expect in $cap: $unknown"
done

A=$CAP_A
has() { [ "$(count "$A" "$1")" -ge "${2:-1}" ] || fail "phone A's capture lacks: $1"; }
has "obex.opcode == 0x00" 2                                  # Connect, push then pull
has "obex.opcode == 0x00 && obex.header.value.byte_sequence == e3:3d:95:45:83:74:4a:d7:9e:c5:c1:6b:e3:1e:de:8e"  # image push Target
has "obex.opcode == 0x00 && obex.header.value.byte_sequence == 8e:e9:b3:d0:46:08:11:d5:84:1a:00:02:a5:32:5b:4e"  # image pull Target
has 'obex.type == "x-bt/img-img"' 2                          # the put and the get
has 'obex.type == "x-bt/img-listing"'
has "obex.header.id == 0x30" 2                               # image handle
has "obex.header.id == 0x71" 2                               # image descriptor
has "obex.parameter.value.number_of_returned_handles == 10"
has "obex.parameter.value.list_start_offset == 0"
has "obex.parameter.value.latest_captured_images == 1"
has "obex.parameter.value.number_of_returned_handles == 1"   # the answer's count
has "obex.resp_code == 0x10" 2                               # Continue
has "obex.resp_code == 0x20" 4                               # Success
has "obex.opcode == 0x01" 2                                  # Disconnect
echo PASS
