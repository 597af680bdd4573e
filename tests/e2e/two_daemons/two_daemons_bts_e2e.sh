#!/bin/bash
# RFCOMM sockets of the framework between two daemons (two_daemons_bts_test):
# 1 MiB each way at once, in four rounds, reaches the other phone's data
# channel whole and in order; each round's checksum as received matches the
# sender's. Both captures carry the channel's RFCOMM frames both ways, which
# tshark's RFCOMM dissector decodes on the server channel A listened on.
# With "eager" as third argument each phone writes the moment its end of a
# connection opens, and A closes while B still writes, three connections in
# a row: each phone's log has every connection's opening bytes, and both
# captures show the three connections' data and their ends (DISC) on A's
# server channel.
#   two_daemons_bts_e2e.sh BRIDGE CLIENT [eager]   (TWO_DAEMONS_KSTD: the daemon)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/two_daemons_lib.sh"
[ "${1:-}" = --inner ] || export TWO_DAEMONS_BTS_MODE=${3:-}
two_daemons_enter "$@"
two_daemons_activate a b
two_daemons_run
grep -h "phone .:" "$ROOT"/a/test.log "$ROOT"/b/test.log

# Phone $1's capture carries more than $3 RFCOMM frames of more than $2
# bytes on channel 5 in each direction (or in direction $4 alone).
expect_data_frames() {
  local p=$1 cap=CAP_$1 dir n
  tshark -r "${!cap}" -Y "btrfcomm.channel == 5 && btrfcomm.len > $2" -T fields \
    -e hci_h4.direction > "$ROOT/frames.$p" || fail "tshark cannot read ${!cap}"
  for dir in ${4:-0x00 0x01}; do
    n=$(grep -c "^$dir$" "$ROOT/frames.$p")
    echo "phone $p: $n RFCOMM data frames on channel 5, direction $dir"
    [ "$n" -gt "$3" ] || fail "phone $p: too few RFCOMM data frames on channel 5 in direction $dir"
  done
}

if [ "$TWO_DAEMONS_BTS_MODE" = eager ]; then
  for p in a b; do
    for c in 0 1 2; do
      grep -q "^phone $p: connection $c received [0-9a-f]*$" "$ROOT/$p/test.log" ||
        fail "phone $p: connection $c did not bring its opening bytes"
    done
  done
  for p in A B; do
    cap=CAP_$p
    expect_data_frames "$p" 0 10
    tshark -r "${!cap}" -Y "btrfcomm.channel == 5 && btrfcomm.frame_type == 0x43" -T fields \
      -e frame.number > "$ROOT/disc.$p" || fail "tshark cannot read ${!cap}"
    n=$(wc -l < "$ROOT/disc.$p")
    echo "phone $p: $n RFCOMM DISC frames on channel 5"
    [ "$n" -ge 3 ] || fail "phone $p: fewer RFCOMM DISC frames on channel 5 than connections"
    grep -q "RFCOMM" "${!cap}.btmon" || fail "btmon does not show phone $p's RFCOMM"
  done
  echo PASS
  exit 0
fi

# "phone x: round R sent S received G": what one phone got is what the other
# sent. With TWO_DAEMONS_BTS_ONE_WAY (the benchmark's) only B sends.
dirs=("a b" "b a")
[ -n "${TWO_DAEMONS_BTS_ONE_WAY:-}" ] && dirs=("a b")
for r in 0 1 2 3; do
  for d in "${dirs[@]}"; do
    read -r to from <<< "$d"
    sent=$(sed -n "s/^phone $from: round $r sent \([0-9a-f]*\) received .*/\1/p" "$ROOT/$from/test.log")
    got=$(sed -n "s/^phone $to: round $r sent [0-9a-f]* received \([0-9a-f]*\)$/\1/p" "$ROOT/$to/test.log")
    [ -n "$sent" ] && [ "$sent" = "$got" ] ||
      fail "round $r: phone $to received ${got:-nothing} where phone $from sent ${sent:-nothing}"
  done
done

for p in A B; do
  cap=CAP_$p
  # B's data leaves B (0x00) and reaches A (0x01).
  one_way=""
  [ -n "${TWO_DAEMONS_BTS_ONE_WAY:-}" ] && { one_way=0x01; [ $p = B ] && one_way=0x00; }
  expect_data_frames "$p" 100 100 "$one_way"
  grep -q "RFCOMM" "${!cap}.btmon" || fail "btmon does not show phone $p's RFCOMM"
done
echo PASS
