#!/bin/bash
# A serial port between two daemons on one btvirt, each driven by its own
# framework client (two_daemons_dg_test): B's dial-up and serial-port
# servers, A's connection with its pairing, a transfer each way and A's
# close. The captures show the RFCOMM connection on B's server channel with
# the data in both directions, and B's serial-port record found by A.
# With "stall" as third argument B's reader stops until A has all of B's
# bytes (DG_STALL), and A's 1 MiB must arrive whole afterwards.
#   two_daemons_dg_e2e.sh BRIDGE CLIENT [stall]   (TWO_DAEMONS_KSTD: the daemon)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/two_daemons_lib.sh"
if [ "${1:-}" != --inner ] && [ "${3:-}" = stall ]; then
  export DG_STALL=1
  set -- "$1" "$2"
fi
two_daemons_enter "$@"
two_daemons_activate a b
two_daemons_run
grep -h "phone .: \(got\|dial-up\|reader\)" "$ROOT"/a/test.log "$ROOT"/b/test.log
if [ -n "${DG_STALL:-}" ]; then
  grep -q -x "phone b: reader goes on, A has all of B's bytes" "$ROOT/b/test.log" ||
    fail "phone b: B's bytes did not reach A while B's reader was stopped"
  grep -q -x "phone b: got 1048576 bytes" "$ROOT/b/test.log" || fail "phone b: A's bytes did not all arrive"
fi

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
