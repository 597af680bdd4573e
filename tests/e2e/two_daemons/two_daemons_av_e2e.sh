#!/bin/bash
# An A2DP stream from a real daemon to a sink: phone A is kstd on its bridge,
# driven by its framework client (open through tunnel method 24, start and
# suspend through 26, a 1 kHz tone written into the PCM socket at real-time
# pace); phone B is the sink stack of the same program on its own bridge.
# B's headset buttons send PLAY over AVRCP, which A's input device records.
# Both captures decode with tshark (btavdtp, bta2dp, sbc, btavctp, btavrcp)
# and btmon; the
# SBC that B received decodes with sbcdec back into the tone, whose SNR is
# checked.
#   two_daemons_av_e2e.sh BRIDGE TEST   (TWO_DAEMONS_KSTD: the daemon)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/two_daemons_lib.sh"
two_phones_enter "$@"
KSTD=$TWO_DAEMONS_KSTD
: > "$ROOT/a/dev/uinput"  # the input stand-in: the AVRCP target comes up
printf 1 > "$ROOT/a/data/property/service.vltn.bt.activation"  # profile modules on

btvirt -s > "$ROOT/btvirt.log" 2>&1 &
btvirt=$!
for _ in $(seq 50); do [ -S /tmp/bt-server-bredr ] && break; sleep 0.1; done
"$BRIDGE" --link "$ROOT/b/dev/ttyHS0" > "$ROOT/b/bridge.out" 2> "$ROOT/b/bridge.log" &
bridge_b=$!
for _ in $(seq 50); do grep -q ready "$ROOT/b/bridge.out" 2>/dev/null && break; sleep 0.1; done
TWO_PHONES_ROLE=b TWO_PHONES_UART=/dev/ttyHS0 TWO_PHONES_ROOT="$ROOT/b" TWO_PHONES_DONE="$ROOT/a.done" \
  "$TEST" > "$ROOT/b/test.log" 2>&1 &
phone_b=$!
sleep 1
# The emulator gives the first controller, the sink's, this address.
TWO_DAEMONS_PEER=00:AA:01:00:00:42 unshare --net -- "$TWO_DAEMONS_DIR/phone.sh" "$BRIDGE" "$KSTD" \
  "$ROOT/a" "$TEST" a "$TWO_DAEMONS_ADDR_A" > "$ROOT/a/phone.log" 2>&1
status_a=$?
touch "$ROOT/a.done"
wait "$phone_b"
status_b=$?
kill "$bridge_b" "$btvirt" 2>/dev/null
wait 2>/dev/null
[ "$status_a" = 0 ] || fail "phone A failed: $(cat "$ROOT/a/phone.log"; tail -40 "$ROOT/a/kstd.log")"
[ "$status_b" = 0 ] || fail "phone B failed"
grep -h "^phone a: \|DTUN_SIG_AM_AV_EVENT" "$ROOT/a/test.log"
grep -h "^b: [rs]" "$ROOT/b/test.log"

for p in a b; do
  cap=$(ls "$ROOT"/$p/mnt/sdcard/*.cfa 2>/dev/null | head -n1)
  [ -s "$cap" ] || fail "no capture of phone $p"
  two_phones_check_capture "$cap"
  # Discover, capabilities, configuration, open, start and suspend.
  for sig in 1 3 6 7 9; do
    two_phones_count "$cap" "btavdtp.signal_id == $sig"
    [ "$MATCHED" -gt 0 ] || fail "no AVDTP signal $sig in $cap"
  done
  two_phones_count "$cap" "btavdtp.signal_id == 2 || btavdtp.signal_id == 12"
  [ "$MATCHED" -gt 0 ] || fail "no capability exchange in $cap"
  two_phones_count "$cap" "sbc.syncword == 0x9c"
  [ "$MATCHED" -ge 100 ] || fail "only $MATCHED SBC media packets in $cap"
  two_phones_count "$cap" "bta2dp.codec == 0"
  [ "$MATCHED" -gt 0 ] || fail "no SBC media codec in $cap"
done
CAP_A=$(ls "$ROOT"/a/mnt/sdcard/*.cfa) CAP_B=$(ls "$ROOT"/b/mnt/sdcard/*.cfa)

# The headset's PLAY: a pass-through command each way and its answer, and
# the key the daemon's input device recorded.
for cap in "$CAP_A" "$CAP_B"; do
  two_phones_count "$cap" "btavctp.pid == 0x110e && btavrcp.passthrough.operation == 0x44 && btavrcp.ctype == 0"
  [ "$MATCHED" = 2 ] || fail "$MATCHED PLAY commands in $cap"
  two_phones_count "$cap" "btavrcp.passthrough.operation == 0x44 && btavrcp.ctype == 9"
  [ "$MATCHED" = 2 ] || fail "$MATCHED accepted PLAY answers in $cap"
done
python3 - "$ROOT/a/dev/uinput" <<'PY' || fail "the input device's events"
import struct, sys
b = open(sys.argv[1], "rb").read()
ev = [struct.unpack("<qqHHi", b[i:i + 24])[2:] for i in range(0, len(b) - 23, 24)]
print("key events:", [e for e in ev if e[0] == 1])
assert ev == [(1, 200, 1), (0, 0, 0), (1, 200, 0), (0, 0, 0)], ev
PY

sbcinfo "$ROOT/b/sink.sbc" > "$ROOT/sbcinfo.txt" || fail "sbcinfo"
sbcdec -f "$ROOT/sink.au" "$ROOT/b/sink.sbc" || fail "sbcdec"
python3 - "$ROOT/sink.au" <<'PY' || fail "the decoded tone"
import math, struct, sys
b = open(sys.argv[1], "rb").read()
off, _, enc, rate, ch = struct.unpack(">IIIII", b[4:24])
assert enc == 3 and rate == 44100 and ch == 2, (enc, rate, ch)
s = struct.unpack(">%dh" % ((len(b) - off) // 2), b[off:off + (len(b) - off) // 2 * 2])
left = s[0::2]
print("decoded: %.2f s" % (len(left) / rate))
assert len(left) > 3 * rate, "less than 3 s of audio"
# The best 1 kHz sine over each 100 ms window; the rest is noise.
snrs = []
n = rate // 10
for start in range(rate // 2, len(left) - n, n):
    w = left[start:start + n]
    c = sum(x * math.cos(2 * math.pi * 1000 * (start + i) / rate) for i, x in enumerate(w)) * 2 / n
    d = sum(x * math.sin(2 * math.pi * 1000 * (start + i) / rate) for i, x in enumerate(w)) * 2 / n
    sig = (c * c + d * d) / 2
    noise = sum((x - c * math.cos(2 * math.pi * 1000 * (start + i) / rate)
                 - d * math.sin(2 * math.pi * 1000 * (start + i) / rate)) ** 2 for i, x in enumerate(w)) / n
    snrs.append(10 * math.log10(sig / max(noise, 1e-9)) if sig > 0 else -99)
snrs.sort()
median = snrs[len(snrs) // 2]
print("SNR of the decoded 1 kHz tone: median %.1f dB, worst window %.1f dB over %d windows"
      % (median, snrs[0], len(snrs)))
assert median > 30, "SNR too low"
PY
echo PASS
