#!/bin/bash
# Phone A's file transfer client (two_daemons_ftc_test.cc, role a: the test
# program's own stack running the client module) browses phone B's file
# transfer root; B is a real daemon whose framework client (role b) enables
# the server and allows each access. The listings must be well-formed XML
# for xmllint with the names escaped, the files each way must be whole, and
# tshark's OBEX dissector must show the client's Connect, listing Gets and
# SetPaths. B runs with the protocol trace on above HCI: its log must decode
# every OBEX, SDP and RFCOMM packet of its capture, each in its direction.
#   two_daemons_ftc_e2e.sh BRIDGE CLIENT   (TWO_DAEMONS_KSTD: the daemon)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/two_daemons_lib.sh"
. "$(dirname "$(realpath "$0")")/two_daemons_browse_lib.sh"
two_daemons_enter "$@"
mkdir -p "$ROOT/b/data/property"
printf 2 > "$ROOT/b/data/property/service.vltn.bt.TRC_BTAPP"
printf 3 > "$ROOT/b/data/property/service.vltn.bt.TRC_PROTOCOL"
browse_run
[ "$(cat "$ROOT/a/got.txt")" = "from phone B" ] || fail "the file A got is not whole"
[ ! -e "$ROOT/a/none.txt" ] || fail "the failed get left a file"
echo "files: whole each way"
browse_check_capture 2
obex 'obex.resp_code == 0x44'
[ "$MATCHED" -gt 0 ] || fail "no Not Found for the missing file"

# B's trace and tshark on B's capture count the same packets each way:
#   trace_agrees FILTER SENT-LINE RECEIVED-LINE   (extended regular expressions;
#   an empty one leaves that direction out)
CAP_B=$(ls "$ROOT"/b/mnt/sdcard/*.cfa)
trace_agrees() {
  local dir re n want total=0
  for dir in 0 1; do
    re=$2
    [ "$dir" = 1 ] && re=$3
    [ -n "$re" ] || continue
    two_phones_tshark "$ROOT/trace_count.txt" -r "$CAP_B" "${DECODE[@]}" \
      -Y "($1) && hci_h4.direction == $dir" -T fields -e frame.number
    want=$(grep -c . "$ROOT/trace_count.txt")
    n=$(grep -Ec "$re" "$ROOT/b/kstd.log")
    [ "$n" = "$want" ] ||
      fail "B's trace has $n lines '$re', tshark $want frames of '$1' in direction $dir"
    total=$((total + want))
  done
  [ "$total" -gt 0 ] || fail "no frame of '$1' in B's capture"
  echo "trace: $1 as tshark counts it each way"
}
trace_agrees "obex.opcode" "OBX SEND .* Request " "OBX RECV .* Request "
trace_agrees "obex.resp_code" "OBX SEND Response code " "OBX RECV Response code "
# The row of each packet: B is the server, it receives the Connect and answers it.
trace_agrees "obex.opcode == 0x00" "" "type 1\(connect_req\)"
trace_agrees "obex.resp_code && obex.version" "type 9\(connect_rsp\)" ""
trace_agrees "btsdp.pdu" "Sent SDP message\." "Rcvd SDP message\."
trace_agrees "btrfcomm" "RFCOMM SENT " "RFCOMM RECV "
echo PASS
