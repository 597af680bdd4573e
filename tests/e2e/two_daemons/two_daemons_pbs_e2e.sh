#!/bin/bash
# A car kit pulls the phonebook from phone A over btvirt: A is the real
# daemon on a fixture contacts database of 2000 contacts (found through
# "service.vltn.bt.contacts_db"), its framework client allowing every
# request; B is the scripted car kit of two_daemons_pbs_test on its own
# stack. What B received reads in python3-vobject and matches the
# database; both captures decode in tshark (OBEX with its phonebook
# parameters) and btmon.
#   two_daemons_pbs_e2e.sh BRIDGE TEST   (TWO_DAEMONS_KSTD: the daemon)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/two_daemons_lib.sh"
two_daemons_enter "$@"
FIXTURE=$TWO_DAEMONS_DIR/../../bta/pbs
mkdir -p "$ROOT/a/data/contacts" "$ROOT/a/data/property"
"$FIXTURE/make_contacts_db.sh" "$ROOT/a/data/contacts/contacts.db" 2000 90 > /dev/null ||
  fail "no fixture database"
printf '%s' /data/contacts/contacts.db > "$ROOT/a/data/property/service.vltn.bt.contacts_db"
two_daemons_activate a

two_daemons_run_with_stack
grep -h "^phone a: \|^B: " "$ROOT/a/test.log" "$ROOT/b/test.log"
[ "$status_a" = 0 ] || fail "phone A failed: $(cat "$ROOT/a/phone.log")"
[ "$status_b" = 0 ] || fail "the car kit failed"

# The cards: every contact and the missed calls, as vobject reads them
# (the last line of the check counts the cards).
check=$FIXTURE/vcards_check.py
vcards() { /usr/bin/python3 "$check" "$1" > "$ROOT/check.txt" 2>&1 || fail "vobject: $(tail -3 "$ROOT/check.txt")"; }
db="$ROOT/a/data/contacts/contacts.db"
vcards "$ROOT/b/pb.vcf"
[ "$(tail -1 "$ROOT/check.txt")" = cards=2000 ] || fail "phonebook: $(tail -1 "$ROOT/check.txt")"
first=$(sqlite3 "$db" "SELECT data1 FROM data WHERE raw_contact_id = 1 AND mimetype_id = 1;")
grep -qF "|$first|" <(head -1 "$ROOT/check.txt") || fail "the first card is not $first"
vcards "$ROOT/b/entry.vcf"
grep -qx "3.0|.*|EMAIL,FN,N,TEL" "$ROOT/check.txt" || fail "entry not a filtered vCard 3.0: $(cat "$ROOT/check.txt")"
vcards "$ROOT/b/mch.vcf"
want=$(sqlite3 "$db" "SELECT count(*) FROM calls WHERE type = 3;")
[ "$(tail -1 "$ROOT/check.txt")" = "cards=$want" ] || fail "missed calls: $(tail -1 "$ROOT/check.txt"), want $want"
xmllint --noout "$ROOT/b/listing.xml" || fail "the listing is not well-formed"
[ "$(grep -c '<card handle' "$ROOT/b/listing.xml")" = 100 ] || fail "the listing does not hold 100 entries"

# The captures: OBEX on the phonebook channel with its parameters decoded.
scn=$(sed -n 's/^B: phonebook server on channel //p' "$ROOT/b/test.log")
[ -n "$scn" ] || fail "no channel"
CAP_A=$(ls "$ROOT"/a/mnt/sdcard/*.cfa 2>/dev/null | head -n1)
CAP_B=$(ls "$ROOT"/b/mnt/sdcard/*.cfa 2>/dev/null | head -n1)
DECODE=(-d "btrfcomm.dlci==$((scn * 2)),obex" -d "btrfcomm.dlci==$((scn * 2 + 1)),obex")
for cap in "$CAP_A" "$CAP_B"; do
  two_phones_check_capture "$cap"
  two_phones_tshark "$ROOT/obex.txt" -r "$cap" "${DECODE[@]}" -Y obex -T fields -e obex.opcode \
    -e obex.type -e obex.name -e obex.parameter.id -e obex.parameter.value.max_list_count \
    -e obex.parameter.value.list_start_offset -e obex.parameter.value.format \
    -e obex.parameter.value.order
  grep -q "x-bt/phonebook" "$ROOT/obex.txt" || fail "no phonebook pull in $cap"
  grep -q "x-bt/vcard-listing" "$ROOT/obex.txt" || fail "no listing pull in $cap"
  grep -qP "\t100\t5\t" "$ROOT/obex.txt" || fail "MaxListCount 100 and ListStartOffset 5 not decoded in $cap"
  two_phones_count "$cap" "obex.resp_code == 0x10"
  [ "$MATCHED" -gt 10 ] || fail "only $MATCHED Continue answers in $cap"
done
two_phones_count "$CAP_A" "btsdp.service.pbap.pse.supported_repositories.local_phonebook == 1"
[ "$MATCHED" -gt 0 ] || fail "SDP record of the phonebook service not decoded"
echo PASS
