#!/bin/bash
# kstd against btvirt through the controller bridge: the UART speed is
# raised, the default patch file (three Write RAM records) is downloaded and
# launched, the speed is set again, the configured address is written, and
# the device manager finishes bring-up ("device up"). The bridge's log shows
# each vendor command's bytes; the capture decodes without a malformed packet.
set -uo pipefail
. "$(dirname "$(realpath "$0")")/../scenario_lib.sh"
KSTD=$1 BRIDGE=$2 RUNNER=$3
ROOT=$(mktemp -d /tmp/bringup_e2e.XXXXXX)
scenario_at_exit 'rm -rf "$ROOT"'
scenario_report() { echo "--- kstd.log"; grep -E "KST-SERVER" "$ROOT/kstd.log" | tail -40; echo "--- bridge.log"; cat "$ROOT/bridge.log"; }

mkdir -p "$ROOT/system/bin"
printf '\x4c\xfc\x06\x00\x5d\x08\x00\xaa\xbb\x4c\xfc\x05\x02\x5d\x08\x00\xcc\x4c\xfc\x07\x03\x5d\x08\x00\xdd\xee\xff' \
  > "$ROOT/system/bin/patchfile.hcd"

"$RUNNER" "$KSTD" "$BRIDGE" "$ROOT" -hb 921600 || fail "kstd exit status $?"
LOG="$ROOT/kstd.log" BLOG="$ROOT/bridge.log"
grep -q "Downloading patchfile /system/bin/patchfile.hcd" "$LOG" || fail "patch file not chosen"
grep -q "qre_main_patchram_cback: status=0" "$LOG" || fail "patch not launched"
grep -q "Setting local bd addr to 00:AA:01:00:00:42" "$LOG" || fail "address not written"
grep -q "Controller address: 00:AA:01:00:00:42" "$LOG" || fail "written address not read back"
grep -q "device up" "$LOG" || fail "bring-up did not finish"

# The vendor commands in the order the controller got them.
VENDOR=$(grep -o "answered 0x[0-9A-F]*.*" "$BLOG" | grep -v "0xFC27")
echo "$VENDOR"
EXPECT="answered 0xFC18 (UART speed), 6 parameter bytes 921600 bit/s
answered 0xFC2E (patch download mode), 0 parameter bytes
answered 0xFC4C (write RAM), 6 parameter bytes at 0x00085d00, 2 bytes
answered 0xFC4C (write RAM), 5 parameter bytes at 0x00085d02, 1 bytes
answered 0xFC4C (write RAM), 7 parameter bytes at 0x00085d03, 3 bytes
answered 0xFC4E (launch RAM), 4 parameter bytes
answered 0xFC18 (UART speed), 6 parameter bytes 921600 bit/s
answered 0xFC01 (write local address), 6 parameter bytes 00:AA:01:00:00:42"
[ "$(echo "$VENDOR" | head -n 8)" = "$EXPECT" ] || fail "vendor commands differ from: $EXPECT"

CAP=$(ls "$ROOT"/mnt/sdcard/*.cfa 2>/dev/null | head -n1)
[ -n "$CAP" ] || fail "no capture file"
DECODED=$(tshark -r "$CAP" 2> "$ROOT/tshark.err") || fail "tshark cannot read the capture: $(cat "$ROOT/tshark.err")"
for what in "Sent Read Local Name" "Sent Write Class of Device" "Sent Host Buffer Size" \
            "Rcvd Command Complete (Read Local Supported Features)"; do
  echo "$DECODED" | grep -qF "$what" || fail "capture lacks: $what"
done
MALFORMED=$(tshark -r "$CAP" -Y _ws.malformed 2> "$ROOT/tshark.err") || fail "tshark failed: $(cat "$ROOT/tshark.err")"
[ -z "$MALFORMED" ] || fail "tshark finds malformed packets"
echo PASS
