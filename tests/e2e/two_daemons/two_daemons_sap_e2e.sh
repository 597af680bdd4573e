#!/bin/bash
# A SIM access client served by a daemon's simulated card: phone B is a
# real daemon whose framework client (two_daemons_sap_test.cc, role b)
# enables the server, says the SIM is ready, pairs and allows the
# service; phone A is the test program's own stack as the client (role
# a): connect, the server's status, the ATR, an APDU, the card reader's
# status, disconnect. tshark's SAP dissector must show each message with
# its parameters in both captures.
#   two_daemons_sap_e2e.sh BRIDGE CLIENT   (TWO_DAEMONS_KSTD: the daemon)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/two_daemons_lib.sh"
. "$(dirname "$(realpath "$0")")/two_daemons_hid_lib.sh"
two_daemons_enter "$@"
stack_peer_run

DECODE=()
for d in $(seq 2 61); do DECODE+=(-d "btrfcomm.dlci==$d,btsap"); done
sap() {
  two_phones_tshark "$ROOT/sap.txt" -r "$1" "${DECODE[@]}" -Y "$2" -T fields -e frame.number
  MATCHED=$(grep -c . "$ROOT/sap.txt")
  [ "$MATCHED" -ge "$3" ] || fail "$MATCHED frames of '$2' in $1, want $3"
}
for cap in "$CAP_A" "$CAP_B"; do
  sap "$cap" "btsap && (_ws.malformed || _ws.expert.severity == error)" 0
  [ "$MATCHED" = 0 ] || fail "malformed SAP in $cap"
  sap "$cap" "btsap.msg_id == 0x00 && btsap.parameter.max_msg_size == 300" 1
  sap "$cap" "btsap.msg_id == 0x01 && btsap.parameter.connection_status == 0" 1
  sap "$cap" "btsap.msg_id == 0x11 && btsap.parameter.status_change == 1" 1
  sap "$cap" "btsap.msg_id == 0x07 && btsap.number_of_parameters == 0" 1
  sap "$cap" "btsap.msg_id == 0x08 && btsap.parameter.result_code == 0 && btsap.parameter_id == 0x06" 1
  sap "$cap" "btsap.msg_id == 0x05 && btsap.parameter_id == 0x04" 1
  sap "$cap" "btsap.msg_id == 0x06 && btsap.parameter.result_code == 6" 1
  sap "$cap" "btsap.msg_id == 0x10 && btsap.parameter.card_reader_status.card_powered == 1" 1
  sap "$cap" "btsap.msg_id == 0x02" 1
  sap "$cap" "btsap.msg_id == 0x03" 1
done
echo PASS
