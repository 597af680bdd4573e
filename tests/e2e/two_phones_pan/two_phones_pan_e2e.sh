#!/bin/bash
# IP across personal area networking between two phones on one btvirt,
# each in a network namespace of its own with a TAP device bridged to its
# PAN user: phone A (PAN user) pings phone B (network access point). Both
# captures decode with tshark's BNEP dissector and the Ethernet, ARP and
# ICMP frames inside, and with btmon. TWO_PHONES_PAN_A and TWO_PHONES_PAN_B,
# when set, are commands the phones run in place of the ping (TCP across).
#   two_phones_pan_e2e.sh BRIDGE TEST
set -uo pipefail
. "$(dirname "$(realpath "$0")")/../two_phones/two_phones_lib.sh"
two_phones_enter "$@"

scenario_btvirt -s > "$ROOT/btvirt.log" 2>&1 &
btvirt=$!
for _ in $(seq 50); do [ -S /tmp/bt-server-bredr ] && break; sleep 0.1; done
pids=()
for p in b a; do
  "$BRIDGE" --link "$ROOT/$p/dev/ttyHS0" ${TWO_PHONES_BRIDGE_ARGS:-} > "$ROOT/$p/bridge.out" 2> "$ROOT/$p/bridge.log" &
  pids+=($!)
  for _ in $(seq 50); do grep -q ready "$ROOT/$p/bridge.out" 2>/dev/null && break; sleep 0.1; done
done
TWO_PHONES_ROLE=b TWO_PHONES_UART=/dev/ttyHS0 TWO_PHONES_ROOT="$ROOT/b" \
  unshare --net -- "$TEST" > "$ROOT/b/test.log" 2>&1 &
phone_b=$!
two_phones_wait_page_scan "$phone_b"
TWO_PHONES_ROLE=a TWO_PHONES_UART=/dev/ttyHS0 TWO_PHONES_ROOT="$ROOT/a" \
  unshare --net -- "$TEST" > "$ROOT/a/test.log" 2>&1
status_a=$?
touch "$ROOT/done"
wait "$phone_b"
status_b=$?
scenario_stop_btvirt "$btvirt"
kill "${pids[@]}" 2>/dev/null
wait 2>/dev/null
grep -h "^[AB]: \|bytes from" "$ROOT/a/test.log" "$ROOT/b/test.log"
[ "$status_a" = 0 ] || fail "phone A failed"
[ "$status_b" = 0 ] || fail "phone B failed"
# The PAN channel runs on BR/EDR: sizing it looks up no high-speed channel
# block, so nothing logs that it has none.
for p in a b; do
  ! grep -qw "amp_find_llcb_by_cid" "$ROOT/$p/test.log" ||
    fail "phone $p looked its BR/EDR channel up as a high-speed one"
done
for p in a b; do
  cap=$(ls "$ROOT"/$p/mnt/sdcard/*.cfa 2>/dev/null | head -n1)
  [ -n "$cap" ] || fail "no capture of phone $p"
  two_phones_check_capture "$cap"
  two_phones_count "$cap" "btbnep.bnep_type == 0x01 && btbnep.control_type == 0x01"
  [ "$MATCHED" -ge 1 ] || fail "no BNEP setup request in $cap"
  two_phones_count "$cap" "btbnep && arp"
  [ "$MATCHED" -ge 2 ] || fail "no ARP across BNEP in $cap"
  if [ -n "${TWO_PHONES_PAN_A:-}" ]; then
    # The phones ran their own commands in place of the ping.
    two_phones_count "$cap" "btbnep && tcp"
    [ "$MATCHED" -ge 1 ] || fail "no TCP across BNEP in $cap"
    continue
  fi
  two_phones_count "$cap" "btbnep && icmp.type == 8"
  [ "$MATCHED" -ge 5 ] || fail "only $MATCHED echo requests across BNEP in $cap"
  two_phones_count "$cap" "btbnep && icmp.type == 0"
  [ "$MATCHED" -ge 5 ] || fail "only $MATCHED echo replies across BNEP in $cap"
done
echo PASS
