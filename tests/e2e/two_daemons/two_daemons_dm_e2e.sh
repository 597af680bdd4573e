#!/bin/bash
# Device management between two daemons on one btvirt, each driven by its
# own framework client (two_daemons_dm_test.cc): discovery, simple-pairing
# bonding, unbonding and a service lookup. The captures show the
# discovery and the pairing as tshark and btmon decode them; B's EIR, as
# tshark decodes it, carries its name; no log holds a link key.
#   two_daemons_dm_e2e.sh BRIDGE CLIENT   (TWO_DAEMONS_KSTD: the daemon)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/two_daemons_lib.sh"
two_daemons_enter "$@"
two_daemons_run
grep -h "phone .: DTUN_SIG" "$ROOT"/a/test.log "$ROOT"/b/test.log

field() {  # capture, filter, field
  tshark -r "$1" -Y "$2" -T fields -e "$3" || fail "tshark cannot read $1 with $2"
}
n=$(field "$CAP_A" "bthci_cmd.opcode == 0x0401" frame.number | wc -l)
[ "$n" -ge 1 ] || fail "phone A sent no inquiry"
names=$(field "$CAP_B" "bthci_cmd.opcode == 0x0c52" btcommon.eir_ad.entry.device_name)
echo "phone B EIR names:" $names
echo "$names" | grep -qx "Phone B" || fail "phone B's EIR lacks its name"
uuids=$(field "$CAP_B" "bthci_cmd.opcode == 0x0c52" btcommon.eir_ad.entry.uuid_16 | tail -n1)
echo "phone B EIR 16-bit UUIDs (last block): $uuids"
echo "$uuids" | grep -qi "0x1101" || fail "phone B's EIR lacks the serial port it added"
for p in A B; do
  cap=CAP_$p
  n=$(field "${!cap}" "bthci_evt.code == 0x36" frame.number | wc -l)
  [ "$n" -ge 1 ] || fail "phone $p: no Simple Pairing Complete"
  grep -q "Simple Pairing Complete" "${!cap}.btmon" || fail "btmon does not show phone $p's pairing"
done
grep -q "Remote Name Request" "$CAP_A.btmon" || fail "btmon shows no name request of phone A"
# A link key never reaches a log: the keys of the captures' Link Key
# Notifications are zeroed there, so look for the key's type field only.
for p in a b; do
  if grep -aiE "link.?key[^s]*[0-9a-f]{32}" "$ROOT/$p/kstd.log"; then fail "phone $p logs a link key"; fi
done
echo PASS
