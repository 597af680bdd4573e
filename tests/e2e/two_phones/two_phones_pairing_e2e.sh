#!/bin/bash
# Pairing between two phones: btvirt and, for each phone, a bridge and the
# stack of two_phones_pairing_test on it, both driving the device manager
# through GAP. TWO_PHONES_PAIRING names the kind:
#   pin        legacy PIN bonding (both controllers without simple pairing)
#   nc         simple pairing, numeric comparison
#   jw         simple pairing, just works (no input, no output)
#   wrong_pin  legacy PIN with different PINs: B's authenticated and
#              encrypted L2CAP service refuses A's channel
#   cancel     legacy bonding that B's user never answers; A's user cancels
#   stuck      the same, and B's pairing watchdog ends it with a negative reply
#   reconnect  bond, drop the link, forget the device and restore it with
#              the stored key; the next link authenticates without pairing
#   channel    A opens B's authenticated and encrypted L2CAP service before
#              any pairing: the link pairs with protection and encrypts
#              first, and only then does B grant the channel
# Both captures must decode with tshark and btmon, without a malformed
# packet; no capture or log holds a link key or PIN in the clear.
#   two_phones_pairing_e2e.sh BRIDGE TEST
set -uo pipefail
. "$(dirname "$(realpath "$0")")/two_phones_lib.sh"
two_phones_enter "$@"
KIND=${TWO_PHONES_PAIRING:?which pairing}
# The echo that brings the simple-pairing links up has no data: legal, but
# this tshark flags it malformed.
case $KIND in
  nc | jw | reconnect) TWO_PHONES_LEGAL='btl2cap.cmd_code in {8, 9} && btl2cap.cmd_length == 0' ;;
esac
two_phones_run
grep -h "^[AB]: " "$ROOT/a/test.log" "$ROOT/b/test.log"

A=$CAP_A.txt B=$CAP_B.txt
has() { grep -qF "$2" "$1" || fail "$(basename "$1") lacks: $2"; }
lacks() { ! grep -qF "$2" "$1" || fail "$(basename "$1") has: $2"; }
# Frame numbers of a display filter in a capture (a filter tshark rejects
# fails the scenario).
frames() {
  tshark -r "$1" -Y "$2" -T fields -e frame.number
}
first() { frames "$1" "$2" | head -n1; }

case $KIND in
  pin | wrong_pin | cancel | stuck)
    for c in "$A" "$B"; do
      has "$c" "Rcvd PIN Code Request"
      lacks "$c" "IO Capability Request"
    done
    has "$A" "Sent PIN Code Request Reply"
    case $KIND in
      pin | wrong_pin) has "$B" "Sent PIN Code Request Reply" ;;
      cancel) lacks "$B" "Sent PIN Code Request" ;;
      stuck)
        has "$B" "Sent PIN Code Request Negative Reply"
        lacks "$B" "Sent PIN Code Request Reply"
        ;;
    esac
    ;;
  nc | jw | channel | reconnect)
    for c in "$A" "$B"; do
      has "$c" "Rcvd IO Capability Response"
      has "$c" "Sent User Confirmation Request Reply"
      has "$c" "Rcvd Simple Pairing Complete"
      lacks "$c" "PIN Code Request"
    done
    ;;
esac
case $KIND in
  pin) key_type=0 ;;
  wrong_pin | cancel | stuck) key_type= ;;
  nc | reconnect) key_type=5 ;;
  jw) key_type=4 ;;
  channel) key_type=5 ;;
esac
case $KIND in
  wrong_pin | cancel | stuck)
    for c in "$CAP_A" "$CAP_B"; do
      [ -z "$(frames "$c" bthci_evt.code==0x18)" ] || fail "a key came of a failed pairing in $c"
    done
    ;;
  *)
    for c in "$CAP_A" "$CAP_B"; do
      [ -n "$(frames "$c" "bthci_evt.code==0x18 && bthci_evt.key_type==$key_type")" ] ||
        fail "no key of type $key_type in $c"
    done
    ;;
esac
if [ "$KIND" = cancel ]; then
  # The link made for the bonding is given up.
  [ -n "$(frames "$CAP_A" 'bthci_cmd.opcode == 0x0408 || bthci_cmd.opcode == 0x0406')" ] ||
    fail "A neither cancelled the connection nor disconnected"
fi
if [ "$KIND" = wrong_pin ]; then
  [ -n "$(frames "$CAP_B" 'bthci_evt.code==0x06 && bthci_evt.status==0x05')" ] ||
    fail "B's authentication did not fail"
  # The channel is refused for security, and nothing was encrypted for it.
  [ -n "$(frames "$CAP_A" 'btl2cap.cmd_code==0x03 && btl2cap.result==3')" ] ||
    fail "A's channel was not refused for security"
  [ -z "$(frames "$CAP_B" bthci_cmd.opcode==0x0413)" ] || fail "B encrypted after a failed pairing"
fi
if [ "$KIND" = channel ]; then
  # A asks for the channel only on an encrypted link, and B grants it only
  # after the protected key and the encryption change.
  enc=$(first "$CAP_A" 'bthci_evt.code==0x08 && bthci_evt.encryption_enable==1')
  req=$(first "$CAP_A" 'btl2cap.cmd_code==0x02 && btl2cap.psm==0x1005')
  [ -n "$enc" ] && [ -n "$req" ] && [ "$enc" -lt "$req" ] || fail "A: encrypted '$enc', asked '$req'"
  key=$(first "$CAP_B" 'bthci_evt.code==0x18 && bthci_evt.key_type==5')
  enc=$(first "$CAP_B" 'bthci_evt.code==0x08 && bthci_evt.encryption_enable==1')
  ok=$(first "$CAP_B" 'btl2cap.cmd_code==0x03 && btl2cap.result==0')
  [ -n "$key" ] && [ -n "$enc" ] && [ -n "$ok" ] || fail "B: key '$key' enc '$enc' granted '$ok'"
  [ "$key" -lt "$ok" ] && [ "$enc" -lt "$ok" ] || fail "B granted the channel before pairing and encryption"
fi
if [ "$KIND" = reconnect ]; then
  # Two links; the second authenticates with the restored key: A answers
  # the key request, and nobody is asked to pair again.
  conns=($(frames "$CAP_A" bthci_evt.code==0x03))
  [ "${#conns[@]}" = 2 ] || fail "A: ${#conns[@]} links, not 2"
  key_reply=$(frames "$CAP_A" bthci_cmd.opcode==0x040b | tail -n1)
  [ -n "$key_reply" ] && [ "$key_reply" -gt "${conns[1]}" ] || fail "A did not answer with the stored key"
  for c in "$CAP_A" "$CAP_B"; do
    [ -z "$(frames "$c" "frame.number > ${conns[1]} && (bthci_evt.code == 0x31 || bthci_evt.code == 0x33 || bthci_evt.code == 0x16)")" ] ||
      fail "paired again on the second link in $c"
  done
fi

# Key material: the emulator's link key, in either byte order, and the PINs
# never appear in a capture or a log.
KEY=05040302010009080706050403020100 YEK=00010203040506070809000102030405
for p in a b; do
  for f in "$ROOT"/$p/mnt/sdcard/*.cfa "$ROOT/$p/test.log"; do
    hex=$(xxd -p "$f" | tr -d '\n')
    case $hex in *$KEY* | *$YEK*) fail "$f holds the link key" ;; esac
    for pin in 739146 739164; do
      ! grep -qa "$pin" "$f" || fail "$f holds a PIN"
    done
  done
  grep -qiE "05 ?04 ?03 ?02 ?01 ?00 ?09 ?08" "$ROOT/$p/test.log" && fail "phone $p's log holds the link key"
done
echo PASS
