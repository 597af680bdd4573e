#!/bin/bash
# kstd against btvirt through the controller bridge: the controller is
# powered, reset, its version and address are read, and the capture file
# decodes with tshark and btmon without a malformed packet.
set -uo pipefail
. "$(dirname "$(realpath "$0")")/../scenario_lib.sh"
KSTD=$1 BRIDGE=$2 RUNNER=$3
ROOT=$(mktemp -d /tmp/hci_reset_e2e.XXXXXX)
scenario_at_exit 'rm -rf "$ROOT"'
scenario_report() { echo "--- kstd.log"; tail -40 "$ROOT/kstd.log"; echo "--- bridge.log"; cat "$ROOT/bridge.log"; }

"$RUNNER" "$KSTD" "$BRIDGE" "$ROOT" || fail "kstd exit status $?"
grep -q "rfkill state while running: 1" "$ROOT/rfkill.log" || fail "controller not powered"
[ "$(cat "$ROOT/sys/class/rfkill/rfkill0/state")" = 0 ] || fail "controller left powered"
grep -q "Controller address: 00:AA:01:00:00:42" "$ROOT/kstd.log" || fail "address not read"
grep -q "Controller version: HCI" "$ROOT/kstd.log" || fail "version not read"

CAP=$(ls "$ROOT"/mnt/sdcard/*.cfa 2>/dev/null | head -n1)
[ -n "$CAP" ] || fail "no capture file"
[ "$(stat -c %a "$CAP")" = 600 ] || fail "capture mode $(stat -c %a "$CAP")"
DECODED=$(tshark -r "$CAP" 2> "$ROOT/tshark.err") || fail "tshark cannot read the capture: $(cat "$ROOT/tshark.err")"
echo "$DECODED"
for what in "Sent Reset" "Rcvd Command Complete (Reset)" "Sent Read Local Version Information" \
            "Rcvd Command Complete (Read Local Version Information)" "Sent Read BD ADDR" \
            "Rcvd Command Complete (Read BD ADDR)"; do
  echo "$DECODED" | grep -qF "$what" || fail "capture lacks: $what"
done
MALFORMED=$(tshark -r "$CAP" -Y _ws.malformed 2> "$ROOT/tshark.err") || fail "tshark failed: $(cat "$ROOT/tshark.err")"
[ -z "$MALFORMED" ] || fail "tshark finds malformed packets"
btmon -r "$CAP" > "$ROOT/btmon.txt" 2>&1 && grep -q "^[<>] HCI" "$ROOT/btmon.txt" || fail "btmon cannot read the capture"
grep -q "Address: 00:AA:01:00:00:42" "$ROOT/btmon.txt" || fail "btmon does not show the address"
echo PASS
