# The scenarios where phone B is a real daemon driven by its framework
# client (role b of the scenario's program) and phone A is the program's
# own stack (role a). B comes first on the air, so btvirt gives A the
# second controller's address. Sourced after two_daemons_lib.sh and
# two_daemons_enter; the script may fill $ROOT/b first.
#   stack_peer_run    runs both phones to their end
TWO_DAEMONS_SECOND=00:AA:01:01:00:42

stack_peer_run() {
  B=$ROOT/b
  mkdir -p "$B/data/property"
  printf 1 > "$B/data/property/service.vltn.bt.activation"
  scenario_btvirt -s > "$ROOT/btvirt.log" 2>&1 &
  local btvirt=$! phone_b bridge_a status_a status_b
  for _ in $(seq 50); do [ -S /tmp/bt-server-bredr ] && break; sleep 0.1; done
  TWO_DAEMONS_PEER=$TWO_DAEMONS_SECOND unshare --net -- "$TWO_DAEMONS_DIR/phone.sh" "$BRIDGE" \
    "$TWO_DAEMONS_KSTD" "$B" "$CLIENT" b "$TWO_DAEMONS_ADDR_B" > "$B/phone.log" 2>&1 &
  phone_b=$!
  for _ in $(seq 300); do grep -q "device up" "$B/kstd.log" 2>/dev/null && break; sleep 0.1; done
  grep -q "device up" "$B/kstd.log" 2>/dev/null || fail "phone B's daemon never came up"
  "$BRIDGE" --link "$ROOT/a/dev/ttyHS0" > "$ROOT/a/bridge.out" 2> "$ROOT/a/bridge.log" &
  bridge_a=$!
  for _ in $(seq 50); do grep -q ready "$ROOT/a/bridge.out" 2>/dev/null && break; sleep 0.1; done
  TWO_PHONES_ROLE=a TWO_PHONES_UART=/dev/ttyHS0 TWO_PHONES_ROOT="$ROOT/a" "$CLIENT" \
    > "$ROOT/a/test.log" 2>&1
  status_a=$?
  touch "$ROOT/a.done"
  wait "$phone_b"
  status_b=$?
  scenario_stop_btvirt "$btvirt"
  kill "$bridge_a" 2>/dev/null
  wait 2>/dev/null
  [ "$status_a" = 0 ] || fail "phone A failed"
  [ "$status_b" = 0 ] || fail "phone B failed: $(cat "$B/phone.log"; tail -30 "$B/kstd.log")"
  grep -h "^[AB]: " "$ROOT/a/test.log" "$B/test.log"
  for p in a b; do
    local cap
    cap=$(ls "$ROOT"/$p/mnt/sdcard/*.cfa 2>/dev/null | head -n1)
    [ -n "$cap" ] || fail "no capture of phone $p"
    two_phones_check_capture "$cap"
  done
  CAP_A=$(ls "$ROOT"/a/mnt/sdcard/*.cfa) CAP_B=$(ls "$ROOT"/b/mnt/sdcard/*.cfa)
}
