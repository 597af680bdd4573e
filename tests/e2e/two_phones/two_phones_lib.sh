# The room of a two-phone scenario, sourced by its script: btvirt and, for
# each phone, a bridge and the scenario's test program on it. The script
# calls two_phones_enter "$@" first (it re-runs itself inside tools/isolate),
# may write phone settings under $ROOT/a or $ROOT/b, then two_phones_run.
#   SCENARIO.sh BRIDGE TEST
. "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../scenario_lib.sh"
two_phones_enter() {
  if [ "${1:-}" != --inner ]; then
    local bridge test root
    bridge=$(realpath "$1") test=$(realpath "$2")
    root=$(mktemp -d "${TMPDIR:-/tmp}/$(basename "$0" .sh).XXXXXX")
    [ -n "${TWO_PHONES_KEEP:-}" ] || scenario_at_exit "rm -rf '$root'"
    ISOLATE_KEEP="$root:$(dirname "$bridge"):$(dirname "$test")" \
      "$TWO_PHONES_DIR/../../../tools/isolate" "$0" --inner "$bridge" "$test" "$root"
    exit $?
  fi
  BRIDGE=$2 TEST=$3 ROOT=$4
  for p in a b; do mkdir -p "$ROOT/$p/dev" "$ROOT/$p/mnt/sdcard" "$ROOT/$p/data/property"; done
}
TWO_PHONES_DIR=$(dirname "$(realpath "${BASH_SOURCE[0]}")")

scenario_report() {
  local p
  for p in a b; do
    echo "--- phone $p"
    grep -v "^gki_\|^$" "$ROOT/$p/test.log" 2>/dev/null | tail -25
    grep -h "FAULT\|LOSS\|: handle 0x" "$ROOT/$p/bridge.log" 2>/dev/null | head -8
  done
}

# tshark with its output in OUT (tshark fails the scenario itself).
#   two_phones_tshark OUT TSHARK-ARGS...
two_phones_tshark() {
  local out=$1
  shift
  tshark "$@" > "$out"
}

# The number of frames of CAP that FILTER matches, in MATCHED.
#   two_phones_count CAP FILTER
two_phones_count() {
  two_phones_tshark "$ROOT/count.txt" -r "$1" -Y "$2" -T fields -e frame.number
  MATCHED=$(grep -c . "$ROOT/count.txt")
}

# tshark's fields of the frames of CAP that FILTER matches, every RFCOMM
# channel and dynamic PSM decoded as OBEX (the object channels are whatever
# the stacks allocated).
#   two_phones_obex CAP FILTER TSHARK-ARGS...
mapfile -t TWO_PHONES_OBEX_DECODE < <(
  printf -- '-d\nbtrfcomm.dlci==%s,obex\n' $(seq 2 61)
  printf -- '-d\nbtl2cap.psm==%s,obex\n' $(seq 4097 2 4127))
two_phones_obex() {
  local cap=$1 filter=$2
  shift 2
  tshark -r "$cap" "${TWO_PHONES_OBEX_DECODE[@]}" -Y "$filter" -T fields "$@"
}

# Fails when a capture holds malformed or broken OBEX (but frames EXEMPT
# matches, if given).
#   two_phones_check_obex EXEMPT CAP...
two_phones_check_obex() {
  local exempt=$1 cap filter
  shift
  filter='obex && (_ws.malformed || _ws.expert.severity == error)'
  [ -n "$exempt" ] && filter="$filter && !($exempt)"
  for cap; do
    two_phones_obex "$cap" "$filter" -e frame.number > "$ROOT/obex.txt"
    [ ! -s "$ROOT/obex.txt" ] || fail "malformed OBEX in $cap"
  done
}

# Checks one capture: no malformed packet for tshark, except frames that
# TWO_PHONES_LEGAL exempts (display filters, one a line, of legal frames this
# tshark wrongly flags; each must match a flagged frame of the capture, so a
# filter that matches nothing fails, but for one marked "? " whose frames only
# some runs' timing makes), and btmon decodes every frame.
#   two_phones_check_capture CAP
two_phones_check_capture() {
  local cap=$1 f legal=() exempt=""
  [ -s "$cap" ] || fail "no capture $cap"
  while IFS= read -r f; do [ -n "$f" ] && legal+=("$f"); done <<< "${TWO_PHONES_LEGAL:-}"
  for f in "${legal[@]}"; do
    local maybe=""
    [ "${f:0:2}" = "? " ] && maybe=1 f=${f:2}
    two_phones_count "$cap" "_ws.malformed && ($f)"
    [ "$MATCHED" -gt 0 ] || [ -n "$maybe" ] || fail "exemption '$f' matches no flagged frame of $cap"
    exempt+="${exempt:+ || }($f)"
  done
  two_phones_count "$cap" "_ws.malformed${exempt:+ && !($exempt)}"
  [ "$MATCHED" = 0 ] || fail "tshark: $MATCHED malformed in $cap, frames $(head -5 "$ROOT/count.txt" | tr '\n' ' ')"
  two_phones_tshark "$cap.txt" -r "$cap"
  btmon -r "$cap" > "$cap.btmon" 2>&1 || fail "btmon cannot read $cap"
  local frames btmon_frames
  frames=$(grep -c . "$cap.txt")
  btmon_frames=$(grep -c '^[<>@=] ' "$cap.btmon")
  # btmon stops reading at the first record over 1490 bytes (btvirt hands the
  # host whole L2CAP frames of up to its MTU): then it must have decoded every
  # frame before that one.
  two_phones_count "$cap" "frame.len > 1490"
  if [ "$MATCHED" -gt 0 ]; then
    frames=$(($(head -1 "$ROOT/count.txt") - 1))
  fi
  [ "$frames" -gt 0 ] && [ "$frames" = "$btmon_frames" ] ||
    fail "btmon decodes $btmon_frames of the $frames frames of $cap: $(head -3 "$cap.btmon")"
}

# Waits until phone B's controller scans for pages (its bridge says so), so
# that A's first page finds it; fails when B ends or takes over 30 s.
two_phones_wait_page_scan() {
  local i
  for ((i = 0; i < 300; i++)); do
    grep -q "page scan on" "$ROOT/b/bridge.out" 2>/dev/null && return 0
    scenario_running "$1" || fail "phone B ended before it became connectable"
    sleep 0.1
  done
  fail "phone B's controller never scanned for pages"
}

# Runs phone B in the background and phone A to its end; fails unless both
# pass and neither overran its controller's ACL buffers, then checks both
# captures (two_phones_check_capture). CAP_A and CAP_B name the captures.
# TWO_PHONES_BRIDGE_ARGS, when set, are more arguments of both bridges (for
# example --acl-buffers 8:1021 or --drop-acl 20:0x0041:7).
two_phones_run() {
  scenario_btvirt -s > "$ROOT/btvirt.log" 2>&1 &
  local btvirt=$! pids=() p
  for _ in $(seq 50); do [ -S /tmp/bt-server-bredr ] && break; sleep 0.1; done
  for p in b a; do
    "$BRIDGE" --link "$ROOT/$p/dev/ttyHS0" ${TWO_PHONES_BRIDGE_ARGS:-} > "$ROOT/$p/bridge.out" 2> "$ROOT/$p/bridge.log" &
    pids+=($!)
    for _ in $(seq 50); do grep -q ready "$ROOT/$p/bridge.out" 2>/dev/null && break; sleep 0.1; done
  done
  TWO_PHONES_ROLE=b TWO_PHONES_UART=/dev/ttyHS0 TWO_PHONES_ROOT="$ROOT/b" \
    TWO_PHONES_DONE="$ROOT/done" "$TEST" > "$ROOT/b/test.log" 2>&1 &
  local phone_b=$!
  two_phones_wait_page_scan "$phone_b"
  TWO_PHONES_ROLE=a TWO_PHONES_UART=/dev/ttyHS0 TWO_PHONES_ROOT="$ROOT/a" "$TEST" \
    > "$ROOT/a/test.log" 2>&1
  local status_a=$?
  touch "$ROOT/done"
  wait "$phone_b"
  local status_b=$?
  scenario_stop_btvirt "$btvirt"
  kill "${pids[@]}" 2>/dev/null
  wait 2>/dev/null
  # A bridge that saw the emulator lose pieces says so (its counts beside
  # the other bridge's are in the report).
  local lost=""
  for p in a b; do grep -q "LOSS by the emulator" "$ROOT/$p/bridge.log" && lost+=" $p"; done
  lost=${lost:+ (the emulator lost ACL pieces toward phone$lost)}
  [ "$status_a" = 0 ] || fail "phone A failed$lost"
  [ "$status_b" = 0 ] || fail "phone B failed$lost"
  # Without them the emulator drops what a busy machine keeps a bridge from
  # reading in time.
  for p in a b; do
    grep -q "emulator send buffers of" "$ROOT/$p/bridge.log" ||
      fail "phone $p's bridge could not grow the emulator's send buffers"
  done
  # The controller's ACL buffers hold: a packet beyond them would be lost.
  for p in a b; do
    ! grep -q "FAULT" "$ROOT/$p/bridge.log" || fail "phone $p overran its controller"
  done
  for p in a b; do
    local cap
    cap=$(ls "$ROOT"/$p/mnt/sdcard/*.cfa 2>/dev/null | head -n1)
    [ -n "$cap" ] || fail "no capture of phone $p"
    two_phones_check_capture "$cap"
  done
  CAP_A=$(ls "$ROOT"/a/mnt/sdcard/*.cfa) CAP_B=$(ls "$ROOT"/b/mnt/sdcard/*.cfa)
}
