#!/bin/bash
# kstd on btvirt: after "device up" the FM receiver and transmitter come
# first, then the boot record's modules (activation "1"); SIGUSR2 with the
# property "0" disables those modules and keeps FM; "1" brings them back.
set -uo pipefail
. "$(dirname "$(realpath "$0")")/../scenario_lib.sh"
if [ -n "${APPL_E2E_AS_HOOK:-}" ]; then
  ROOT=$1 PID=$2
  LOG="$ROOT/kstd.log"
  wait_count() { scenario_wait_logged "$LOG" "$1" "$2"; }
  setprop() { printf '%s' "$2" > "$ROOT/data/property/.$1" && mv "$ROOT/data/property/.$1" "$ROOT/data/property/$1"; }
  wait_count "Starting BTA sub modules" 1 || exit 1
  [ "$(cat "$ROOT/data/property/service.vltn.bt.srv_active")" = 1 ] || { echo "FAIL: server not active"; exit 1; }
  setprop service.vltn.bt.activation 0
  kill -USR2 "$PID"
  wait_count "Stop BTA sub modules" 1 || exit 1
  setprop service.vltn.bt.activation 1
  kill -USR2 "$PID"
  wait_count "Starting BTA sub modules" 2 || exit 1
  exit 0
fi

KSTD=$1 BRIDGE=$2 RUNNER=$3
ROOT=$(mktemp -d /tmp/appl_activation_e2e.XXXXXX)
scenario_at_exit 'rm -rf "$ROOT"'
scenario_report() { echo "--- kstd.log"; grep -vE "^[DV]/GKI" "$ROOT/kstd.log" | tail -60; }

mkdir -p "$ROOT/data/property"
printf 1 > "$ROOT/data/property/service.vltn.bt.activation"
printf 4 > "$ROOT/data/property/service.vltn.bt.TRC_BTAPP"
APPL_E2E_AS_HOOK=1 KSTD_ON_BTVIRT_HOOK="$(realpath "$0")" "$RUNNER" "$KSTD" "$BRIDGE" "$ROOT"
STATUS=$?
[ "$STATUS" = 0 ] || fail "runner or scenario failed ($STATUS)"

# Module lines in the order they were logged.
MODS=$(grep -oE "(btapp_[a-z]+_(init|enable|disable)(\([01]\))?|Starting BTA sub modules|Stop BTA sub modules|QRE_APPL_SHUTDOWN_EVT)" \
  "$ROOT/kstd.log" | tr '\n' ' ')
echo "$MODS"
case "$MODS" in
  "btapp_fm_init btapp_fmtx_init Starting BTA sub modules btapp_dg_init btapp_ag_enable "*) ;;
  *) fail "FM modules not first" ;;
esac
AFTER_STOP=${MODS#*Stop BTA sub modules }
AFTER_STOP=${AFTER_STOP%%Starting BTA sub modules*}
echo "$AFTER_STOP" | grep -q "btapp_ag_disable" || fail "audio gateway not disabled on activation 0"
echo "$AFTER_STOP" | grep -q "btapp_fm" && fail "FM switched by the activation property"
[ "$(cat "$ROOT/data/property/service.vltn.bt.srv_active")" = 0 ] || fail "server still active after exit"
echo PASS
