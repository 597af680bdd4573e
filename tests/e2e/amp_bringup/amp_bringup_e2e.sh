#!/bin/bash
# kstd with the WLAN driver's AMP controller (tools/amp-driver) beside the
# BR/EDR controller: the transport opens, the device manager resets the AMP
# controller and reads it over the set-variable requests in order, and the
# channel manager takes the controller; losing the driver is reported
# without ending the daemon.
#   amp_bringup_e2e.sh KSTD BRIDGE RUNNER DRIVER
set -uo pipefail
. "$(dirname "$(realpath "$0")")/../scenario_lib.sh"
if [ -n "${AMP_E2E_AS_HOOK:-}" ]; then
  ROOT=$1 PID=$2
  for _ in $(seq 100); do
    grep -q "cmd 0x1409" "$ROOT/driver.out" && break
    sleep 0.05
  done
  grep -q "cmd 0x1409" "$ROOT/driver.out" || { echo "FAIL: the AMP controller was not read"; exit 1; }
  scenario_wait_logged "$ROOT/kstd.log" "new AMP controller is detected" 1 || exit 1
  # The driver goes away: the daemon stays.
  kill "$(cat "$ROOT/driver.pid")"
  scenario_wait_logged "$ROOT/kstd.log" "AMP controller with LC_ID 0x01 is removed" 1 || exit 1
  kill -0 "$PID" || { echo "FAIL: kstd ended with the driver"; exit 1; }
  exit 0
fi

KSTD=$1 BRIDGE=$2 RUNNER=$3 DRIVER=$4
ROOT=$(mktemp -d /tmp/amp_bringup_e2e.XXXXXX)
scenario_at_exit 'kill "$(cat "$ROOT/driver.pid" 2>/dev/null)" 2>/dev/null; rm -rf "$ROOT"'
scenario_report() { echo "--- driver"; cat "$ROOT/driver.out"; echo "--- kstd.log"; grep -vE "^[DV]/GKI" "$ROOT/kstd.log" | grep -iE "amp|uamp" | tail -40; }

mkdir -p "$ROOT/data/property"
for t in TRC_BTAPP TRC_AMP TRC_BTM; do printf 4 > "$ROOT/data/property/service.vltn.bt.$t"; done
"$DRIVER" "$ROOT" > "$ROOT/driver.out" 2>&1 &
echo $! > "$ROOT/driver.pid"
for _ in $(seq 50); do grep -q ready "$ROOT/driver.out" && break; sleep 0.1; done
grep -q ready "$ROOT/driver.out" || fail "driver not ready"
AMP_E2E_AS_HOOK=1 KSTD_ON_BTVIRT_HOOK="$(realpath "$0")" "$RUNNER" "$KSTD" "$BRIDGE" "$ROOT"
STATUS=$?
[ "$STATUS" = 0 ] || fail "runner or scenario failed ($STATUS)"

grep -q "uamp port opened" "$ROOT/kstd.log" || fail "the AMP port was not opened"
grep -q "AMP available." "$ROOT/kstd.log" || fail "start-up did not find AMP"
CMDS=$(grep -oE "cmd 0x[0-9A-F]{4}" "$ROOT/driver.out" | head -6 | cut -d' ' -f2 | tr '\n' ' ')
echo "AMP controller commands: $CMDS"
[ "$CMDS" = "0x0C03 0x0C63 0x100A 0x0C67 0x0C61 0x1409 " ] || fail "bring-up commands out of order"
grep -q "new AMP controller is detected. Its Type is 0x01" "$ROOT/kstd.log" ||
  fail "the channel manager did not take the controller"
grep -q "lost contact with amp driver" "$ROOT/kstd.log" || fail "the driver's loss was not seen"
grep -q "AMP controller with LC_ID 0x01 is removed" "$ROOT/kstd.log" ||
  fail "the lost controller was not removed"
# The capture holds the AMP controller's commands as tshark and btmon decode
# them, with no malformed packet.
CAP=$(ls "$ROOT"/mnt/sdcard/*.cfa 2>/dev/null | head -n1)
[ -n "$CAP" ] || fail "no capture"
n=$(tshark -r "$CAP" -Y "bthci_cmd.opcode == 0x1409" -T fields -e frame.number) ||
  fail "tshark cannot read $CAP"
[ -n "$n" ] || fail "the capture lacks Read Local AMP Info"
bad=$(tshark -r "$CAP" -Y "_ws.malformed" -T fields -e frame.number) || fail "tshark cannot read $CAP"
[ -z "$bad" ] || fail "malformed frames in the capture: $bad"
btmon -r "$CAP" > "$ROOT/capture.btmon" 2>&1 || fail "btmon cannot read $CAP"
grep -q "Read Local AMP Info" "$ROOT/capture.btmon" || fail "btmon does not show Read Local AMP Info"
echo PASS
