#!/bin/bash
# The audio gateway between two daemons (two_daemons_ag_test): phone B, a
# hands-free unit speaking AT through an RFCOMM socket of its framework,
# brings up the service-level connection with phone A's gateway. In both
# captures tshark's RFCOMM and hands-free dissectors decode the AT commands
# and result codes, and A's shows the voice link being set up. With
# "headset" as third argument B is a headset on A's headset channel instead
# (a room of its own: one peer connection per daemon run), its button press
# reaches A's framework and tshark's headset dissector decodes it.
#   two_daemons_ag_e2e.sh BRIDGE CLIENT [headset]   (TWO_DAEMONS_KSTD: the daemon)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/two_daemons_lib.sh"
[ "${1:-}" = --inner ] || export TWO_DAEMONS_AG_LEG=${3:-}
two_daemons_enter "$@"
two_daemons_activate a b
two_daemons_run
grep -h "phone .:" "$ROOT"/a/test.log "$ROOT"/b/test.log

if [ "$TWO_DAEMONS_AG_LEG" = headset ]; then
  for p in A B; do
    cap=CAP_$p
    two_phones_tshark "$ROOT/hsp.$p" -r "${!cap}" -Y "bthsp" -T fields -e btrfcomm.channel \
      -e bthsp.at_cmd
    grep -q "+CKPD" "$ROOT/hsp.$p" || fail "phone $p: tshark decodes no +CKPD: $(head "$ROOT/hsp.$p")"
    grep -qw "OK" "$ROOT/hsp.$p" || fail "phone $p: tshark decodes no OK on the headset channel"
  done
  echo "phone A headset lines: $(wc -l < "$ROOT/hsp.A")"
  echo PASS
  exit 0
fi

for p in A B; do
  cap=CAP_$p
  two_phones_tshark "$ROOT/hfp.$p" -r "${!cap}" -Y "bthfp" -T fields -e btrfcomm.channel \
    -e bthfp.role -e bthfp.at_cmd
  for cmd in +BRSF +CIND +CMER +CLIP +BVRA ERROR; do
    grep -q -- "$cmd" "$ROOT/hfp.$p" || fail "phone $p: tshark decodes no $cmd: $(head "$ROOT/hfp.$p")"
  done
  awk '$1 != 1 { bad = 1 } END { exit bad }' "$ROOT/hfp.$p" || fail "phone $p: AT off channel 1"
  two_phones_tshark "$ROOT/ring.$p" -r "${!cap}" -Y 'bthfp && frame contains "RING"'
  [ -s "$ROOT/ring.$p" ] || fail "phone $p: no RING in the hands-free frames"
done
echo "phone A hands-free lines: $(wc -l < "$ROOT/hfp.A")"
# The voice link: A's daemon asks for it and the controller reports it.
two_phones_tshark "$ROOT/sco.A" -r "$CAP_A" -Y \
  "bthci_cmd.opcode == 0x0428 || bthci_cmd.opcode == 0x0401 || bthci_cmd.opcode == 0x0429 || bthci_evt.code == 0x2c || bthci_evt.code == 0x03" \
  -T fields -e bthci_cmd.opcode -e bthci_evt.code -e bthci_evt.link_type
cat "$ROOT/sco.A"
grep -Eq "^0x0428|^0x0429" "$ROOT/sco.A" || fail "phone A: no synchronous connection set-up command"
grep -q "Synchronous Connect Complete" "$CAP_A.btmon" || fail "btmon shows no synchronous connection"
echo PASS
