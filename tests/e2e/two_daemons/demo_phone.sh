#!/bin/bash
# One phone of the demo's room, driven by kst-client only (KST_CLIENT):
# phone B names itself "Second phone", becomes discoverable and answers
# pairing questions as its user would (PIN 2468); phone A discovers, picks
# the phone called "Second phone" and bonds with it.
set -uo pipefail
C=${KST_CLIENT:?kst-client}
OUT=$TWO_DAEMONS_ROOT/client.out
if [ "$TWO_DAEMONS_ROLE" = b ]; then
  touch "$TWO_DAEMONS_ROOT/../b.visible"
  exec "$C" register DTUN call set_name "name=Second phone" call set_mode mode=2 answer 2468 \
    signals 30000 > "$OUT" 2>&1
fi
for _ in $(seq 100); do [ -e "$TWO_DAEMONS_ROOT/../b.visible" ] && break; sleep 0.1; done
sleep 2
"$C" register DTUN call set_name "name=First phone" call set_mode mode=1 call start_discovery \
  expect discovery_complete 30000 > "$OUT" 2>&1 || exit 1
addr=$(grep -F 'name="Second phone"' "$OUT" | head -n1 | sed 's/.* addr=\([0-9A-F:]*\) .*/\1/')
[ -n "$addr" ] || { echo "no phone called Second phone" >> "$OUT"; exit 1; }
"$C" register DTUN answer 2468 call create_bonding "addr=$addr" expect auth_comp 60000 \
  >> "$OUT" 2>&1
