#!/bin/bash
# One phone of a two-daemon room, run in a network namespace of its own:
# its bridge to btvirt, kstd in its scratch root with the HCI capture on
# and the framework uid set to ours, and the scenario's client once the
# controller is up. Ends the daemon with SIGTERM; fails when the client
# fails or the daemon does not exit 0. A daemon whose log grows past
# TWO_DAEMONS_LOG_CAP_MB (300) is killed, so that a runaway fails the
# scenario at once instead of filling the disk.
#   phone.sh BRIDGE KSTD ROOT CLIENT ROLE ADDR
set -uo pipefail
BRIDGE=$1 KSTD=$2 ROOT=$3 CLIENT=$4 ROLE=$5 ADDR=$6
mkdir -p "$ROOT/dev" "$ROOT/sys/class/rfkill/rfkill0" "$ROOT/sys/power" "$ROOT/mnt/sdcard" \
  "$ROOT/etc/bluetooth" "$ROOT/data/property"
echo bluetooth > "$ROOT/sys/class/rfkill/rfkill0/type"
echo 0 > "$ROOT/sys/class/rfkill/rfkill0/state"
: > "$ROOT/sys/power/wake_lock"
: > "$ROOT/sys/power/wake_unlock"
echo "bt.btsnoop=enable" > "$ROOT/etc/bluetooth/hxr_cust.conf"
printf '%s' "${ADDR//:/}" > "$ROOT/data/property/service.vltn.bt.mac"

extra=TWO_DAEMONS_BRIDGE_ARGS_${ROLE^^}
# shellcheck disable=SC2086  # options, split as given
"$BRIDGE" --link "$ROOT/dev/ttyHS0" ${!extra:-} > "$ROOT/bridge.out" 2> "$ROOT/bridge.log" &
bridge=$!
for _ in $(seq 50); do grep -q ready "$ROOT/bridge.out" 2>/dev/null && break; sleep 0.1; done

# The log exists before the daemon starts: the waits below read it at once.
: > "$ROOT/kstd.log"
KSTD_ROOT="$ROOT" KSTD_FRAMEWORK_UID=$(id -u) "$KSTD" > "$ROOT/kstd.log" 2>&1 &
kstd=$!
cap=$((${TWO_DAEMONS_LOG_CAP_MB:-300} << 20))
(
  while kill -0 "$kstd" 2>/dev/null; do
    if [ "$(stat -c %s "$ROOT/kstd.log")" -gt "$cap" ]; then
      echo "phone $ROLE: daemon log over ${TWO_DAEMONS_LOG_CAP_MB:-300} MB, daemon killed" > "$ROOT/log-cap"
      kill -KILL "$kstd"
      break
    fi
    sleep 1
  done
) &
watch=$!
for _ in $(seq 300); do
  grep -q "device up" "$ROOT/kstd.log" && break
  kill -0 "$kstd" 2>/dev/null || break
  sleep 0.1
done
grep -q "device up" "$ROOT/kstd.log" || echo "phone $ROLE: the daemon never came up"
TWO_DAEMONS_ROLE=$ROLE TWO_DAEMONS_ROOT=$ROOT TWO_DAEMONS_ADDR=$ADDR "$CLIENT" > "$ROOT/test.log" 2>&1
client=$?
kill -TERM "$kstd" 2>/dev/null
wait "$kstd"
daemon=$?
kill "$bridge" "$watch" 2>/dev/null
wait 2>/dev/null
[ -f "$ROOT/log-cap" ] && cat "$ROOT/log-cap"
echo "phone $ROLE: client $client, daemon exit $daemon"
[ "$client" = 0 ] && [ "$daemon" = 0 ] && [ ! -f "$ROOT/log-cap" ]
