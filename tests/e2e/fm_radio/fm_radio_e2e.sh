#!/bin/bash
# One daemon on btvirt with the bridge's FM chip model and a scripted band:
# kst-client switches the receiver on, scans the band and reads each
# station's programme service name from its RDS; the FM register commands
# in the capture decode with tshark and btmon.
#   fm_radio_e2e.sh BRIDGE KST-CLIENT   (FM_RADIO_KSTD names the daemon)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/../scenario_lib.sh"
DIR=$(dirname "$(realpath "$0")")
if [ "${1:-}" != --inner ]; then
  bridge=$(realpath "$1") client=$(realpath "$2")
  root=$(mktemp -d "${TMPDIR:-/tmp}/fm_radio.XXXXXX")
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
cat > "$ROOT/band.txt" <<'BAND'
# frequency (10 kHz)|RSSI|PI|PTY|PS|radiotext|AF list
8810|40|C201|10|KST FM 1|Morning news|9050,10170
9050|62
10170|55|C202|1|NEWS 24 |Headlines at noon
BAND
cat > "$ROOT/client.sh" <<CLIENT
#!/bin/bash
exec "$CLIENT" register FM fm-scan
CLIENT
chmod +x "$ROOT/client.sh"

scenario_btvirt -s > "$ROOT/btvirt.log" 2>&1 &
btvirt=$!
for _ in $(seq 50); do [ -S /tmp/bt-server-bredr ] && break; sleep 0.1; done
CTRL_BRIDGE_FM_BAND="$ROOT/band.txt" unshare --net -- "$DIR/../two_daemons/phone.sh" "$BRIDGE" \
  "$FM_RADIO_KSTD" "$ROOT/p" "$ROOT/client.sh" p 00:AA:01:00:00:F1 > "$ROOT/phone.log" 2>&1
status=$?
scenario_stop_btvirt "$btvirt"
wait 2>/dev/null
cat "$ROOT/p/test.log"
[ "$status" = 0 ] || fail "the phone failed: $(cat "$ROOT/phone.log")"
grep -q "fm scan: 0, 3 stations" "$ROOT/p/test.log" || fail "scan did not find the band's 3 stations"
grep -q '88.10 MHz  RSSI -40 dBm  PS "KST FM 1"' "$ROOT/p/test.log" || fail "no PS of 88.10 MHz"
grep -q '90.50 MHz  RSSI -62 dBm  PS ""' "$ROOT/p/test.log" || fail "90.50 MHz has no RDS"
grep -q '101.70 MHz  RSSI -55 dBm  PS "NEWS 24 "' "$ROOT/p/test.log" || fail "no PS of 101.70 MHz"

cap=$(ls "$ROOT"/p/mnt/sdcard/*.cfa 2>/dev/null | head -n1)
[ -s "$cap" ] || fail "no capture"
bad=$(tshark -r "$cap" -Y _ws.malformed) || fail "tshark cannot read $cap"
[ -z "$bad" ] || fail "tshark: malformed in $cap: $bad"
n=$(tshark -r "$cap" -Y "bthci_cmd.opcode == 0xfc15" -T fields -e frame.number | wc -l) ||
  fail "tshark cannot read $cap"
echo "FM register commands in the capture: $n"
[ "$n" -gt 20 ] || fail "too few FM register commands in the capture"
btmon -r "$cap" > "$cap.btmon" 2>&1 || fail "btmon cannot read $cap"
grep -q "Vendor" "$cap.btmon" || fail "btmon shows no vendor command"
echo PASS
