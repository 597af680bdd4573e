#!/bin/bash
# A serial port between two daemons on one btvirt, each driven by its own
# framework client (two_daemons_dg_test): B's dial-up and serial-port
# servers, A's connection with its pairing, a transfer each way and A's
# close. The captures show the RFCOMM connection on B's server channel with
# the data in both directions, and B's serial-port record found by A.
#   two_daemons_dg_e2e.sh BRIDGE CLIENT   (TWO_DAEMONS_KSTD: the daemon)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/two_daemons_lib.sh"
two_daemons_enter "$@"
two_daemons_activate a b
two_daemons_run
grep -h "phone .: \(got\|dial-up\)" "$ROOT"/a/test.log "$ROOT"/b/test.log

# tshark: the SABM and UA of a data channel, UIH data both ways on it, the
# serial-port record in A's search.
fields() { tshark -r "$1" -Y "$2" -T fields -e "$3" 2> "$ROOT/tshark.err" || fail "tshark: $(cat "$ROOT/tshark.err")"; }
dlci=$(fields "$CAP_A" "btrfcomm.frame_type == 0x2f && btrfcomm.dlci > 0" btrfcomm.dlci | head -1)
[ -n "$dlci" ] || fail "no SABM of a data channel in A's capture"
echo "data channel dlci $dlci"
n_a=$(fields "$CAP_A" "btrfcomm.dlci == $dlci && btrfcomm.frame_type == 0xef && btrfcomm.len > 0 && btspp.data" frame.number | grep -c .)
n_b=$(fields "$CAP_B" "btrfcomm.dlci == $dlci && btrfcomm.frame_type == 0xef && btrfcomm.len > 0 && btspp.data" frame.number | grep -c .)
echo "serial-port data frames: A $n_a, B $n_b"
[ "$n_a" -gt 10 ] && [ "$n_b" -gt 10 ] || fail "too few serial-port data frames"
# B's answer to A's search: the serial-port record with the listening
# channel (dlci = 2 x channel) and the name B's framework gave.
rec=$(tshark -r "$CAP_A" -Y "btsdp.pdu == 0x07" -T fields -E separator=";" -e btsdp.data_element.value.uuid_16 \
  -e btsdp.protocol.channel -e btsdp.service_name 2> "$ROOT/tshark.err") || fail "tshark: $(cat "$ROOT/tshark.err")"
echo "serial-port record: $rec"
echo "$rec" | grep -q "^0x1101,0x0100,0x0003;$((dlci / 2));SPP test$" || fail "no serial-port record for channel $((dlci / 2))"
fields "$CAP_B" "btrfcomm.frame_type == 0x53 || btrfcomm.frame_type == 0x43" btrfcomm.dlci | grep -qx "$dlci" ||
  fail "the data channel was not closed"
echo PASS
