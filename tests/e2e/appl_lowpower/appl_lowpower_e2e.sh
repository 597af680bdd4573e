#!/bin/bash
# kstd -lpm 1 on btvirt, the controller wake line file-backed (rfkill1):
# 0xFC27 carries the sleep parameters, the idle timer releases the line,
# a later command asserts it and the idle timer releases it again; at exit
# 0xFC27 switches sleep off. The capture shows the exact bytes.
set -uo pipefail
. "$(dirname "$(realpath "$0")")/../scenario_lib.sh"
WAKE=sys/class/rfkill/rfkill1/state
if [ -n "${LPM_E2E_AS_HOOK:-}" ]; then
  ROOT=$1 PID=$2
  LOG="$ROOT/kstd.log"
  wait_count() { scenario_wait_logged "$LOG" "$1" "$2"; }
  released() {
    for _ in $(seq 100); do
      [ "$(cat "$ROOT/$WAKE")" = 0 ] && return 0
      sleep 0.05
    done
    return 1
  }
  wait_count "hcilp_do_allow_dev_sleep" 1 || exit 1
  released || { echo "FAIL: wake line not released when idle"; exit 1; }
  N=$(grep -cF "hcilp_do_allow_dev_sleep" "$LOG")
  # Activation makes the profile layer send scan-mode commands.
  printf 1 > "$ROOT/data/property/.act" && mv "$ROOT/data/property/.act" \
    "$ROOT/data/property/service.vltn.bt.activation"
  kill -USR2 "$PID"
  wait_count "hcilp_do_allow_dev_sleep" $((N + 1)) || exit 1
  released || { echo "FAIL: wake line not released again"; exit 1; }
  exit 0
fi

KSTD=$1 BRIDGE=$2 RUNNER=$3
ROOT=$(mktemp -d /tmp/appl_lowpower_e2e.XXXXXX)
scenario_at_exit 'rm -rf "$ROOT"'
scenario_report() { echo "--- kstd.log"; grep -E "HCILP|hcilp|device up|KST-" "$ROOT/kstd.log" | tail -40; }

mkdir -p "$ROOT/data/property" "$ROOT/$(dirname $WAKE)"
echo 1 > "$ROOT/$WAKE"
printf 0 > "$ROOT/data/property/service.vltn.bt.activation"
printf 2 > "$ROOT/data/property/service.vltn.bt.TRC_BTAPP"
printf 5 > "$ROOT/data/property/service.vltn.bt.TRC_HCI"
LPM_E2E_AS_HOOK=1 KSTD_ON_BTVIRT_HOOK="$(realpath "$0")" "$RUNNER" "$KSTD" "$BRIDGE" "$ROOT" -lpm 1
STATUS=$?
[ "$STATUS" = 0 ] || fail "runner or scenario failed ($STATUS)"

CAP=$(ls "$ROOT"/mnt/sdcard/*.cfa 2>/dev/null | head -n1)
[ -n "$CAP" ] || fail "no capture file"
btmon -r "$CAP" > "$ROOT/btmon.txt" 2>&1 && grep -q "^[<>] HCI" "$ROOT/btmon.txt" || fail "btmon cannot read the capture"
SLEEP=$(grep -A1 "Vendor (0x3f|0x0027) plen 10" "$ROOT/btmon.txt" | grep -vE "Vendor|^--" | sed 's/  */ /g; s/^ //')
echo "sleep-mode commands: $SLEEP"
echo "$SLEEP" | head -n1 | grep -q "^01 02 02 00 00 01 01 00 00 00" || fail "enable parameters"
echo "$SLEEP" | tail -n1 | grep -q "^00 00 00 00 00 00 00 00 00 00" || fail "disable at exit"
MALFORMED=$(tshark -r "$CAP" -Y _ws.malformed 2> "$ROOT/tshark.err") || fail "tshark failed: $(cat "$ROOT/tshark.err")"
[ -z "$MALFORMED" ] || fail "tshark finds malformed packets"
echo PASS
