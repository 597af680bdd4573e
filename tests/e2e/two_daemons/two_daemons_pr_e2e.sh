#!/bin/bash
# Printing between two daemons on one btvirt, each driven by its own
# framework client (two_daemons_pr_test.cc): A's printing client prints a
# text page on B, which offers object push and no printing protocol. B's
# SDP answers both searches; tshark's OBEX dissector shows the Put of the
# page with its name, type and length, and B's Success.
#   two_daemons_pr_e2e.sh BRIDGE CLIENT   (TWO_DAEMONS_KSTD: the daemon)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/two_daemons_lib.sh"
two_daemons_enter "$@"
two_daemons_activate a b
two_daemons_run
grep -h "phone a: printing" "$ROOT"/a/test.log

obex() { two_phones_obex "$@"; }
two_phones_check_obex "" "$CAP_A" "$CAP_B"
# Both services were searched for: the printing protocol first, then object push.
uuids=$(tshark -r "$CAP_A" -Y "btsdp.pdu == 0x06" -T fields -e btsdp.data_element.value.uuid_16 \
  2> "$ROOT/tshark.err") ||
  fail "tshark: $(cat "$ROOT/tshark.err")"
echo "phone A searched: $(echo $uuids)"
[ "$(echo $uuids)" = "0x1118 0x1105" ] || fail "searched for '$(echo $uuids)'"
name=$(obex "$CAP_A" "obex.opcode == 0x02 && obex.name" -e obex.name | head -n1)
[ "$name" = page.txt ] || fail "Put name '$name'"
type=$(obex "$CAP_A" "obex.opcode == 0x02 && obex.type" -e obex.type | head -n1)
[ "$type" = text/plain ] || fail "Put type '$type'"
len=$(obex "$CAP_A" "obex.opcode == 0x02 && obex.length" -e obex.length | head -n1)
[ "$len" = "$(stat -c %s "$ROOT/a/sdcard/page.txt")" ] || fail "Put length $len"
[ -n "$(obex "$CAP_A" "obex.resp_code == 0x20" -e frame.number)" ] || fail "no Success response"
echo PASS
