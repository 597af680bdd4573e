#!/bin/bash
# One daemon on btvirt with the bridge's FM chip model: kst-client switches
# the transmitter on at 90.1 MHz, finds its three quietest channels beside
# the scripted band's stations, sends the test chirp and hears of the audio
# it detects, and switches it off; the transmitter's register commands and
# interrupts in the capture decode with tshark and btmon.
#   fm_tx_e2e.sh BRIDGE KST-CLIENT   (FM_RADIO_KSTD names the daemon)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/../scenario_lib.sh"
DIR=$(dirname "$(realpath "$0")")
if [ "${1:-}" != --inner ]; then
  bridge=$(realpath "$1") client=$(realpath "$2")
  root=$(mktemp -d "${TMPDIR:-/tmp}/fm_tx.XXXXXX")
  [ -n "${FM_RADIO_KEEP:-}" ] || scenario_at_exit "rm -rf '$root'"
  ISOLATE_KEEP="$root:$(dirname "$bridge"):$(dirname "$client"):$(dirname "$FM_RADIO_KSTD")" \
    "$DIR/../../../tools/isolate" "$0" --inner "$bridge" "$client" "$root"
  exit $?
fi
BRIDGE=$2 CLIENT=$3 ROOT=$4
scenario_report() {
  tail -30 "$ROOT/p/test.log" "$ROOT/p/bridge.log" 2>/dev/null
  grep -i "fm" "$ROOT/p/kstd.log" | tail -20
}
mkdir -p "$ROOT/p"
# 88.1 MHz, the first channel of the transmitter's band, is taken.
cat > "$ROOT/band.txt" <<'BAND'
8810|40|C201|10|KST FM 1|Morning news
9050|62
10170|55
BAND
cat > "$ROOT/client.sh" <<CLIENT
#!/bin/bash
exec "$CLIENT" register FMTX fmtx-on 9010 fmtx-best 3 fmtx-chirp fmtx-off
CLIENT
chmod +x "$ROOT/client.sh"

scenario_btvirt -s > "$ROOT/btvirt.log" 2>&1 &
btvirt=$!
for _ in $(seq 50); do [ -S /tmp/bt-server-bredr ] && break; sleep 0.1; done
CTRL_BRIDGE_FM_BAND="$ROOT/band.txt" unshare --net -- "$DIR/../two_daemons/phone.sh" "$BRIDGE" \
  "$FM_RADIO_KSTD" "$ROOT/p" "$ROOT/client.sh" p 00:AA:01:00:00:F2 > "$ROOT/phone.log" 2>&1
status=$?
scenario_stop_btvirt "$btvirt"
wait 2>/dev/null
cat "$ROOT/p/test.log"
[ "$status" = 0 ] || fail "the phone failed: $(cat "$ROOT/phone.log")"
grep -q "fmtx on: 0, 90.10 MHz" "$ROOT/p/test.log" || fail "the transmitter did not tune 90.1 MHz"
grep -q "FM TX tuned to 9010" "$ROOT/p/bridge.log" || fail "the chip was not tuned to 90.1 MHz"
grep -q "fmtx best channels: 0, 3 channels" "$ROOT/p/test.log" || fail "no three best channels"
# The quietest channels after the taken first one, in band order.
for f in 88.30 88.50 88.70; do
  grep -q "  $f MHz  RSSI -110 dBm" "$ROOT/p/test.log" || fail "$f MHz is not among the best"
done
grep -q " 88.10 MHz" "$ROOT/p/test.log" && fail "the taken 88.1 MHz was offered"
grep -q "fmtx chirp: 0, audio status 1" "$ROOT/p/test.log" || fail "no chirp or no audio detected"
grep -q "FM TX chirp 0x06" "$ROOT/p/bridge.log" || fail "the chip got no chirp with parameters"
grep -q "fmtx off: 0" "$ROOT/p/test.log" || fail "the transmitter did not switch off"

cap=$(ls "$ROOT"/p/mnt/sdcard/*.cfa 2>/dev/null | head -n1)
[ -s "$cap" ] || fail "no capture"
bad=$(tshark -r "$cap" -Y _ws.malformed) || fail "tshark cannot read $cap"
[ -z "$bad" ] || fail "tshark: malformed in $cap: $bad"
count() {
  tshark -r "$cap" -Y "$1" -T fields -e frame.number | wc -l
}
n=$(count "bthci_cmd.opcode == 0xfc82") || fail "tshark cannot read $cap"
echo "FM transmitter register commands in the capture: $n"
[ "$n" -gt 30 ] || fail "too few FM transmitter register commands in the capture"
# Every command is completed by the controller, and its interrupts arrive
# as vendor events.
done=$(count "bthci_evt.code == 0x0e && bthci_evt.opcode == 0xfc82") || fail "tshark failed"
[ "$done" = "$n" ] || fail "$done of $n transmitter commands completed"
irq=$(count "bthci_evt.code == 0xff") || fail "tshark failed"
[ "$irq" -ge 3 ] || fail "only $irq vendor events (tuning, scan, audio detection)"
btmon -r "$cap" > "$cap.btmon" 2>&1 || fail "btmon cannot read $cap"
grep -q "Vendor" "$cap.btmon" || fail "btmon shows no vendor command"
grep -q "0x3f|0x0082" "$cap.btmon" || fail "btmon shows no transmitter register command"
echo PASS
