#!/bin/bash
# Printing through the printing protocol over btvirt: A is the real daemon,
# its framework client printing a text page with its job values; B is the
# printer of two_daemons_pr_bpp_test on its own stack. B's page is A's;
# both captures decode in tshark (OBEX with the printing parameters) and
# btmon; every SOAP body of the capture is well-formed for xmllint.
#   two_daemons_pr_bpp_e2e.sh BRIDGE TEST   (TWO_DAEMONS_KSTD: the daemon)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/two_daemons_lib.sh"
two_daemons_enter "$@"
two_daemons_activate a

two_daemons_run_with_stack
grep -h "^phone a: printing\|^B: " "$ROOT/a/test.log" "$ROOT/b/test.log"
[ "$status_a" = 0 ] || fail "phone A failed: $(cat "$ROOT/a/phone.log")"
[ "$status_b" = 0 ] || fail "the printer failed: $(tail -20 "$ROOT/b/test.log")"
cmp -s "$ROOT/a/sdcard/page.txt" "$ROOT/b/page.txt" || fail "the printed page differs"

CAP_A=$(ls "$ROOT"/a/mnt/sdcard/*.cfa 2>/dev/null | head -n1)
CAP_B=$(ls "$ROOT"/b/mnt/sdcard/*.cfa 2>/dev/null | head -n1)
DECODE=(-d "btrfcomm.dlci==10,obex" -d "btrfcomm.dlci==11,obex" -d "btrfcomm.dlci==12,obex"
        -d "btrfcomm.dlci==13,obex")
for cap in "$CAP_A" "$CAP_B"; do
  two_phones_check_capture "$cap"
  two_phones_tshark "$ROOT/obex.txt" -r "$cap" "${DECODE[@]}" -Y obex -T fields -e obex.opcode \
    -e obex.type -e obex.name -e obex.parameter.value.job_id
  grep -q "x-obex/bt-SOAP" "$ROOT/obex.txt" || fail "no SOAP request in $cap"
  grep -qP "text/plain\tpage.txt\t300" "$ROOT/obex.txt" || fail "no Put of page.txt with job 300 in $cap"
done
# The SOAP bodies A sent and got, each checked by xmllint.
two_phones_tshark "$ROOT/soap.txt" -r "$CAP_A" "${DECODE[@]}" -Y 'obex.type == "x-obex/bt-SOAP" || obex.header.value.byte_sequence' \
  -T fields -e obex.header.value.byte_sequence
n=0
while read -r hex; do
  for h in ${hex//,/ }; do
    body=$(echo "$h" | xxd -r -p | sed -n '/<?xml\|<s:Envelope/,$p')
    [ -n "$body" ] || continue
    echo "$body" | xmllint --noout - 2> "$ROOT/xmllint.err" || fail "SOAP body: $(cat "$ROOT/xmllint.err")"
    n=$((n + 1))
  done
done < "$ROOT/soap.txt"
[ "$n" -ge 2 ] || fail "only $n SOAP bodies in the capture"
echo "SOAP bodies checked: $n"
echo PASS
