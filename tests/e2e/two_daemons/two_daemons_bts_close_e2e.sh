#!/bin/bash
# A framework RFCOMM socket written and closed at once, between two daemons
# (two_daemons_bts_close_test): one connection per case of the table, 4 KiB,
# 64 KiB and 1 MiB written by B and by A, each closed at once and each
# closed once the writer's data socket was read empty. The reader has every
# byte, in order, when it hears of the close, and nothing is said to be
# lost. In each capture every DISC the writer sends on A's server channel
# follows all the bytes it wrote, counted by tshark's RFCOMM dissector.
# "stalled": A's framework never reads while B writes 1 MiB and closes; B's
# close still ends within its bound and both daemons name the bytes lost.
# With "chip" both bridges report a chip's ACL buffers.
#   two_daemons_bts_close_e2e.sh BRIDGE CLIENT [stalled] [chip]
#   (TWO_DAEMONS_KSTD: the daemon)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/two_daemons_lib.sh"
# The outer call sets the scenario up; the one inside the namespaces inherits it.
if [ "${1:-}" != --inner ]; then
  export BTS_CLOSE_VARIANTS="at-once drained"
  for mode in "${@:3}"; do
    case "$mode" in
      stalled) export BTS_CLOSE_VARIANTS=stalled ;;
      chip) export TWO_DAEMONS_BRIDGE_ARGS_A="--acl-buffers 8:1021" \
        TWO_DAEMONS_BRIDGE_ARGS_B="--acl-buffers 8:1021" ;;
      *) echo "usage: $0 BRIDGE CLIENT [stalled] [chip]" >&2; exit 2 ;;
    esac
  done
  set -- "$1" "$2"
fi
two_daemons_enter "$@"
two_daemons_activate a b
scenario_report() {
  grep -h "phone .: case" "$ROOT"/a/test.log "$ROOT"/b/test.log >&2
}
two_daemons_run
grep -h "phone .: case" "$ROOT"/a/test.log "$ROOT"/b/test.log

# Lines of the daemons' logs that say bytes were lost, anywhere in a line
# (threads' lines may run together).
lost_lines() {
  local n
  n=$(grep -c -E "[0-9]+ (received )?bytes not delivered" "$ROOT/$1/kstd.log")
  [ $? -le 1 ] || fail "cannot read phone $1's daemon log"
  echo "$n"
}

if [ "$BTS_CLOSE_VARIANTS" = stalled ]; then
  line=$(grep -m1 "^phone b: case 0 wrote [0-9]* bytes [0-9a-f]*, closed in [0-9]* ms$" \
    "$ROOT/b/test.log") || fail "phone b: its close never ended"
  ms=${line##* in }
  ms=${ms% ms}
  # The bound is 20 s without progress, then the DISC's own 3 s at most.
  [ "$ms" -ge 15000 ] && [ "$ms" -le 40000 ] || fail "phone b: the close took $ms ms"
  grep -q -x "phone a: case 0 took nothing, its close told" "$ROOT/a/test.log" ||
    fail "phone a: never told of B's close"
  grep -q -E "no progress for 20 s, [1-9][0-9]* bytes not delivered" "$ROOT/b/kstd.log" ||
    fail "phone b's daemon does not name the bytes it could not send"
  grep -q -E "took nothing for 20 s, [1-9][0-9]* received bytes not delivered" \
    "$ROOT/a/kstd.log" || fail "phone a's daemon does not name the bytes its framework never took"
  tshark -r "$CAP_B" -Y "btrfcomm.channel == 5 && btrfcomm.frame_type == 0x43" -T fields \
    -e frame.number > "$ROOT/disc.B" || fail "tshark cannot read $CAP_B"
  [ -s "$ROOT/disc.B" ] || fail "phone b: no DISC on channel 5"
  grep -q "RFCOMM" "$CAP_B.btmon" || fail "btmon does not show phone B's RFCOMM"
  echo PASS
  exit 0
fi

# What each reader got is what its writer wrote, all before the close.
n_cases=0
while read -r k bytes sum; do
  n_cases=$((n_cases + 1))
  got=$(grep -c -x "phone [ab]: case $k received $bytes bytes $sum before the close, $bytes in all, first wrong byte at -1" \
    "$ROOT"/a/test.log "$ROOT"/b/test.log | awk -F: '{s += $NF} END {print s}')
  [ "$got" = 1 ] || fail "case $k: the reader did not have the $bytes bytes written ($sum) at the close"
done < <(sed -n 's/^phone [ab]: case \([0-9]*\) wrote \([0-9]*\) bytes \([0-9a-f]*\), closed in [0-9]* ms$/\1 \2 \3/p' \
  "$ROOT"/a/test.log "$ROOT"/b/test.log)
[ "$n_cases" = 12 ] || fail "$n_cases of 12 cases were written and closed"
for p in a b; do
  n=$(lost_lines $p)
  [ "$n" = 0 ] || fail "phone $p's daemon says $n times that bytes were lost"
done

# Phone $1's capture: at each DISC it sends on channel 5, the data bytes it
# sent there so far are those of the cases it wrote, up to that one.
for p in A B; do
  cap=CAP_$p
  w=$(echo $p | tr AB ab)
  tshark -r "${!cap}" -Y "btrfcomm.channel == 5 && (btrfcomm.frame_type == 0xef || btrfcomm.frame_type == 0x43)" \
    -T fields -e hci_h4.direction -e btrfcomm.frame_type -e btrfcomm.len > "$ROOT/frames.$p" ||
    fail "tshark cannot read ${!cap}"
  want=$(sed -n "s/^phone $w: case [0-9]* wrote \([0-9]*\) bytes .*/\1/p" "$ROOT/$w/test.log" |
    awk '{s += $1; printf "%d ", s}')
  seen=$(awk -F'\t' '$1 == "0x00" && $2 ~ /ef$/ {s += $3} $1 == "0x00" && $2 ~ /43$/ {printf "%d ", s}' \
    "$ROOT/frames.$p")
  echo "phone $p: bytes sent at each of its DISCs: $seen (written: $want)"
  [ "$seen" = "$want" ] || fail "phone $p: a DISC went before all the bytes written"
  got=$(awk -F'\t' '$1 == "0x01" && $2 ~ /ef$/ {s += $3} END {print s + 0}' "$ROOT/frames.$p")
  other=$(echo $w | tr ab ba)
  sent=$(sed -n "s/^phone $other: case [0-9]* wrote \([0-9]*\) bytes .*/\1/p" "$ROOT/$other/test.log" |
    awk '{s += $1} END {print s + 0}')
  [ "$got" = "$sent" ] || fail "phone $p: received $got RFCOMM data bytes where $sent were written"
  grep -q "RFCOMM" "${!cap}.btmon" || fail "btmon does not show phone $p's RFCOMM"
done
echo PASS
