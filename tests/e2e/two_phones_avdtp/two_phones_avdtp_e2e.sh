#!/bin/bash
# One AVDTP stream between two phones: btvirt and, for each phone, a bridge
# and the stack of two_phones_avdtp_test on it. Phone A is the source, B
# the sink. Both captures must decode with tshark (btavdtp, bta2dp, sbc)
# and btmon without a malformed packet; the SBC frames cut out of A's
# capture by tshark decode with sbcdec, and are what B received.
#   two_phones_avdtp_e2e.sh BRIDGE TEST
set -uo pipefail
. "$(dirname "$(realpath "$0")")/../two_phones/two_phones_lib.sh"
two_phones_enter "$@"
two_phones_run
grep -h "^[AB]: " "$ROOT/a/test.log" "$ROOT/b/test.log"

for cap in "$CAP_A" "$CAP_B"; do
  # Every signal of the procedure, by its id, in each capture.
  for sig in 1 3 5 6 7 8 9 12 13; do
    n=$(tshark -r "$cap" -Y "btavdtp.signal_id == $sig" | wc -l) || fail "tshark on $cap"
    [ "$n" -gt 0 ] || fail "no AVDTP signal $sig in $cap"
  done
  # Signalling fragmented at MTU 48: start, continue or end packets.
  n=$(tshark -r "$cap" -Y "btavdtp.packet_type == 1" | wc -l) || fail "tshark on $cap"
  [ "$n" -gt 0 ] || fail "no fragmented signalling in $cap"
  n=$(tshark -r "$cap" -Y "sbc.syncword == 0x9c" | wc -l) || fail "tshark on $cap"
  [ "$n" -ge 70 ] || fail "only $n SBC media packets in $cap"
done
bad=$(tshark -r "$CAP_A" -Y "sbc && !(sbc.bitpool == 35 && sbc.blocks == 3 && sbc.subbands == 1)" | wc -l)
[ "$bad" = 0 ] || fail "SBC frames of another configuration in the capture"

# The media packets tshark finds, taken whole with the A2DP dissector off;
# the SBC frames follow the media header and the one-byte payload header.
frames_list=$(tshark -r "$CAP_A" -Y "sbc" -T fields -e frame.number | paste -sd,) ||
  fail "tshark cannot find the media"
tshark -r "$CAP_A" --disable-protocol bta2dp -Y "frame.number in {$frames_list}" \
  -T fields -e data.data > "$ROOT/media.hex" || fail "tshark cannot cut the media"
python3 - "$ROOT/media.hex" "$ROOT/capture.sbc" <<'PY' || fail "media cut"
import sys
out = open(sys.argv[2], "wb")
n = 0
for line in open(sys.argv[1]):
    b = bytes.fromhex(line.strip().replace(":", ""))
    if len(b) < 14 or b[0] >> 6 != 2:
        sys.exit("bad media packet")
    h = 12 + 4 * (b[0] & 0x0F)
    out.write(b[h + 1:])
    n += 1
print("media packets:", n)
PY
cmp "$ROOT/capture.sbc" "$ROOT/b/sink.sbc" || fail "the sink received other frames than the capture holds"
sbcinfo "$ROOT/capture.sbc" > "$ROOT/sbcinfo.txt" || fail "sbcinfo"
grep -q "Bitpool			35" "$ROOT/sbcinfo.txt" || fail "sbcinfo: $(cat "$ROOT/sbcinfo.txt")"
frames=$(awk -F'\t+' '/Number of frames/ {print $2}' "$ROOT/sbcinfo.txt")
sbcdec -f "$ROOT/capture.au" "$ROOT/capture.sbc" || fail "sbcdec"
bytes=$(( $(stat -c %s "$ROOT/capture.au") - 24 ))
[ "$frames" = 688 ] || fail "sbcinfo counts $frames frames, not 688"
[ "$bytes" = $(( 688 * 128 * 4 )) ] || fail "sbcdec decoded $bytes bytes, not 688 frames"
echo "sbcdec: $frames frames, $bytes bytes of PCM"
echo PASS
