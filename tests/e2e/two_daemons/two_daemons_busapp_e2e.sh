#!/bin/bash
# Object share between two daemons on one btvirt (two_daemons_busapp_test.cc):
# both frameworks start a session at once. The phone whose own address is
# above the address it found the other at wins the race and opens the
# hash-exchange channel; the other waits for it. Which one that is depends
# on the order btvirt took the bridges in, so the captures tell: each
# phone's own address (Read BD ADDR) and the one it found (the extended
# inquiry result). tshark shows the winner's connection request alone, the
# request and answer carrying one hash, then the object pushes both ways
# with OBEX's dissector and no malformed packet.
#   two_daemons_busapp_e2e.sh BRIDGE CLIENT   (TWO_DAEMONS_KSTD: the daemon)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/two_daemons_lib.sh"
two_daemons_enter "$@"
for p in a b; do
  mkdir -p "$ROOT/$p/data/property"
  printf 1 > "$ROOT/$p/data/property/service.vltn.bt.activation"
  for t in TRC_BTAPP ${BUSAPP_TRACE:-}; do printf 5 > "$ROOT/$p/data/property/service.vltn.bt.$t"; done
done
# Known to tshark's dissectors and legal: when the two Connects cross on one
# link and one PSM (as the timing falls), tshark takes a Connect response
# (7 bytes: version, flags, packet size) for a plain one; and it does not
# reassemble an SDU segmented over enhanced retransmission frames.
CONNECT_RSP='obex.resp_code == 0x20 && obex.pkt_len == 7'
TWO_PHONES_LEGAL="? $CONNECT_RSP"$'\nbtl2cap.control_sar == 1 && btl2cap.sdulength + 6 > btl2cap.length'
two_daemons_run
grep -h "phone .: KSTIF_VORNU" "$ROOT"/a/test.log "$ROOT"/b/test.log

fields() { two_phones_obex "$@"; }
# Who must win, from each phone's own view of the two addresses.
winner="" waiter=""
for p in a b; do
  cap=$CAP_A
  [ $p = b ] && cap=$CAP_B
  own=$(fields "$cap" "bthci_evt.opcode == 0x1009 && bthci_evt.bd_addr" -e bthci_evt.bd_addr | head -n1)
  found=$(fields "$cap" "bthci_evt.code in {0x22, 0x2f}" -e bthci_evt.bd_addr | head -n1)
  echo "phone $p: own $own, found the other at $found"
  [ -n "$own" ] && [ -n "$found" ] || fail "no addresses in phone $p's capture"
  if [[ "$own" > "$found" ]]; then winner+=$p; else waiter+=$p; fi
done
[ ${#winner} = 1 ] && [ ${#waiter} = 1 ] || fail "no single winner: '$winner' '$waiter'"
# btvirt reports each device once per inquiry: a phone whose inquiry ran
# before the other wrote its hash does not find it. The winner connects
# when it found the other; else the other connects itself after 2 s.
connector=$winner other=$waiter
if grep -q "Found BUSAPP" "$ROOT/$winner/kstd.log"; then
  grep -q "This side wins race, connect to peer" "$ROOT/$winner/kstd.log" ||
    fail "$winner did not connect"
  echo "phone $winner found phone $waiter and connects"
else
  grep -q "Peer side wins race, start timer" "$ROOT/$waiter/kstd.log" &&
    grep -q "Timer expired, connect to peer" "$ROOT/$waiter/kstd.log" ||
    fail "$winner did not find $waiter, and $waiter did not connect after its timer"
  connector=$waiter other=$winner
  echo "phone $winner did not find phone $waiter, which connects after its timer"
fi
! grep -q "This side wins race" "$ROOT/$waiter/kstd.log" || fail "$waiter won the race too"
CAP_W=$CAP_A CAP_L=$CAP_B
[ "$connector" = b ] && CAP_W=$CAP_B CAP_L=$CAP_A
sent_req="btl2cap.cmd_code == 0x02 && btl2cap.psm == 0x5ae1 && hci_h4.direction == 0"
[ -n "$(fields "$CAP_W" "$sent_req" -e frame.number)" ] ||
  fail "phone $connector sent no connection request for the hash channel"
[ -z "$(fields "$CAP_L" "$sent_req" -e frame.number)" ] ||
  fail "phone $other opened the hash channel too"
# The request (0x06) and the answer (0x80) carry one hash: 10 bytes and
# the 19 of the application data element.
req=$(fields "$CAP_L" "btl2cap.payload[0:1] == 06 && btl2cap.length == 29" -e btl2cap.payload | head -n1)
rsp=$(fields "$CAP_W" "btl2cap.payload[0:1] == 80 && btl2cap.length == 29" -e btl2cap.payload | head -n1)
echo "request $req"
echo "answer  $rsp"
[ -n "$req" ] && [ -n "$rsp" ] || fail "no hash request and answer"
[ "${req:6:14}" = "${rsp:6:14}" ] || fail "the hashes differ"
[ "${req:20:6}" = "070010" ] || fail "no application data element"

two_phones_check_obex "$CONNECT_RSP" "$CAP_A" "$CAP_B"
for pair in "$CAP_A from_a.txt 3000" "$CAP_B from_b.bin 20000"; do
  set -- $pair
  [ "$(fields "$1" "obex.opcode == 0x02 && obex.name && hci_h4.direction == 0" -e obex.name | sort -u)" = "$2" ] ||
    fail "no Put of $2 in $1"
  [ "$(fields "$1" "obex.opcode == 0x02 && obex.name && hci_h4.direction == 0" -e obex.length | head -n1)" = "$3" ] ||
    fail "Put length of $2"
done
[ -n "$(fields "$CAP_B" "obex.resp_code == 0x20" -e frame.number)" ] || fail "no Success response"
echo PASS
