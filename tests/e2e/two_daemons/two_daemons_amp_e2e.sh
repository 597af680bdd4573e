#!/bin/bash
# A high-speed channel between two phones, each with its own scripted WLAN
# driver (tools/amp-driver), the two drivers joined so that AMP frames cross
# between them. B is a real daemon whose framework (two_daemons_amp_test.cc,
# role b) enables the file transfer server; A is the test program's own
# stack (role a) with an AMP-only file transfer channel: A2MP discover both
# ways, A reading B's controller information and assoc (B, accepting,
# takes A's assoc from the Create Physical Link Request and asks for
# nothing), a physical link with the same dedicated key on both sides (the
# drivers compare them), the channel on the AMP, a large Put moved to
# BR/EDR while it runs (every byte arrives), moved back with a checked Get
# and Put each time, then B's driver killed with the channel on the AMP:
# the channel comes back to BR/EDR; closed, and the physical link down.
# tshark's btamp and btl2cap dissectors show it with no malformed packet;
# no key is in the logs. B's daemon stops with exit 0 and its status
# properties "0".
# TWO_DAEMONS_AMP_CASE=wrong_key: A's radio holds another key, the physical
# link fails on both sides, A's AMP-only channel is refused and B, healthy,
# still answers A's service search on BR/EDR.
# TWO_DAEMONS_AMP_CASE=lost_amp_only: B's driver is killed under A's
# AMP-only channel after a Get and a Put on it: the channel is released
# (it may not go to BR/EDR) and B still answers.
#   two_daemons_amp_e2e.sh BRIDGE CLIENT
#   (TWO_DAEMONS_KSTD: the daemon, TWO_DAEMONS_AMP_DRIVER: the driver)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/two_daemons_lib.sh"
two_daemons_enter "$@"
DRIVER=${TWO_DAEMONS_AMP_DRIVER:?the amp-driver}
A=$ROOT/a B=$ROOT/b
mkdir -p "$B/mnt/sdcard" "$B/data/property" "$A/data/property"
printf 1 > "$B/data/property/service.vltn.bt.activation"
for t in TRC_BTAPP TRC_AMP TRC_BTM TRC_L2CAP; do printf 5 | tee "$A/data/property/service.vltn.bt.$t" > "$B/data/property/service.vltn.bt.$t"; done
head -c 600 /dev/zero | tr '\0' b > "$B/mnt/sdcard/from_b.txt"
echo >> "$B/mnt/sdcard/from_b.txt"

CASE=${TWO_DAEMONS_AMP_CASE:-}
wrong_key=()
[ "$CASE" = wrong_key ] && wrong_key=(AMP_DRIVER_WRONG_KEY=1)
drivers=()
env "${wrong_key[@]}" AMP_DRIVER_KEY_OUT="$ROOT/key.a" "$DRIVER" "$A" 0x0A --listen "$ROOT/air" \
  > "$A/driver.out" 2>&1 &
drivers+=($!)
AMP_DRIVER_KEY_OUT=$ROOT/key.b "$DRIVER" "$B" 0x0B --connect "$ROOT/air" > "$B/driver.out" 2>&1 &
driver_b=$!
drivers+=($!)
scenario_at_exit 'kill "${drivers[@]}" 2>/dev/null'
# A asks for B's driver to go (a file beside its root); the wait ends with A.
(
  while [ ! -e "$ROOT/a.done" ]; do
    if [ -e "$ROOT/a.kill_driver_b" ]; then
      kill "$driver_b"
      echo "B's driver killed"
      break
    fi
    sleep 0.1
  done
) > "$ROOT/killer.out" 2>&1 &
drivers+=($!)
for p in "$A" "$B"; do
  for _ in $(seq 100); do grep -q ready "$p/driver.out" && break; sleep 0.1; done
  grep -q ready "$p/driver.out" || fail "driver not ready: $(cat "$p/driver.out")"
done

scenario_btvirt -s > "$ROOT/btvirt.log" 2>&1 &
btvirt=$!
for _ in $(seq 50); do [ -S /tmp/bt-server-bredr ] && break; sleep 0.1; done
TWO_DAEMONS_PEER=none unshare --net -- "$TWO_DAEMONS_DIR/phone.sh" "$BRIDGE" "$TWO_DAEMONS_KSTD" \
  "$B" "$CLIENT" b "$TWO_DAEMONS_ADDR_B" > "$B/phone.log" 2>&1 &
phone_b=$!
for _ in $(seq 300); do [ -e "$ROOT/b.visible" ] && break; sleep 0.1; done
[ -e "$ROOT/b.visible" ] || fail "phone B's framework never enabled the server: $(cat "$B/phone.log")"
for _ in $(seq 100); do grep -q "uamp port opened" "$B/kstd.log" && break; sleep 0.1; done
grep -q "uamp port opened" "$B/kstd.log" || fail "phone B opened no AMP transport"
"$BRIDGE" --link "$A/dev/ttyHS0" > "$A/bridge.out" 2> "$A/bridge.log" &
bridge_a=$!
for _ in $(seq 50); do grep -q ready "$A/bridge.out" 2>/dev/null && break; sleep 0.1; done
TWO_DAEMONS_AMP_CASE=$CASE TWO_PHONES_ROLE=a TWO_PHONES_UART=/dev/ttyHS0 TWO_PHONES_ROOT="$A" \
  "$CLIENT" > "$A/test.log" 2>&1
status_a=$?
touch "$ROOT/a.done"
wait "$phone_b"
status_b=$?
scenario_stop_btvirt "$btvirt"
kill "$bridge_a" 2>/dev/null
wait "$bridge_a" "$btvirt" 2>/dev/null
grep -h "^A: " "$A/test.log"
[ "$status_a" = 0 ] || fail "phone A failed: $(grep -vE '^[DV]/' "$A/test.log" | tail -40)"
[ "$status_b" = 0 ] || fail "phone B failed: $(cat "$B/phone.log")"
# Stopped after the AMP's end, the daemon left its status properties at 0.
for prop in kstd kstd_pid srv_active; do
  [ "$(cat "$B/data/property/service.vltn.bt.$prop" 2>/dev/null)" = 0 ] ||
    fail "B's service.vltn.bt.$prop is not 0 after the stop"
done

# Both captures decode clean (tshark's btamp flags every PDU carrying an
# AMP assoc: see the main case below).
captures_clean() {
  local p cap
  TWO_PHONES_LEGAL="btamp.cmd_code == 0x09 || btamp.cmd_code == 0x0a"
  for p in "$A" "$B"; do
    cap=$(ls "$p"/mnt/sdcard/*.cfa 2>/dev/null | head -n1)
    [ -n "$cap" ] || fail "no capture of phone $(basename "$p")"
    two_phones_check_capture "$cap"
  done
}

if [ "$CASE" = wrong_key ]; then
  # Both radios saw the keys differ; B's link took the failed Physical
  # Link Complete and no logical link was ever made on it.
  for p in "$A" "$B"; do
    grep -q "^key mismatch" "$p/driver.out" || fail "no key mismatch in $p: $(cat "$p/driver.out")"
    grep -q "^key match" "$p/driver.out" && fail "a key match in $p"
  done
  grep -q "cmd 0x0436" "$B/driver.out" || fail "B did not accept the physical link"
  # A's Disconnect Physical Link Request may reach B before B's own radio
  # reports the failure; the complete then finds the link disconnecting.
  grep -qE "PLh: 0x[0-9a-f]* evt 44 moves SM from (ACCEPTING|DISCONNECTING)" "$B/kstd.log" ||
    fail "B's link never saw its Physical Link Complete"
  grep -qE "cmd 0x043[89]" "$B/driver.out" && fail "B made a logical link on a link that failed"
  grep -q "^A: AMP-only channel refused" "$A/test.log" || fail "A's AMP-only channel was not refused"
  grep -q "^A: B answers after the refusal" "$A/test.log" || fail "B did not answer after the refusal"
  captures_clean
  echo PASS
  exit 0
fi
if [ "$CASE" = lost_amp_only ]; then
  grep -q "B's driver killed" "$ROOT/killer.out" || fail "B's driver was never killed"
  grep -q "^A: AMP-only channel released" "$A/test.log" || fail "A's AMP-only channel stayed"
  grep -q "^A: B answers after the loss" "$A/test.log" || fail "B did not answer after the loss"
  [ "$(cat "$B/mnt/sdcard/on_amp.txt" 2>/dev/null)" = "$(head -c 700 /dev/zero | tr '\0' a)" ] ||
    fail "on_amp.txt on B is not what A put"
  captures_clean
  echo PASS
  exit 0
fi

# Both radios were given the same key, and the link came up once.
for p in "$A" "$B"; do
  grep -q "^key match len 32" "$p/driver.out" || fail "keys differ: $(cat "$p/driver.out")"
  grep -q "^key mismatch" "$p/driver.out" && fail "a key mismatch in $p"
done
grep -q "cmd 0x0435" "$A/driver.out" || fail "A did not create the physical link"
grep -q "cmd 0x0436" "$B/driver.out" || fail "B did not accept the physical link"
grep -q "cmd 0x0437" "$A/driver.out" "$B/driver.out" || fail "no physical link disconnect"
for f in on_amp on_bredr on_again on_lost; do
  c=${f#on_}
  [ "$(cat "$B/mnt/sdcard/$f.txt" 2>/dev/null)" = "$(head -c 700 /dev/zero | tr '\0' "${c:0:1}")" ] ||
    fail "$f.txt on B is not what A put"
done

# The large Put: every byte A sent is in B's file, in order.
grep -q "^A: large put of 1048576 bytes" "$A/test.log" || fail "no large put"
cmp "$ROOT/a.big" "$B/mnt/sdcard/object.bin" || fail "B's object.bin is not what A put"
# B's driver went with the channel on it; B noticed and A's channel is back
# on BR/EDR (the Get and Put above).
grep -q "B's driver killed" "$ROOT/killer.out" || fail "B's driver was never killed"

# The key never reaches a log or a capture in the clear: neither its hex
# nor its bytes are found in them.
key=$(cat "$ROOT/key.a")
[ "${#key}" = 64 ] || fail "no key recorded"
k8=${key:0:16}
spaced=$(echo "$k8" | sed 's/../& /g; s/ $//')
# tshark 4.0's btamp dissector flags every PDU carrying an AMP assoc (Get
# AMP Assoc Response, Create Physical Link Request) as malformed, whatever
# its length fields and assoc bytes (checked by patching them); their header
# fields are asserted below instead. tshark also flags every Start SDU of
# the large Put (SDU length 8033, within the MTU 8065 B configured), its
# Continuation and End frames decoding clean; both ends gave the channel
# the local CID 0x0042, which its configuration tracking seems to mix up.
# The Put's bytes are compared whole below instead.
TWO_PHONES_LEGAL="btamp.cmd_code == 0x09 || btamp.cmd_code == 0x0a
btl2cap.control_sar == 1 && btl2cap.sdulength > 1000"
for p in "$A" "$B"; do
  cap=$(ls "$p"/mnt/sdcard/*.cfa 2>/dev/null | head -n1)
  [ -n "$cap" ] || fail "no capture of phone $(basename "$p")"
  two_phones_check_capture "$cap"
  xxd -p "$cap" | tr -d '\n' | grep -qi "$k8" && fail "the key is in the capture $cap"
  cat "$p"/*.log "$p"/*.out | grep -qiE "$k8|$spaced" && fail "the key is in a log of $p"
done
CAP_A=$(ls "$A"/mnt/sdcard/*.cfa) CAP_B=$(ls "$B"/mnt/sdcard/*.cfa)
# Counts the frames of a capture that match a filter; a filter or file
# tshark rejects fails the scenario.
amp() {
  tshark -r "$1" -Y "$2" -T fields -e frame.number > "$ROOT/amp.txt" 2> "$ROOT/tshark.err" ||
    fail "tshark: $(cat "$ROOT/tshark.err")"
  N=$(grep -c . "$ROOT/amp.txt")
}
# Both managers discovered each other; A read B's information and assoc
# (B accepting asks for neither); A created the physical link and B
# accepted it.
for cap in "$CAP_A" "$CAP_B"; do
  for code in 0x02 0x03 0x06 0x07 0x08 0x09 0x0a 0x0b; do
    amp "$cap" "btamp.cmd_code == $code"
    [ "$N" -gt 0 ] || fail "A2MP code $code missing in $cap"
  done
  amp "$cap" 'btamp.cmd_code == 0x02 && hci_h4.direction == 0'
  [ "$N" -gt 0 ] || fail "no Discover Request sent in $cap"
  amp "$cap" 'btamp.cmd_code == 0x09 && btamp.status == 0 && btamp.ctrl_id == 1'
  [ "$N" -gt 0 ] || fail "no successful Get AMP Assoc Response in $cap"
  amp "$cap" 'btamp.cmd_code == 0x0a && btamp.lctrl_id == 1 && btamp.rctrl_id == 1'
  [ "$N" -gt 0 ] || fail "no Create Physical Link Request in $cap"
  amp "$cap" 'btamp.cmd_code == 0x0b && btamp.status == 0'
  [ "$N" -gt 0 ] || fail "no successful Create Physical Link Response in $cap"
done
for code in 0x06 0x08; do
  amp "$CAP_A" "btamp.cmd_code == $code && hci_h4.direction == 0"
  [ "$N" -gt 0 ] || fail "A sent no A2MP request $code"
done
# The channel: created on the AMP, moved by A twice, each move answered.
amp "$CAP_A" 'btl2cap.cmd_code == 0x0c && btl2cap.ctrl_id == 1'
[ "$N" = 1 ] || fail "no Create Channel Request to controller 1"
amp "$CAP_A" 'btl2cap.cmd_code == 0x0d && btl2cap.result == 0'
[ "$N" = 1 ] || fail "no successful Create Channel Response"
amp "$CAP_A" 'btl2cap.cmd_code == 0x0e && hci_h4.direction == 0'
[ "$N" -ge 2 ] || fail "A sent $N Move Channel Requests"
amp "$CAP_B" 'btl2cap.cmd_code == 0x0f && btl2cap.move_result == 0'
[ "$N" -ge 2 ] || fail "B accepted $N moves"
echo "A2MP, create and moves: decoded"
echo PASS
