#!/bin/bash
# Dial-up networking with the PPP helper: phone B is a real daemon (its
# framework client in two_daemons_dg_dun_test enables the dial-up servers),
# with the helper's stand-in under its root; phone A is the terminal, the
# stack of two_daemons_dg_dun_test on its own bridge. A dials, starts PPP,
# B's helper answers LCP and ends on terminate, and the modem emulator
# answers again. The helper's arguments are checked in its log lines.
# With BTPORT_DRIVER, B's dial-up port is redirected to the driver's device
# instead: its user raises DSR, CTS and DCD once it is opened and echoes
# what it reads, and A sees DCD and its bytes back.
#   two_daemons_dg_dun_e2e.sh BRIDGE TEST   (TWO_DAEMONS_KSTD: the daemon,
#                                            DUN_HELPER: the helper stand-in,
#                                            BTPORT_DRIVER: the driver)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/two_daemons_lib.sh"
two_phones_enter "$@"
mkdir -p "$ROOT/b/system/bin"
cp "$DUN_HELPER" "$ROOT/b/system/bin/vltn_bt_helper"
two_daemons_activate b
if [ -n "${BTPORT_DRIVER:-}" ]; then
  mkdir -p "$ROOT/b/dev"
  printf 1 > "$ROOT/b/data/property/service.vltn.bt.btport_redir_on"
  ("$BTPORT_DRIVER" "$ROOT/b/dev/BtPort0" 5:0x0b; echo "exit $?") > "$ROOT/b/driver.log" 2>&1 &
  for _ in $(seq 50); do grep -q ready "$ROOT/b/driver.log" 2>/dev/null && break; sleep 0.1; done
  export TWO_PHONES_BTPORT=1
fi

scenario_btvirt -s > "$ROOT/btvirt.log" 2>&1 &
btvirt=$!
for _ in $(seq 50); do [ -S /tmp/bt-server-bredr ] && break; sleep 0.1; done
# B first, so that it is the first controller on the air.
TWO_DAEMONS_PEER=00:AA:01:01:00:42 unshare --net -- "$TWO_DAEMONS_DIR/phone.sh" "$BRIDGE" \
  "$TWO_DAEMONS_KSTD" "$ROOT/b" "$TEST" b 00:AA:01:00:00:B2 > "$ROOT/b/phone.log" 2>&1 &
phone_b=$!
for _ in $(seq 300); do [ -e "$ROOT/b.listening" ] && break; sleep 0.1; done
[ -e "$ROOT/b.listening" ] || { kill $phone_b; fail "phone B's dial-up servers never listened: $(tail -5 "$ROOT/b/phone.log")"; }
"$BRIDGE" --link "$ROOT/a/dev/ttyHS0" > "$ROOT/a/bridge.out" 2> "$ROOT/a/bridge.log" &
bridge_a=$!
for _ in $(seq 50); do grep -q ready "$ROOT/a/bridge.out" 2>/dev/null && break; sleep 0.1; done
TWO_PHONES_ROLE=a TWO_PHONES_UART=/dev/ttyHS0 TWO_PHONES_ROOT="$ROOT/a" "$TEST" > "$ROOT/a/test.log" 2>&1
status_a=$?
touch "$ROOT/a.done"
wait $phone_b
status_b=$?
scenario_stop_btvirt "$btvirt"
kill $bridge_a 2>/dev/null
wait 2>/dev/null
grep -h "^[AB]: \(dial-up\|LCP\|authorized\)" "$ROOT/a/test.log" "$ROOT/b/test.log"
[ $status_a = 0 ] || fail "phone A failed"
[ $status_b = 0 ] || fail "phone B failed: $(cat "$ROOT/b/phone.log")"
for p in a b; do
  cap=$(ls "$ROOT"/$p/mnt/sdcard/*.cfa 2>/dev/null | head -n1)
  [ -s "$cap" ] || fail "no capture of phone $p"
  two_phones_check_capture "$cap"
done
CAP_B=$(ls "$ROOT"/b/mnt/sdcard/*.cfa)
if [ -n "${BTPORT_DRIVER:-}" ]; then
  cat "$ROOT/b/driver.log"
  grep -qx "exit 0" "$ROOT/b/driver.log" || fail "the driver failed"
  grep -qx "answer 1 0" "$ROOT/b/driver.log" || fail "the modem event was not answered"
  grep -qx "lines 03 03" "$ROOT/b/driver.log" || fail "the terminal's DTR and RTS did not reach the device"
  grep -q "^data ping" "$ROOT/b/driver.log" || fail "the terminal's bytes did not reach the device"
  # tshark: B's modem status commands on the dial-up channel: DTR and RTS
  # at the open, then the device user's lines with DCD (data valid).
  msc=$(tshark -r "$CAP_B" -Y "hci_h4.direction == 0x00 && btrfcomm.mcc.cmd == 0x38 && btrfcomm.mcc.cr == 1" \
    -T fields -E separator=";" -e btrfcomm.mcc.dlci -e btrfcomm.msc.rtc -e btrfcomm.msc.rtr \
    -e btrfcomm.msc.dv 2> "$ROOT/tshark.err") || fail "tshark: $(cat "$ROOT/tshark.err")"
  echo "B's modem status commands: $(echo $msc)"
  echo $msc | grep -Eq "^(0x[0-9a-f]+);0x01;0x01;0x00 (.* )?\1;0x01;0x01;0x01( |$)" ||
    fail "no modem status with DCD from B after the open"
  echo PASS
  exit 0
fi
grep "ppp-helper-sim" "$ROOT/b/kstd.log"
grep -q "ppp-helper-sim: started as vltn_bt_helper pppd 172.16.0.1:172.16.0.10 vltn.bt.kstif.9043" \
  "$ROOT/b/kstd.log" || fail "the helper was not started with the dial-up port's arguments"
grep -q "ppp-helper-sim: LCP Terminate-Request" "$ROOT/b/kstd.log" || fail "the helper saw no terminate"
# tshark's dial-up and PPP dissectors on B's side of the channel, one line
# a frame: direction (r received, s sent), then the AT text or the LCP
# code. The terminal's first request starts the helper and is repeated.
seq=$(tshark -r "$CAP_B" -Y btdun -T fields -E separator=";" -e hci_h4.direction -e btdun.atcmd \
  -e ppp.code 2> "$ROOT/tshark.err") || fail "tshark: $(cat "$ROOT/tshark.err")"
seq=$(echo "$seq" | sed 's/^0x01;/r /; s/^0x00;/s /; s/\\r/_/g; s/\\n/_/g; s/;//g' | tr '\n' ' ')
echo "dial-up channel: $seq"
want="r AT_ s __OK__ r ATD\*99#_ s __CONNECT__ (r 1 )+s 2( s |,)1 r 2 r 9 s 10 r 5 s 6 r AT_ s __OK__ $"
echo "$seq" | grep -Eq "^$want" || fail "the dial-up channel does not carry the expected dialogue"
echo PASS
