#!/bin/bash
# The demo's two phones: two daemons on one btvirt, each driven by
# kst-client through demo_phone.sh; prints what phone A's client saw.
#   two_daemons_demo.sh BRIDGE   (TWO_DAEMONS_KSTD, KST_CLIENT)
set -uo pipefail
HERE=$(dirname "$(realpath "$0")")
. "$HERE/two_daemons_lib.sh"
[ $# = 1 ] && set -- "$1" "$HERE/demo_phone.sh"
two_daemons_enter "$@"
two_daemons_run
echo "--- phone A's framework client (discovery, then bonding):"
sed 's/^/    /' "$ROOT/a/client.out"
echo "--- phone B's framework client:"
grep -E "register|call|answer|AUTH_COMP|PIN_REQ|CFM_REQ" "$ROOT/b/client.out" | sed 's/^/    /'
echo "--- inquiry results in A's capture (tshark): $(tshark -r "$CAP_A" \
  -Y "bthci_evt.code == 0x02 || bthci_evt.code == 0x22 || bthci_evt.code == 0x2f" | wc -l)"
grep -q 'AUTH_COMP (51) status=0 key_present=1' "$ROOT/a/client.out" || fail "phone A did not bond"
echo PASS
