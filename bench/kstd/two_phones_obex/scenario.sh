#!/bin/bash
# The room of the OBEX bench: the two-phone set-up with the bench's copy of
# the OBEX scenario program; passes when both phones pass and both captures
# decode (packets larger than one L2CAP PDU, TWO_PHONES_OBEX_MTU, are
# segmented SDUs, legal here).
#   scenario.sh BRIDGE TEST
set -uo pipefail
. "$(dirname "$(realpath "$0")")/../../../tests/e2e/two_phones/two_phones_lib.sh"
two_phones_enter "$@"
[ "${TWO_PHONES_OBEX:-}" = l2cap ] && [ -n "${TWO_PHONES_OBEX_MTU:-}" ] &&
  TWO_PHONES_LEGAL='btl2cap.control_sar != 0'
two_phones_run
grep -h "^[AB]: " "$ROOT/a/test.log" "$ROOT/b/test.log"
echo PASS
