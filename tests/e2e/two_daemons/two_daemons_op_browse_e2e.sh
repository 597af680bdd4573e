#!/bin/bash
# A peer browses phone B's file transfer root: B is a real daemon whose
# framework client (two_daemons_op_browse_test.cc, role b) enables the file
# transfer server and allows each access; A is the test program's own
# stack (role a) as OBEX client. A lists the root and a folder, reads a
# file, writes one, goes back up. Both listings must be well-formed XML
# for xmllint with the names escaped, the file written must be whole under
# its name, and tshark's OBEX dissector must show the folder-listing Gets
# and the SetPaths.
#   two_daemons_op_browse_e2e.sh BRIDGE CLIENT   (TWO_DAEMONS_KSTD: the daemon)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/two_daemons_lib.sh"
. "$(dirname "$(realpath "$0")")/two_daemons_browse_lib.sh"
two_daemons_enter "$@"
browse_run
browse_check_capture 3
obex 'obex.resp_code == 0x44'
[ "$MATCHED" -gt 0 ] || fail "no Not Found for the back-up at the root"
echo PASS
