#!/bin/bash
# An A2DP stream from a real daemon to a sink: phone A is kstd on its bridge,
# driven by its framework client (open through tunnel method 24, start and
# suspend through 26, tones of 1 kHz left and 1.5 kHz right written into
# the PCM socket at real-time pace in 1001-byte pieces, with three pauses
# after counts that end inside a sample frame); phone B is the sink stack of
# the same program on its own bridge.
# B's headset buttons send PLAY over AVRCP, which A's input device records.
# Both captures decode with tshark (btavdtp, bta2dp, sbc, btavctp, btavrcp)
# and btmon; the
# media packets' RTP sequence numbers and time stamps run on without a gap,
# and the SBC that B received decodes with sbcdec back into both tones, at a
# minimum SNR in every PCM buffer of the pump, each at the phase of the PCM
# that follows the buffer before it, or of the PCM from a point where the
# writer paused or, on a loaded machine, was late (it records those points).
# Whatever the writer's timing, a buffer that the pump loses, cuts, swaps or
# shifts fails the check.
#   two_daemons_av_e2e.sh BRIDGE TEST   (TWO_DAEMONS_KSTD: the daemon)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/two_daemons_lib.sh"
two_phones_enter "$@"
KSTD=$TWO_DAEMONS_KSTD
: > "$ROOT/a/dev/uinput"  # the input stand-in: the AVRCP target comes up
two_daemons_activate a  # profile modules on

scenario_btvirt -s > "$ROOT/btvirt.log" 2>&1 &
btvirt=$!
for _ in $(seq 50); do [ -S /tmp/bt-server-bredr ] && break; sleep 0.1; done
"$BRIDGE" --link "$ROOT/b/dev/ttyHS0" > "$ROOT/b/bridge.out" 2> "$ROOT/b/bridge.log" &
bridge_b=$!
for _ in $(seq 50); do grep -q ready "$ROOT/b/bridge.out" 2>/dev/null && break; sleep 0.1; done
TWO_PHONES_ROLE=b TWO_PHONES_UART=/dev/ttyHS0 TWO_PHONES_ROOT="$ROOT/b" TWO_PHONES_DONE="$ROOT/a.done" \
  "$TEST" > "$ROOT/b/test.log" 2>&1 &
phone_b=$!
two_phones_wait_page_scan "$phone_b"
# The emulator gives the first controller, the sink's, this address.
TWO_DAEMONS_PEER=00:AA:01:00:00:42 unshare --net -- "$TWO_DAEMONS_DIR/phone.sh" "$BRIDGE" "$KSTD" \
  "$ROOT/a" "$TEST" a "$TWO_DAEMONS_ADDR_A" > "$ROOT/a/phone.log" 2>&1
status_a=$?
touch "$ROOT/a.done"
wait "$phone_b"
status_b=$?
scenario_stop_btvirt "$btvirt"
kill "$bridge_b" 2>/dev/null
wait 2>/dev/null
[ "$status_a" = 0 ] || fail "phone A failed: $(cat "$ROOT/a/phone.log"; tail -40 "$ROOT/a/kstd.log")"
[ "$status_b" = 0 ] || fail "phone B failed"
# The framework's suspend (method 26) is the stream's only one: the pump
# never finds its PCM connection closed under it and suspends again.
[ -r "$ROOT/a/kstd.log" ] || fail "no log of phone A's daemon"
! grep -Eqx '[A-Z]/KST_AV_CODEC:\([0-9]+\): A2dp socket closed( \(err [0-9]+\))?, SUSPEND remote device' \
  "$ROOT/a/kstd.log" || fail "the pump suspended the stream again after the framework's suspend"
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
  two_phones_count "$cap" "btavdtp.signal_id == 9 && btavdtp.message_type == 0"
  [ "$MATCHED" = 1 ] || fail "$MATCHED AVDTP suspend commands in $cap"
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
[ -s "$ROOT/a/pcm_writer.txt" ] || fail "no record of the PCM writer's pauses"
tshark -r "$CAP_B" -Y rtp -T fields -e frame.time_relative -e rtp.seq -e rtp.timestamp \
  -e sbc.number_of_frames > "$ROOT/rtp.txt" 2> "$ROOT/tshark.err" || fail "tshark: $(cat "$ROOT/tshark.err")"
python3 - "$ROOT/sink.au" "$ROOT/rtp.txt" "$ROOT/a/pcm_writer.txt" <<'PY' || fail "the decoded tones"
import math, struct, sys
b = open(sys.argv[1], "rb").read()
off, _, enc, rate, ch = struct.unpack(">IIIII", b[4:24])
assert enc == 3 and rate == 44100 and ch == 2, (enc, rate, ch)
s = struct.unpack(">%dh" % ((len(b) - off) // 2), b[off:off + (len(b) - off) // 2 * 2])
chans = {"left": (s[0::2], 1000), "right": (s[1::2], 1500)}
n = len(s) // 2
print("decoded: %.2f s" % (n / rate))
assert n > 3 * rate, "less than 3 s of audio"

# Media packets as the sink got them: sequence numbers and time stamps
# run on without a gap, and the sink's file holds every packet's frames.
pk = [l.split("\t") for l in open(sys.argv[2]).read().split("\n") if l.strip()]
seq = [int(p[1]) for p in pk]
ts = [int(p[2]) for p in pk]
fr = [int(p[3]) for p in pk]
assert len(pk) > 100, "%d media packets" % len(pk)
spf = (ts[1] - ts[0]) // fr[0]
for i in range(1, len(pk)):
    assert seq[i] == (seq[i - 1] + 1) % 65536, "RTP sequence %d after %d" % (seq[i], seq[i - 1])
    assert ts[i] - ts[i - 1] == fr[i - 1] * spf, "RTP time stamp %d after %d" % (ts[i], ts[i - 1])
assert ts[-1] - ts[0] + fr[-1] * spf == n, "%d samples decoded" % n

# The decoded audio is the pump's full PCM buffers one after another: each
# is the PCM that follows the one before it, or, after buffers the pump
# dropped short, the PCM from a point where the writer paused or was late
# (sent nothing for a while with little lead left). Each buffer, past the
# codec's delay, holds the best sine of its channel's tone at the phase
# its place in the PCM gives; the rest is noise. Buffers lost, cut short,
# swapped or shifted inside the stream break that.
B = 2560  # sample frames of a PCM buffer (10240 bytes)
assert n % B == 0, "%d samples decoded, not whole PCM buffers" % n
pauses, points, written = [], [], 0
for l in open(sys.argv[3]):
    kind, at = l.split()
    if kind == "written":
        written = int(at) // 4
    else:
        (pauses if kind == "pause" else points).append(int(at) // 4)
resumes = sorted(set(pauses + points))
skip = 400  # the codec's delay and the filters' overlap with the buffer before
fit = {}
worst = {c: 99.0 for c in chans}
for j in range(n // B):
    for name, (x, hz) in chans.items():
        lo, hi = j * B + skip, (j + 1) * B
        om = [2 * math.pi * hz * i / rate for i in range(lo, hi)]
        seg = x[lo:hi]
        a = sum(v * math.sin(o) for v, o in zip(seg, om)) * 2 / len(seg)
        c = sum(v * math.cos(o) for v, o in zip(seg, om)) * 2 / len(seg)
        sig = (a * a + c * c) / 2
        noise = sum((v - a * math.sin(o) - c * math.cos(o)) ** 2 for v, o in zip(seg, om)) / len(seg)
        snr = 10 * math.log10(sig / max(noise, 1e-9)) if sig > 0 else -99
        fit[j, name] = (snr, math.atan2(c, a))
        worst[name] = min(worst[name], snr)
        assert snr > 30, "%s: SNR %.1f dB in the buffer at %.3f s" % (name, snr, j * B / rate)


def miss(j, at):
    # Degrees by which buffer j's phases miss those of PCM from `at` on.
    d = at - j * B
    return max(abs((fit[j, c][1] - fit[0, c][1] - 2 * math.pi * hz * d / rate + math.pi) %
                   (2 * math.pi) - math.pi) for c, (_, hz) in chans.items()) * 180 / math.pi


src = [0]  # where in the PCM each decoded buffer starts
gaps = worst_miss = 0
for j in range(1, n // B):
    end = src[-1] + B
    # The points the pump may have resumed from after short buffers, each
    # shorter than a buffer: the writer's first point after the last
    # buffer's end, or the next after one it may have dropped up to.
    reach = []
    for r in resumes:
        if r > end and r - (reach[-1] if reach else end) < B:
            reach.append(r)
        elif r > end:
            break
    at = min(reach + [end], key=lambda r: miss(j, r))
    assert miss(j, at) < 1, ("the buffer at %.3f s is not the PCM that follows the one before it "
                             "(%.1f degrees off), nor PCM from a point where the writer was late: "
                             "audio lost, cut, reordered or shifted" % (j * B / rate, miss(j, end)))
    worst_miss = max(worst_miss, miss(j, at))
    gaps += at != end
    src.append(at)
assert src[-1] + B <= written, "more audio decoded than written"
for p in pauses:
    assert p in src, "the pump never ran dry at the pause after %.3f s of PCM" % (p / rate)
print("%d buffers of PCM, %d gaps after short buffers (%d pauses, %d points where the writer was "
      "late); worst SNR left %.1f dB, right %.1f dB; phase off by %.2f degrees at most" %
      (n // B, gaps, len(pauses), len(set(points) - set(pauses)), worst["left"], worst["right"],
       worst_miss))
PY
echo PASS
