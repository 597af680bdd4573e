#!/bin/bash
# A Hardware Error on phone A's controller while A bonds with B
# (two_daemons_hw_error_test.cc): CASE "link" sends it with the bonded
# link up, "bond" right after the first command that follows Connect
# Complete. A's framework hears the link go down, or the bonding end. A's
# capture holds the event where the case puts it; both daemons exit 0.
#   two_daemons_hw_error_e2e.sh BRIDGE CLIENT CASE   (TWO_DAEMONS_KSTD: the daemon)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/two_daemons_lib.sh"
# The case reaches the isolated run through the environment.
[ "${1:-}" = --inner ] || export HW_ERROR_CASE=${3:-}
two_daemons_enter "$@"
case "$HW_ERROR_CASE" in
  # Read Local OOB Data, which A's framework asks for once bonded.
  link) export TWO_DAEMONS_BRIDGE_ARGS_A="--hw-error-after-opcode 0x0c57" GTEST_FILTER='*BondedLinkDown' ;;
  # Read Clock Offset.
  bond) export TWO_DAEMONS_BRIDGE_ARGS_A="--hw-error-after-opcode 0x041f" GTEST_FILTER='*BondingCut' ;;
  *) fail "unknown case '$HW_ERROR_CASE'" ;;
esac
two_daemons_run
grep -h "phone .: DTUN_SIG" "$ROOT"/a/test.log "$ROOT"/b/test.log
grep -q "Hardware Error 0x01 sent" "$ROOT/a/bridge.log" || fail "A's bridge sent no Hardware Error"

# Frame numbers of A's capture for a filter.
frames() {
  tshark -r "$CAP_A" -Y "$1" -T fields -e frame.number > "$ROOT/frames.txt" ||
    fail "tshark cannot read $CAP_A with $1"
  head -n1 "$ROOT/frames.txt"
}
err=$(frames "bthci_evt.code == 0x10")
[ -n "$err" ] || fail "A's capture shows no Hardware Error event"
grep -q "^> HCI Event: Hardware Error (0x10) plen 1" "$CAP_A.btmon" ||
  fail "btmon shows no Hardware Error event"
conn=$(frames "bthci_evt.code == 0x03 && bthci_evt.status == 0")
[ -n "$conn" ] && [ "$conn" -lt "$err" ] || fail "no link came up before the error"
if [ "$HW_ERROR_CASE" = link ]; then
  # The link the error took down was still up: no disconnection before it.
  disc=$(frames "bthci_evt.code == 0x05")
  [ -z "$disc" ] || [ "$disc" -gt "$err" ] || fail "the bonded link was down before the error"
fi
echo PASS
