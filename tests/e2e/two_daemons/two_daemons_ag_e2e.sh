#!/bin/bash
# The audio gateway between two daemons (two_daemons_ag_test): phone B, a
# hands-free unit speaking AT through an RFCOMM socket of its framework,
# brings up the service-level connection with phone A's gateway. In both
# captures tshark's RFCOMM and hands-free dissectors decode the AT commands
# and result codes, and A's shows the voice link being set up. With
# "headset" as third argument B is a headset on A's headset channel instead
# (a room of its own: one peer connection per daemon run), its button press
# reaches A's framework and tshark's headset dissector decodes it.
# With "hold" or "hold_closed" B is a headset whose text A's framework does
# not take (it never takes the connection, or closes its data channel),
# while a fresh socket pair on server channel 5 moves 64 KiB both ways.
#   two_daemons_ag_e2e.sh BRIDGE CLIENT [headset|hold|hold_closed]
#   (TWO_DAEMONS_KSTD: the daemon)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/two_daemons_lib.sh"
[ "${1:-}" = --inner ] || export TWO_DAEMONS_AG_LEG=${3:-}
two_daemons_enter "$@"
two_daemons_activate a b
# The room's report, then each daemon's last warnings.
eval "two_phones_$(declare -f scenario_report)"
scenario_report() {
  local p
  two_phones_scenario_report
  for p in a b; do
    echo "--- phone $p daemon, last warnings"
    grep -E "^[EW]/" "$ROOT/$p/kstd.log" | tail -25
  done
}
two_daemons_run
grep -h "phone .:" "$ROOT"/a/test.log "$ROOT"/b/test.log

case "$TWO_DAEMONS_AG_LEG" in
hold | hold_closed)
  for p in A B; do
    cap=CAP_$p
    two_phones_tshark "$ROOT/hsp.$p" -r "${!cap}" -Y "bthsp" -T fields -e btrfcomm.channel \
      -e bthsp.at_cmd
    grep -q "+VGS" "$ROOT/hsp.$p" || fail "phone $p: tshark decodes none of the held text"
    # The held text may end inside a line, which tshark joins to the next
    # connection's first: the button press is found by its bytes.
    two_phones_count "${!cap}" 'bthsp && frame contains "AT+CKPD=200"'
    [ "$MATCHED" -gt 0 ] || fail "phone $p: no headset button press in the headset frames"
    grep -qw "OK" "$ROOT/hsp.$p" || fail "phone $p: tshark decodes no OK on the headset channel"
    two_phones_count "${!cap}" "btrfcomm.channel == 5 && btrfcomm.len > 0"
    [ "$MATCHED" -gt 64 ] || fail "phone $p: $MATCHED RFCOMM data frames of the fresh pair"
    n=$(grep -cE "Address: 0x.. cr . dlci 0x0[ab]$" "${!cap}.btmon")
    [ "$n" -gt 64 ] || fail "phone $p: btmon decodes $n RFCOMM frames of the fresh pair"
    echo "phone $p: headset lines $(wc -l < "$ROOT/hsp.$p"), pair frames $MATCHED (btmon $n)"
  done
  # An honest headset loses nothing: its credits hold it before the bound.
  ! grep -q "headset text dropped" "$ROOT/a/kstd.log" || fail "phone A dropped headset text"
  echo PASS
  exit 0
  ;;
esac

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
