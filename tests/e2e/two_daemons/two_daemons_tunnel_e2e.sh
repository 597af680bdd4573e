#!/bin/bash
# Two real daemons on one btvirt, each driven by its own framework client:
# both register for the tunnel, call methods, get their signals in order
# and reach the test mode; phone A asks for scan mode 1 (connectable), B
# for 2 (discoverable and connectable), which each capture shows as a
# Write Scan Enable of page scan (0x02) or both scans (0x03); the others
# there are the daemon's own (scans off at start and at exit).
#   two_daemons_tunnel_e2e.sh BRIDGE CLIENT   (TWO_DAEMONS_KSTD: the daemon)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/two_daemons_lib.sh"
two_daemons_enter "$@"
two_daemons_run
grep -h "phone .: DTUN_SIG" "$ROOT"/a/test.log "$ROOT"/b/test.log

for p in A B; do
  cap=CAP_$p want=0x02
  [ $p = B ] && want=0x03
  scan=$(tshark -r "${!cap}" -Y "bthci_cmd.opcode == 0x0c1a" -T fields -e bthci_cmd.scan_enable) ||
    fail "tshark cannot read ${!cap}"
  echo "phone $p scan enable:" $scan
  echo "$scan" | grep -qx "$want" || fail "phone $p: no scan enable $want"
  grep -q "Write Scan Enable" "${!cap}.btmon" || fail "btmon does not show phone $p's scan enable"
done
for p in a b; do
  grep -q "Attached client subsystem DTUN" "$ROOT/$p/kstd.log" || fail "phone $p: no tunnel client"
done
echo PASS
