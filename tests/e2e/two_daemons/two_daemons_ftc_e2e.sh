#!/bin/bash
# Phone A's file transfer client (two_daemons_ftc_test.cc, role a: the test
# program's own stack running the client module) browses phone B's file
# transfer root; B is a real daemon whose framework client (role b) enables
# the server and allows each access. The listings must be well-formed XML
# for xmllint with the names escaped, the files each way must be whole, and
# tshark's OBEX dissector must show the client's Connect, listing Gets and
# SetPaths.
#   two_daemons_ftc_e2e.sh BRIDGE CLIENT   (TWO_DAEMONS_KSTD: the daemon)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/two_daemons_lib.sh"
. "$(dirname "$(realpath "$0")")/two_daemons_browse_lib.sh"
two_daemons_enter "$@"
browse_run
[ "$(cat "$ROOT/a/got.txt")" = "from phone B" ] || fail "the file A got is not whole"
[ ! -e "$ROOT/a/none.txt" ] || fail "the failed get left a file"
echo "files: whole each way"
browse_check_capture 2
obex 'obex.resp_code == 0x44'
[ "$MATCHED" -gt 0 ] || fail "no Not Found for the missing file"
echo PASS
