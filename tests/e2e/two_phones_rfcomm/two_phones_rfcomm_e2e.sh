#!/bin/bash
# A serial port between two phones: btvirt and, for each phone, a bridge
# and the stack of two_phones_rfcomm_test on it. Phone B serves an RFCOMM
# channel; phone A connects, sets line settings and modem signals, both
# send a patterned block (TWO_PHONES_RFCOMM_BYTES, 1 MiB by default) while B
# turns its receive flow off and on, and A closes. Both captures must
# decode with tshark and btmon, without a malformed packet.
#   two_phones_rfcomm_e2e.sh BRIDGE TEST
set -uo pipefail
if [ "${1:-}" != --inner ]; then
  bridge=$(realpath "$1") test=$(realpath "$2")
  ROOT=$(mktemp -d /tmp/two_phones_rfcomm.XXXXXX)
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
TWO_PHONES_ROLE=b TWO_PHONES_UART=/dev/ttyHS0 TWO_PHONES_ROOT="$ROOT/b" \
  TWO_PHONES_DONE="$ROOT/done" "$TEST" > "$ROOT/b/test.log" 2>&1 &
PHONE_B=$!
sleep 1  # B's bring-up, scan settings and server channel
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
grep -h "^[AB]: " "$ROOT/a/test.log" "$ROOT/b/test.log"

for p in a b; do
  cap=$(ls "$ROOT"/$p/mnt/sdcard/*.cfa 2>/dev/null | head -n1)
  [ -s "$cap" ] || fail "no capture of phone $p"
  [ -z "$(tshark -r "$cap" -Y _ws.malformed 2>/dev/null)" ] || fail "tshark: malformed in $cap"
  btmon -r "$cap" > "$cap.btmon" 2>&1 || fail "btmon cannot read $cap"
  tshark -r "$cap" -Y btrfcomm 2>/dev/null > "$cap.rfcomm.txt"
done
A=$(ls "$ROOT"/a/mnt/sdcard/*.cfa.rfcomm.txt) B=$(ls "$ROOT"/b/mnt/sdcard/*.cfa.rfcomm.txt)
for what in SABM UA UIH; do
  grep -q "$what" "$A" || fail "phone A's capture has no RFCOMM $what"
  grep -q "$what" "$B" || fail "phone B's capture has no RFCOMM $what"
done
grep -q "DISC Channel=3" "$A" && grep -q "DISC Channel=0" "$A" || fail "phone A did not close channel and multiplexer"
grep -q "UA Channel=0" "$B" || fail "phone B did not accept the multiplexer close"
tshark -r "$(ls "$ROOT"/a/mnt/sdcard/*.cfa)" -Y btl2cap 2>/dev/null | grep -q "Disconnection Response.*RFCOMM" || fail "the L2CAP channel was not closed"
echo PASS
