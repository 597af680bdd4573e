#!/bin/bash
# Two phones in one room: btvirt and, for each phone, a bridge and the
# stack of two_phones_test on it. Phone B is discoverable and connectable;
# phone A finds it by inquiry (with RSSI and class, filtered to B's address
# by its setting), reads its name, brings
# an ACL link up (packet types, policy, supervision timeout), asks for a
# role switch and sniff (the emulator refuses both as unknown commands) and
# disconnects. Both captures must decode with tshark and btmon, without a
# malformed packet.
#   two_phones_e2e.sh BRIDGE TEST
set -uo pipefail
if [ "${1:-}" != --inner ]; then
  bridge=$(realpath "$1") test=$(realpath "$2")
  ROOT=$(mktemp -d /tmp/two_phones.XXXXXX)
  [ -n "${TWO_PHONES_KEEP:-}" ] || trap 'rm -rf "$ROOT"' EXIT
  ISOLATE_KEEP="$ROOT:$(dirname "$bridge"):$(dirname "$test")" \
    "$(dirname "$(realpath "$0")")/../../../tools/isolate" "$0" --inner "$bridge" "$test" "$ROOT"
  exit $?
fi
BRIDGE=$2 TEST=$3 ROOT=$4
fail() {
  echo "FAIL: $*"
  for p in a b; do echo "--- phone $p"; grep -v "^gki_\|^$" "$ROOT/$p/test.log" | tail -25; done
  exit 1
}

btvirt -s > "$ROOT/btvirt.log" 2>&1 &
BTVIRT=$!
for _ in $(seq 50); do [ -S /tmp/bt-server-bredr ] && break; sleep 0.1; done
PIDS=()
for p in b a; do
  mkdir -p "$ROOT/$p/dev" "$ROOT/$p/mnt/sdcard" "$ROOT/$p/data/property"
  "$BRIDGE" --link "$ROOT/$p/dev/ttyHS0" > "$ROOT/$p/bridge.out" 2> "$ROOT/$p/bridge.log" &
  PIDS+=($!)
  for _ in $(seq 50); do grep -q ready "$ROOT/$p/bridge.out" 2>/dev/null && break; sleep 0.1; done
done
printf '00:aa:01:00:00:42' > "$ROOT/a/data/property/service.vltn.bt.INQ_FILTER_BDA"
TWO_PHONES_ROLE=b TWO_PHONES_UART=/dev/ttyHS0 TWO_PHONES_ROOT="$ROOT/b" \
  TWO_PHONES_DONE="$ROOT/done" "$TEST" > "$ROOT/b/test.log" 2>&1 &
PHONE_B=$!
sleep 1  # B's bring-up and scan settings
TWO_PHONES_ROLE=a TWO_PHONES_UART=/dev/ttyHS0 TWO_PHONES_ROOT="$ROOT/a" "$TEST" \
  > "$ROOT/a/test.log" 2>&1
STATUS_A=$?
touch "$ROOT/done"
wait "$PHONE_B"
STATUS_B=$?
kill "${PIDS[@]}" "$BTVIRT" 2>/dev/null
wait 2>/dev/null
[ "$STATUS_A" = 0 ] || fail "phone A failed"
[ "$STATUS_B" = 0 ] || fail "phone B failed"
grep -E "inquiry filtered|found phone B|phone B's name|ACL up|role switch|sniff:|ACL down" "$ROOT/a/test.log"

for p in a b; do
  cap=$(ls "$ROOT"/$p/mnt/sdcard/*.cfa 2>/dev/null | head -n1)
  [ -s "$cap" ] || fail "no capture of phone $p"
  [ -z "$(tshark -r "$cap" -Y _ws.malformed 2>/dev/null)" ] || fail "tshark: malformed in $cap"
  btmon -r "$cap" > "$cap.btmon" 2>&1 || fail "btmon cannot read $cap"
  tshark -r "$cap" 2>/dev/null > "$cap.txt"
done
A=$(ls "$ROOT"/a/mnt/sdcard/*.cfa.txt) B=$(ls "$ROOT"/b/mnt/sdcard/*.cfa.txt)
grep -q "inquiry filtered to 00:AA:01:00:00:42" "$ROOT/a/test.log" || fail "filter not applied"
for what in "Sent Set Event Filter" "Sent Inquiry" "Inquiry Result" "Sent Inquiry Cancel" "Sent Remote Name Request" \
            "Rcvd Remote Name Request Complete" "Rcvd Connect Complete" \
            "Sent Change Connection Packet Type" "Sent Write Link Policy Settings" \
            "Sent Write Link Supervision Timeout" "Sent Switch Role" "Sent Sniff Mode" \
            "Rcvd Disconnect Complete"; do
  grep -qF "$what" "$A" || fail "phone A's capture lacks: $what"
done
grep -q "Remote Name Req Complete\|Remote Name Request Complete" "$(ls "$ROOT"/a/mnt/sdcard/*.btmon)" ||
  fail "btmon does not show the name completion"
grep -qF "Sent Write Scan Enable" "$B" || fail "phone B never enabled scans"
echo PASS
