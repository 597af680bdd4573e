#!/bin/bash
# A serial port between two phones: btvirt and, for each phone, a bridge
# and the stack of two_phones_rfcomm_test on it. Phone B serves an RFCOMM
# channel; phone A connects, sets line settings and modem signals, both
# send a patterned block (TWO_PHONES_RFCOMM_BYTES, 1 MiB by default; only A
# with TWO_PHONES_RFCOMM_ONE_WAY=1) while B turns its receive flow off and
# on, and A closes; then both send on a GAP channel A opens to B, and A
# closes it. Both captures must decode with tshark and btmon, without a
# malformed packet. The protocol trace is on: each phone's log shows every
# RFCOMM frame of its capture decoded, with no decoder error line.
#   two_phones_rfcomm_e2e.sh BRIDGE TEST
set -uo pipefail
. "$(dirname "$(realpath "$0")")/../two_phones/two_phones_lib.sh"
two_phones_enter "$@"
# A caller may turn the trace off (the benchmark does): its checks are then
# left out.
export TWO_PHONES_PROTOCOL_TRACE=${TWO_PHONES_PROTOCOL_TRACE:-3}
two_phones_run
grep -h "^[AB]: " "$ROOT/a/test.log" "$ROOT/b/test.log"

A=$CAP_A.txt B=$CAP_B.txt
for what in SABM UA UIH; do
  grep -q "RFCOMM.* $what Channel=" "$A" || fail "phone A's capture has no RFCOMM $what"
  grep -q "RFCOMM.* $what Channel=" "$B" || fail "phone B's capture has no RFCOMM $what"
done
grep -q "DISC Channel=3" "$A" && grep -q "DISC Channel=0" "$A" || fail "phone A did not close channel and multiplexer"
grep -q "UA Channel=0" "$B" || fail "phone B did not accept the multiplexer close"
grep -q "Disconnection Response.*RFCOMM" "$A" || fail "the L2CAP channel was not closed"
grep -q "Rcvd Disconnection Response.*PSM: 0x1003" "$A" || fail "the GAP channel was not closed"
for p in a b; do
  [ "$TWO_PHONES_PROTOCOL_TRACE" != 0 ] || break
  log=$ROOT/$p/test.log cap=$(ls "$ROOT"/$p/mnt/sdcard/*.cfa)
  for what in "-  SABME dlci: 0" "-     UA dlci: 0" \
              "Mx Ctrl -     PN dlci:" "Mx Ctrl -    MSC dlci:" "credit:"; do
    grep -q -- "$what" "$log" || fail "phone $p's trace lacks: $what"
  done
  two_phones_count "$cap" btrfcomm
  ours=$(grep -c "RFCOMM \(SENT\|RECV\)    - " "$log")
  [ "$ours" = "$MATCHED" ] || fail "phone $p's trace decodes $ours RFCOMM frames, its capture holds $MATCHED"
  bad="EA in Address|is not matched|Unexpected|too short|ERROR - parameter length"
  if grep -E "$bad" "$log"; then fail "phone $p's trace reports a decoding error"; fi
done
echo PASS
