# The browse scenarios: phone B is a real daemon whose framework client
# (role b of the scenario's program) enables the file transfer server and
# allows each access; phone A is the program's own stack (role a) browsing
# B's root. Sourced after two_daemons_lib.sh and two_daemons_enter.

# Fills B's root, runs both phones, and checks the listings A kept with
# xmllint and the file A put into B's docs folder.
browse_run() {
  B=$ROOT/b
  mkdir -p "$B/mnt/sdcard/docs" "$B/data/property" "$B/data/misc/bluetoothd"
  printf 1 > "$B/data/property/service.vltn.bt.activation"
  printf 'from phone B\n' > "$B/mnt/sdcard/docs/a&b.txt"
  printf 'notes\n' > "$B/mnt/sdcard/notes.txt"
  printf 'a&b.txt\nnotes.txt\n' > "$B/data/misc/bluetoothd/browselist.txt"

  scenario_btvirt -s > "$ROOT/btvirt.log" 2>&1 &
  btvirt=$!
  for _ in $(seq 50); do [ -S /tmp/bt-server-bredr ] && break; sleep 0.1; done
  TWO_DAEMONS_PEER=none unshare --net -- "$TWO_DAEMONS_DIR/phone.sh" "$BRIDGE" "$TWO_DAEMONS_KSTD" \
    "$B" "$CLIENT" b "$TWO_DAEMONS_ADDR_B" > "$B/phone.log" 2>&1 &
  phone_b=$!
  for _ in $(seq 300); do [ -e "$ROOT/b.visible" ] && break; sleep 0.1; done
  [ -e "$ROOT/b.visible" ] || fail "phone B's framework never enabled the server: $(cat "$B/phone.log")"
  "$BRIDGE" --link "$ROOT/a/dev/ttyHS0" > "$ROOT/a/bridge.out" 2> "$ROOT/a/bridge.log" &
  bridge_a=$!
  for _ in $(seq 50); do grep -q ready "$ROOT/a/bridge.out" 2>/dev/null && break; sleep 0.1; done
  TWO_PHONES_ROLE=a TWO_PHONES_UART=/dev/ttyHS0 TWO_PHONES_ROOT="$ROOT/a" "$CLIENT" \
    > "$ROOT/a/test.log" 2>&1
  status_a=$?
  touch "$ROOT/a.done"
  wait "$phone_b"
  status_b=$?
  scenario_stop_btvirt "$btvirt"
  kill "$bridge_a" 2>/dev/null
  wait 2>/dev/null
  [ "$status_a" = 0 ] || fail "phone A failed"
  [ "$status_b" = 0 ] || fail "phone B failed: $(cat "$B/phone.log")"
  grep -h "^[AB]: " "$ROOT/a/test.log" "$B/test.log"

  for f in root docs; do
    xmllint --noout "$ROOT/a/$f.xml" || fail "$f listing is not well-formed: $(cat "$ROOT/a/$f.xml")"
  done
  # XPATH: what EXPR yields in A's LISTING.
  x() { XPATH=$(xmllint --xpath "$2" "$ROOT/a/$1.xml" 2>&1) || fail "xmllint $2 on $1: $XPATH"; }
  x root 'string(/folder-listing/folder/@name)'
  [ "$XPATH" = docs ] || fail "root lacks docs"
  x root 'string(/folder-listing/file/@name)'
  [ "$XPATH" = notes.txt ] || fail "root lacks notes.txt"
  x root 'count(//parent-folder)'
  [ "$XPATH" = 0 ] || fail "the root has a parent"
  x docs 'count(/folder-listing/parent-folder)'
  [ "$XPATH" = 1 ] || fail "docs has no parent"
  x docs 'string(/folder-listing/file/@name)'
  [ "$XPATH" = "a&b.txt" ] || fail "docs lacks a&b.txt"
  x docs 'string(/folder-listing/file/@size)'
  [ "$XPATH" = 13 ] || fail "a&b.txt size"
  grep -q 'name="a&amp;b.txt"' "$ROOT/a/docs.xml" || fail "the name is not escaped"
  echo "listings: well-formed, escaped"
  [ "$(cat "$B/mnt/sdcard/docs/up.txt")" = "from phone A" ] || fail "the file A put is not in docs"
  [ ! -e "$B/mnt/sdcard/docs/up.txt.part" ] || fail "a partial file stayed"
}

# Both captures pass two_phones_check_capture; obex FILTER counts, in MATCHED, the
# frames of A's capture tshark's OBEX dissector matches; a Connect with a Target, two
# folder-listing Gets and at least SETPATHS SetPaths must be there.
browse_check_capture() {
  for p in a b; do
    cap=$(ls "$ROOT"/$p/mnt/sdcard/*.cfa 2>/dev/null | head -n1)
    [ -n "$cap" ] || fail "no capture of phone $p"
    two_phones_check_capture "$cap"
  done
  CAP_A=$(ls "$ROOT"/a/mnt/sdcard/*.cfa)
  # MATCHED: the frames of A's capture FILTER matches.
  obex() {
    two_phones_obex "$CAP_A" "$1" -e frame.number > "$ROOT/obex.txt"
    MATCHED=$(grep -c . "$ROOT/obex.txt")
  }
  obex 'obex && (_ws.malformed || _ws.expert.severity == error)'
  [ "$MATCHED" = 0 ] || fail "malformed OBEX"
  obex 'obex.opcode == 0x00 && obex.header.id == 0x46'
  [ "$MATCHED" -gt 0 ] || fail "no Connect with a Target"
  obex 'obex.type == "x-obex/folder-listing"'
  [ "$MATCHED" -ge 2 ] || fail "no folder-listing Gets"
  obex 'obex.opcode == 0x05'
  [ "$MATCHED" -ge "$1" ] || fail "no SetPaths"
}
