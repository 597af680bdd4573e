# The room of a two-phone scenario, sourced by its script: btvirt and, for
# each phone, a bridge and the scenario's test program on it. The script
# calls two_phones_enter "$@" first (it re-runs itself inside tools/isolate),
# may write phone settings under $ROOT/a or $ROOT/b, then two_phones_run.
#   SCENARIO.sh BRIDGE TEST
two_phones_enter() {
  if [ "${1:-}" != --inner ]; then
    local bridge test root
    bridge=$(realpath "$1") test=$(realpath "$2")
    root=$(mktemp -d "${TMPDIR:-/tmp}/$(basename "$0" .sh).XXXXXX")
    [ -n "${TWO_PHONES_KEEP:-}" ] || trap "rm -rf '$root'" EXIT
    ISOLATE_KEEP="$root:$(dirname "$bridge"):$(dirname "$test")" \
      "$TWO_PHONES_DIR/../../../tools/isolate" "$0" --inner "$bridge" "$test" "$root"
    exit $?
  fi
  BRIDGE=$2 TEST=$3 ROOT=$4
  for p in a b; do mkdir -p "$ROOT/$p/dev" "$ROOT/$p/mnt/sdcard" "$ROOT/$p/data/property"; done
}
TWO_PHONES_DIR=$(dirname "$(realpath "${BASH_SOURCE[0]}")")

fail() {
  echo "FAIL: $*"
  for p in a b; do echo "--- phone $p"; grep -v "^gki_\|^$" "$ROOT/$p/test.log" | tail -25; done
  exit 1
}

# Runs phone B in the background and phone A to its end; fails unless both
# pass, then checks that both captures decode with tshark and btmon without
# a malformed packet. CAP_A and CAP_B name the captures. TWO_PHONES_LEGAL, when
# set, is a display filter of legal frames this tshark wrongly flags malformed.
two_phones_run() {
  btvirt -s > "$ROOT/btvirt.log" 2>&1 &
  local btvirt=$! pids=() p
  for _ in $(seq 50); do [ -S /tmp/bt-server-bredr ] && break; sleep 0.1; done
  for p in b a; do
    "$BRIDGE" --link "$ROOT/$p/dev/ttyHS0" > "$ROOT/$p/bridge.out" 2> "$ROOT/$p/bridge.log" &
    pids+=($!)
    for _ in $(seq 50); do grep -q ready "$ROOT/$p/bridge.out" 2>/dev/null && break; sleep 0.1; done
  done
  TWO_PHONES_ROLE=b TWO_PHONES_UART=/dev/ttyHS0 TWO_PHONES_ROOT="$ROOT/b" \
    TWO_PHONES_DONE="$ROOT/done" "$TEST" > "$ROOT/b/test.log" 2>&1 &
  local phone_b=$!
  sleep 1  # B's bring-up and scan settings
  TWO_PHONES_ROLE=a TWO_PHONES_UART=/dev/ttyHS0 TWO_PHONES_ROOT="$ROOT/a" "$TEST" \
    > "$ROOT/a/test.log" 2>&1
  local status_a=$?
  touch "$ROOT/done"
  wait "$phone_b"
  local status_b=$?
  kill "${pids[@]}" "$btvirt" 2>/dev/null
  wait 2>/dev/null
  [ "$status_a" = 0 ] || fail "phone A failed"
  [ "$status_b" = 0 ] || fail "phone B failed"
  for p in a b; do
    local cap
    cap=$(ls "$ROOT"/$p/mnt/sdcard/*.cfa 2>/dev/null | head -n1)
    [ -s "$cap" ] || fail "no capture of phone $p"
    [ -z "$(tshark -r "$cap" -Y "_ws.malformed${TWO_PHONES_LEGAL:+ && !($TWO_PHONES_LEGAL)}" 2>/dev/null)" ] ||
      fail "tshark: malformed in $cap"
    btmon -r "$cap" > "$cap.btmon" 2>&1 || fail "btmon cannot read $cap"
    tshark -r "$cap" 2>/dev/null > "$cap.txt"
  done
  CAP_A=$(ls "$ROOT"/a/mnt/sdcard/*.cfa) CAP_B=$(ls "$ROOT"/b/mnt/sdcard/*.cfa)
}
