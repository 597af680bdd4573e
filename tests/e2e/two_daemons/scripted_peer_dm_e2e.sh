#!/bin/bash
# The simple-pairing kinds btvirt cannot carry, through the whole daemon on
# the scripted fake controller (scripted_peer_dm_test), inside
# tools/isolate; each kind's capture then decodes in tshark and btmon with
# no malformed packet and shows its pairing step.
#   scripted_peer_dm_e2e.sh TEST   (TWO_DAEMONS_KSTD: the daemon)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/../two_phones/two_phones_lib.sh"
if [ "${1:-}" != --inner ]; then
  test=$(realpath "$1")
  root=$(mktemp -d "${TMPDIR:-/tmp}/scripted_peer_dm.XXXXXX")
  scenario_at_exit "rm -rf '$root'"
  ISOLATE_KEEP="$root:$(dirname "$test"):$(dirname "$TWO_DAEMONS_KSTD")" \
    "$TWO_PHONES_DIR/../../../tools/isolate" "$0" --inner "$test" "$root"
  exit $?
fi
TEST=$2 ROOT=$3
mkdir -p "$ROOT/a" "$ROOT/b"
SCRIPTED_DM_CAPTURES=$ROOT "$TEST" > "$ROOT/a/test.log" 2>&1 || fail "the scenario failed"
grep "DTUN_SIG\|^\[  " "$ROOT/a/test.log"
# The event each kind's pairing step starts with.
for kind in passkey_entry:0x34 passkey_notification:0x3b oob:0x35; do
  cap=$ROOT/${kind%%:*}.cfa
  two_phones_check_capture "$cap"
  two_phones_count "$cap" "bthci_evt.code == ${kind##*:}"
  [ "$MATCHED" = 1 ] || fail "${kind%%:*}: $MATCHED pairing-step events in the capture"
  two_phones_count "$cap" "bthci_evt.code == 0x36"
  [ "$MATCHED" = 1 ] || fail "${kind%%:*}: no Simple Pairing Complete in the capture"
done
echo PASS
