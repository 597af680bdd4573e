# The room of a two-daemon scenario, sourced by its script: btvirt and two
# phones, each a real kstd on its own bridge, in its own scratch root and
# network namespace (so each has its own framework sockets), driven by the
# scenario's framework client. The room is the two-phone one:
# two_daemons_enter "$@" re-runs the script inside tools/isolate and makes
# $ROOT/a and $ROOT/b; the script may write phone settings there, then
# calls two_daemons_run.
#   SCENARIO.sh BRIDGE CLIENT    (TWO_DAEMONS_KSTD names the daemon)
# CLIENT runs in each phone's namespace once its daemon is up, with
# TWO_DAEMONS_ROLE (a or b), TWO_DAEMONS_ROOT, TWO_DAEMONS_ADDR and
# TWO_DAEMONS_PEER (the other phone's address); it may wait for
# $ROOT/<role>.ready files the other phone's client writes.
. "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../two_phones/two_phones_lib.sh"
TWO_DAEMONS_DIR=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
TWO_DAEMONS_ADDR_A=00:AA:01:00:00:A1
TWO_DAEMONS_ADDR_B=00:AA:01:00:00:B2

two_daemons_enter() {
  two_phones_enter "$@"
  CLIENT=$TEST
}

# The framework has switched Bluetooth on in each phone named: its profile
# modules start.
#   two_daemons_activate a [b]
two_daemons_activate() {
  local p
  for p; do
    mkdir -p "$ROOT/$p/data/property"
    printf 1 > "$ROOT/$p/data/property/service.vltn.bt.activation"
  done
}

# Runs both phones to their end; fails unless both clients pass and both
# daemons exit 0 on SIGTERM, then checks that both captures decode with
# tshark and btmon without a malformed packet (two_phones_check_capture). CAP_A
# and CAP_B name them.
two_daemons_run() {
  scenario_btvirt -s > "$ROOT/btvirt.log" 2>&1 &
  local btvirt=$! pids=() p status=0
  for _ in $(seq 50); do [ -S /tmp/bt-server-bredr ] && break; sleep 0.1; done
  for p in b a; do
    local addr=$TWO_DAEMONS_ADDR_A peer=$TWO_DAEMONS_ADDR_B
    [ $p = b ] && addr=$TWO_DAEMONS_ADDR_B peer=$TWO_DAEMONS_ADDR_A
    TWO_DAEMONS_PEER=$peer unshare --net -- "$TWO_DAEMONS_DIR/phone.sh" "$BRIDGE" \
      "$TWO_DAEMONS_KSTD" "$ROOT/$p" "$CLIENT" $p "$addr" > "$ROOT/$p/phone.log" 2>&1 &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || status=1; done
  scenario_stop_btvirt "$btvirt"
  wait 2>/dev/null
  [ "$status" = 0 ] || fail "a phone failed: $(cat "$ROOT"/a/phone.log "$ROOT"/b/phone.log)"
  for p in a b; do
    local cap
    cap=$(ls "$ROOT"/$p/mnt/sdcard/*.cfa 2>/dev/null | head -n1)
    [ -s "$cap" ] || fail "no capture of phone $p"
    two_phones_check_capture "$cap"
  done
  CAP_A=$(ls "$ROOT"/a/mnt/sdcard/*.cfa) CAP_B=$(ls "$ROOT"/b/mnt/sdcard/*.cfa)
}

# Phone A a real kstd with its framework client, phone B the test program's
# own stack (its PhoneB tests) on a bridge of its own; B starts first, so
# that it waits for A. Sets status_a and status_b.
two_daemons_run_with_stack() {
  scenario_btvirt -s > "$ROOT/btvirt.log" 2>&1 &
  local btvirt=$!
  for _ in $(seq 50); do [ -S /tmp/bt-server-bredr ] && break; sleep 0.1; done
  "$BRIDGE" --link "$ROOT/b/dev/ttyHS0" > "$ROOT/b/bridge.out" 2> "$ROOT/b/bridge.log" &
  local bridge_b=$!
  for _ in $(seq 50); do grep -q ready "$ROOT/b/bridge.out" 2>/dev/null && break; sleep 0.1; done
  TWO_PHONES_ROLE=b TWO_PHONES_UART=/dev/ttyHS0 TWO_PHONES_ROOT="$ROOT/b" \
    "$CLIENT" --gtest_filter='*PhoneB*' > "$ROOT/b/test.log" 2>&1 &
  local phone_b=$!
  TWO_DAEMONS_PEER=$TWO_DAEMONS_ADDR_B unshare --net -- "$TWO_DAEMONS_DIR/phone.sh" "$BRIDGE" \
    "$TWO_DAEMONS_KSTD" "$ROOT/a" "$CLIENT" a "$TWO_DAEMONS_ADDR_A" > "$ROOT/a/phone.log" 2>&1
  status_a=$?
  wait "$phone_b"
  status_b=$?
  scenario_stop_btvirt "$btvirt"
  kill "$bridge_b" 2>/dev/null
  wait 2>/dev/null
}
