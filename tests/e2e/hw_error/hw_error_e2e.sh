#!/bin/bash
# kstd on btvirt: the bridge sends one Hardware Error event right after the
# answer to the daemon's N-th command, for N through the first bring-up and
# past "device up". At each point the daemon lives until SIGTERM, reaches
# "device up" again after the event, exits 0 with the status properties "0",
# and its capture decodes cleanly with the event in it.
#   hw_error_e2e.sh KSTD BRIDGE RUNNER [N...]
# HW_ERROR_JOBS (default 5) runs that many points at once, each in its own
# namespaces with its own btvirt.
set -uo pipefail
. "$(dirname "$(realpath "$0")")/../scenario_lib.sh"
CEILING=600  # tenths of a second, for each wait below
DEVICE_UP="Controller bring-up done: device up"
HANDLED="Ctlr H/w error event"

# The runner's hook for one point (reports by its status, on standard output).
if [ -n "${HW_ERROR_AS_HOOK:-}" ]; then
  ROOT=$1 PID=$2
  sent() { grep -q "Hardware Error .* sent" "$ROOT/bridge.log"; }
  # The log's order tells a recovery from the first bring-up's "device up".
  up_again() {
    awk -v h="$HANDLED" -v u="$DEVICE_UP" 'index($0, h) {s = 1} s && index($0, u) {f = 1} END {exit !f}' \
      "$ROOT/kstd.log"
  }
  # Polls the function CONDITION while the daemon runs.
  #   wait_alive CONDITION WHAT
  wait_alive() {
    local i
    for ((i = 0; i < CEILING; i++)); do
      "$1" && return 0
      scenario_running "$PID" || { echo "CRASH: kstd ended before SIGTERM, $2"; exit 1; }
      sleep 0.1
    done
    echo "FAIL: $2 for $((CEILING / 10)) s"
    exit 1
  }
  wait_alive sent "waiting for the bridge to send the event"
  wait_alive up_again "waiting for \"device up\" after the event"
  scenario_running "$PID" || { echo "CRASH: kstd ended right after \"device up\""; exit 1; }
  exit 0
fi

KSTD=$1 BRIDGE=$2 RUNNER=$3
shift 3
# Commands of a bring-up with the patch below, as the capture shows them:
# 1 Reset, 2 UART speed, 3 Read Local Name, 4 patch download mode, 5-7 Write
# RAM, 8 Launch RAM, 9 UART speed, 10 local address, 11 Read Buffer Size,
# 12 Write Class of Device, 13 Host Buffer Size, 14 Read Local Version,
# 15 Read BD ADDR, 16 maker features, 17 Read Local Supported Features,
# 18 SCO PCM parameters; "device up"; 19-25 the device manager's power-on
# (Simple Pairing Mode ... configuration version); 26 Write Extended
# Inquiry Response, a second after "device up". Nothing follows until
# SIGTERM.
POINTS=("$@")
[ ${#POINTS[@]} -gt 0 ] || POINTS=(1 2 3 4 6 8 9 10 12 14 16 18 20 25 26)
JOBS=${HW_ERROR_JOBS:-5}
TOP=$(mktemp -d /tmp/hw_error_e2e.XXXXXX)
scenario_at_exit 'rm -rf "$TOP"'
# The logs of the first three points that failed.
scenario_report() {
  local n
  for n in "${FAILED[@]:0:3}"; do
    echo "--- N=$n: kstd.log"
    grep -vE "^[DV]/GKI|^gki_alloc|^$" "$TOP/$n/kstd.log" | tail -25
    echo "--- N=$n: bridge.log"
    grep -v "^ctrl-bridge: handle" "$TOP/$n/bridge.log" | tail -5
  done
}

# One point: the daemon with the event after command N; the outcome into
# TOP/N/result ("PASS" or what failed first).
run_point() {
  local n=$1 root="$TOP/$1" cap
  mkdir -p "$root/system/bin" "$root/data/property"
  printf '\x4c\xfc\x06\x00\x5d\x08\x00\xaa\xbb\x4c\xfc\x05\x02\x5d\x08\x00\xcc\x4c\xfc\x07\x03\x5d\x08\x00\xdd\xee\xff' \
    > "$root/system/bin/patchfile.hcd"
  HW_ERROR_AS_HOOK=1 KSTD_ON_BTVIRT_HOOK="$(realpath "$0")" \
    KSTD_ON_BTVIRT_BRIDGE_ARGS="--hw-error-after $n:0x01" \
    "$RUNNER" "$KSTD" "$BRIDGE" "$root" -hb 921600 > "$root/runner.log" 2>&1
  local runner=$? status
  status=$(cat "$root/kstd.status" 2> /dev/null)
  {
    if [ "$runner" != 0 ] && grep -qE "^(CRASH|FAIL):" "$root/runner.log"; then
      echo "$(grep -E "^(CRASH|FAIL):" "$root/runner.log" | head -n 1) (kstd exit status ${status:-none})"
      return
    fi
    case "$status" in
      0) ;;
      124) echo "HANG: no exit within 30 s of SIGTERM"; return ;;
      *) echo "exit status ${status:-none} after SIGTERM"; return ;;
    esac
    local p
    for p in service.vltn.bt.kstd service.vltn.bt.kstd_pid service.vltn.bt.srv_active; do
      [ "$(cat "$root/data/property/$p" 2> /dev/null)" = 0 ] || { echo "$p is not 0 after exit"; return; }
    done
    cap=$(ls "$root"/mnt/sdcard/*.cfa 2> /dev/null | head -n1)
    [ -n "$cap" ] || { echo "no capture"; return; }
    tshark -r "$cap" -Y "bthci_evt.code == 0x10" > "$root/tshark-hw-error.txt"
    [ -s "$root/tshark-hw-error.txt" ] || { echo "tshark shows no Hardware Error event"; return; }
    tshark -r "$cap" -Y _ws.malformed > "$root/tshark-malformed.txt"
    [ ! -s "$root/tshark-malformed.txt" ] || { echo "tshark finds malformed packets"; return; }
    btmon -r "$cap" > "$root/btmon.txt"
    grep -q "^> HCI Event: Hardware Error (0x10) plen 1" "$root/btmon.txt" ||
      { echo "btmon shows no Hardware Error event"; return; }
    ! grep -qE "invalid packet size|too short packet|Malformed" "$root/btmon.txt" ||
      { echo "btmon finds malformed packets"; return; }
    echo PASS
  } > "$root/result"
}

for n in "${POINTS[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n; done
  run_point "$n" &
done
wait

FAILED=()
for n in "${POINTS[@]}"; do
  after=$(grep -o "to command [0-9]* (0x[0-9A-F]*)" "$TOP/$n/bridge.log" 2> /dev/null)
  printf 'N=%-3s %-26s %s\n' "$n" "${after:-(not sent)}" "$(cat "$TOP/$n/result" 2> /dev/null || echo "no result")"
  [ "$(cat "$TOP/$n/result" 2> /dev/null)" = PASS ] || FAILED+=("$n")
done
[ ${#FAILED[@]} = 0 ] || fail "Hardware Error after command ${FAILED[*]}"
echo PASS
