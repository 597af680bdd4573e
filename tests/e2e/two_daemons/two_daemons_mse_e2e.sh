#!/bin/bash
# Message access between a daemon and a car kit on one btvirt: phone A is
# kstd with two_daemons_mse_test as its framework (the message store);
# phone B is that program's own stack as the message access client with a
# notification server. tshark decodes OBEX with the MAP parameters in both
# captures: the listing's size and time, the get's charset, the
# registration, and the event report phone A sends back with its instance.
#   two_daemons_mse_e2e.sh BRIDGE TEST   (TWO_DAEMONS_KSTD: the daemon)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/two_daemons_lib.sh"
two_daemons_enter "$@"

# The framework switches the profiles on.
two_daemons_activate a
scenario_btvirt -s > "$ROOT/btvirt.log" 2>&1 &
btvirt=$!
for _ in $(seq 50); do [ -S /tmp/bt-server-bredr ] && break; sleep 0.1; done
"$BRIDGE" --link "$ROOT/b/dev/ttyHS0" > "$ROOT/b/bridge.out" 2> "$ROOT/b/bridge.log" &
bridge_b=$!
for _ in $(seq 50); do grep -q ready "$ROOT/b/bridge.out" 2>/dev/null && break; sleep 0.1; done
TWO_PHONES_ROLE=b TWO_PHONES_UART=/dev/ttyHS0 TWO_PHONES_ROOT="$ROOT/b" TWO_DAEMONS_ROLE=b \
  TWO_DAEMONS_ROOT="$ROOT/b" "$CLIENT" > "$ROOT/b/test.log" 2>&1 &
phone_b=$!
TWO_DAEMONS_PEER=$TWO_DAEMONS_ADDR_B unshare --net -- "$TWO_DAEMONS_DIR/phone.sh" "$BRIDGE" \
  "$TWO_DAEMONS_KSTD" "$ROOT/a" "$CLIENT" a "$TWO_DAEMONS_ADDR_A" > "$ROOT/a/phone.log" 2>&1
status_a=$?
wait "$phone_b"
status_b=$?
scenario_stop_btvirt "$btvirt"
kill "$bridge_b" 2>/dev/null
wait 2>/dev/null
[ "$status_a" = 0 ] || fail "phone A failed: $(cat "$ROOT/a/phone.log")"
[ "$status_b" = 0 ] || fail "phone B failed"
grep -h "^B: " "$ROOT/b/test.log"
for p in a b; do
  cap=$(ls "$ROOT"/$p/mnt/sdcard/*.cfa 2>/dev/null | head -n1)
  [ -s "$cap" ] || fail "no capture of phone $p"
  two_phones_check_capture "$cap"
done
CAP_A=$(ls "$ROOT"/a/mnt/sdcard/*.cfa) CAP_B=$(ls "$ROOT"/b/mnt/sdcard/*.cfa)

# Every RFCOMM channel of the scenario carries OBEX: the access channel and
# the notification channel.
decode() {
  local d
  for d in $(tshark -r "$1" -Y "btrfcomm.dlci > 0" -T fields -e btrfcomm.dlci | sort -u); do
    printf -- '-d btrfcomm.dlci==%s,obex ' "$d"
  done
}
fields() {  # capture, filter, field
  # shellcheck disable=SC2046
  tshark -r "$1" $(decode "$1") -Y "$2" -T fields -e "$3" 2> "$ROOT/tshark.err" ||
    fail "tshark cannot read $1 with $2: $(cat "$ROOT/tshark.err")"
}
for cap in "$CAP_A" "$CAP_B"; do
  [ -z "$(fields "$cap" "obex && (_ws.malformed || _ws.expert.severity == error)" frame.number)" ] ||
    fail "malformed OBEX in $cap"
  types=$(fields "$cap" "obex.type" obex.type | sort -u | tr '\n' ' ')
  echo "OBEX types in $(basename "$cap"): $types"
  for t in x-obex/folder-listing x-bt/MAP-msg-listing x-bt/message x-bt/messageStatus \
           x-bt/MAP-NotificationRegistration x-bt/MAP-event-report; do
    echo "$types" | grep -q "$t" || fail "no $t in $cap"
  done
  [ "$(fields "$cap" "obex.parameter.value.messages_listing_size" \
       obex.parameter.value.messages_listing_size | head -1)" = 1 ] || fail "listing size in $cap"
  [ -n "$(fields "$cap" "obex.parameter.value.mse_time" obex.parameter.value.mse_time)" ] ||
    fail "no MSE time in $cap"
  [ -n "$(fields "$cap" "obex.parameter.value.charset" obex.parameter.value.charset)" ] ||
    fail "no charset in $cap"
  [ -n "$(fields "$cap" "obex.parameter.value.notification_status" \
          obex.parameter.value.notification_status)" ] || fail "no registration in $cap"
  [ -n "$(fields "$cap" "obex.parameter.value.mas_instance_id" \
          obex.parameter.value.mas_instance_id)" ] || fail "no instance id in $cap"
done
echo PASS
