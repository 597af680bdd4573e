#!/bin/bash
# Starts the Bluetooth daemon in a scratch root, lets it run, stops it with
# SIGTERM and shows what it logged and left behind.
set -uo pipefail
KSTD=$(find "$BUILD" -type f -name kstd -perm -u+x | head -n1)
ROOT="$SCRATCH/kstd"
mkdir -p "$ROOT/sys/power" "$ROOT/etc/bluetooth"
: > "$ROOT/sys/power/wake_lock"
: > "$ROOT/sys/power/wake_unlock"
printf 'bt.afh_first=0\nbt.afh_last=78\nbt.trace=TRC_BTM:4\n' > "$ROOT/etc/bluetooth/hxr_cust.conf"
LOG="$ROOT/kstd.log"

echo "kstd: $KSTD"
echo "root: $ROOT"
KSTD_ROOT="$ROOT" "$KSTD" -hb 921600 -lpm 0 onrestart > "$LOG" 2>&1 &
PID=$!
sleep 2
echo "--- a second start while it runs:"
OUT=$(KSTD_ROOT="$ROOT" "$KSTD" 2>&1)
echo "    exit status: $?"
echo "$OUT" | grep -E "active already" | sed 's/^/    /'

echo "--- properties while running:"
for p in service.vltn.bt.kstd service.vltn.bt.kstd_pid persist.service.vltn.bt.mac; do
  printf '    %-32s %s\n' "$p" "$(cat "$ROOT/data/property/$p" 2>/dev/null)"
done
kill -TERM "$PID"
wait "$PID"
STATUS=$?
echo "--- log (tasks, tick, configuration, shutdown):"
grep -E "KSTD starting|version|GKI creating JOINABLE|Generating BDA|read_conf|ahf_|BTA_SysSetTraceLevel|USERIAL_Open|transport|signal_handler|shutdown|GKI_run|wake" "$LOG" | sed 's/^/    /'
echo "--- wake lock lines: $(wc -l < "$ROOT/sys/power/wake_lock") taken, $(wc -l < "$ROOT/sys/power/wake_unlock") released"
echo "--- after SIGTERM: exit status $STATUS"
for p in service.vltn.bt.kstd service.vltn.bt.kstd_pid service.vltn.bt.srv_active; do
  printf '    %-32s %s\n' "$p" "$(cat "$ROOT/data/property/$p" 2>/dev/null)"
done
[ "$STATUS" = 0 ] || exit 1

echo
echo "=== kstd against an emulated controller (btvirt through the controller bridge)"
BRIDGE="$BUILD/tools/ctrl-bridge/ctrl-bridge"
HWROOT="$SCRATCH/kstd-btvirt"
# A controller patch of three Write RAM records as the default patch file.
mkdir -p "$HWROOT/system/bin"
printf '\x4c\xfc\x06\x00\x5d\x08\x00\xaa\xbb\x4c\xfc\x05\x02\x5d\x08\x00\xcc\x4c\xfc\x07\x03\x5d\x08\x00\xdd\xee\xff' \
  > "$HWROOT/system/bin/patchfile.hcd"
# Protocol trace level 1: every HCI command and event decoded into the log.
mkdir -p "$HWROOT/data/property"
printf 2 > "$HWROOT/data/property/service.vltn.bt.TRC_BTAPP"
printf 1 > "$HWROOT/data/property/service.vltn.bt.TRC_PROTOCOL"
bash "$(dirname "$0")/../../tools/ctrl-bridge/kstd-on-btvirt" "$KSTD" "$BRIDGE" "$HWROOT" -hb 921600
HWSTATUS=$?
echo "--- $(cat "$HWROOT/rfkill.log"), after exit: $(cat "$HWROOT/sys/class/rfkill/rfkill0/state")"
echo "--- log (UART, reset, speed, patch, address, bring-up):"
grep -E "USERIAL_Open|Resetting|reset complete|Reconfiguring HCI|Downloading patchfile|default patchfile|Skipping patchfile|patchram_cback|Setting local bd addr|Controller (version|address|buffers)|device up|snoop log file|shutdown done" \
  "$HWROOT/kstd.log" | sed 's/^/    /'
echo "--- the daemon's decoded trace of one bring-up step:"
sed -n '/SENT Command to HCI. Name: HCI_Read_BD_Addr/,/ BD Addr : /p' "$HWROOT/kstd.log" |
  grep -v '^I/KST' | sed 's/^I\/([0-9]*): [0-9:.]* /    /'
echo "--- vendor commands the bridge answered as the chip:"
grep -o "answered .*" "$HWROOT/bridge.log" | sed 's/^/    /'
CAP=$(ls "$HWROOT"/mnt/sdcard/*.cfa | head -n1)
echo "--- capture $CAP decoded by tshark:"
tshark -r "$CAP" 2>/dev/null | sed 's/^/    /'
echo "--- malformed packets: $(tshark -r "$CAP" -Y _ws.malformed 2>/dev/null | wc -l)"
echo "--- exit status $HWSTATUS"

echo
echo "=== profile modules follow the activation property (kstd on btvirt)"
APROOT="$SCRATCH/kstd-activation"
mkdir -p "$APROOT/data/property"
printf 1 > "$APROOT/data/property/service.vltn.bt.activation"
printf 4 > "$APROOT/data/property/service.vltn.bt.TRC_BTAPP"
# The scenario's hook: activation "0" and SIGUSR2, then "1" and SIGUSR2.
APPL_E2E_AS_HOOK=1 \
  KSTD_ON_BTVIRT_HOOK="$(realpath "$(dirname "$0")/../../tests/e2e/appl_activation/appl_activation_e2e.sh")" \
  bash "$(dirname "$0")/../../tools/ctrl-bridge/kstd-on-btvirt" "$KSTD" "$BRIDGE" "$APROOT" > /dev/null
APSTATUS=$?
echo "--- device up, FM first, the boot record's modules, then SIGUSR2 with activation 0 and 1:"
grep -E "device up|btapp_fm(tx)?_init|BTA sub modules|btapp_(ag|pbs)_|btapp_av_enable|SHUTDOWN_EVT" \
  "$APROOT/kstd.log" | sed 's/^[A-Z]\/[^:]*: /    /'
echo "--- exit status $APSTATUS"
echo
echo "=== the framework client drives the daemon (kst-client on the framework sockets)"
CLIENT=$(find "$BUILD" -type f -name kst-client -perm -u+x | head -n1)
FWROOT="$SCRATCH/kstd-framework"
mkdir -p "$FWROOT"
# The daemon's hook, run once the controller is up: the framework client
# registers for the tunnel, asks for the local information (method 1), sets
# scan mode 2 (discoverable and connectable, method 12), asks again and
# prints every signal that arrives; then it reaches the test mode.
cat > "$FWROOT/framework-client" <<HOOK
#!/bin/bash
"$(realpath "$CLIENT")" register DTUN call get_local_info expect local_info \\
  call set_mode mode=2 call get_local_info signals 500 > "\$1/client.out" 2>&1 &&
"$(realpath "$CLIENT")" register TEST send 0x1164 ffffffff frames 500 >> "\$1/client.out" 2>&1
HOOK
chmod +x "$FWROOT/framework-client"
KSTD_FRAMEWORK_UID=$(id -u) KSTD_ON_BTVIRT_HOOK="$FWROOT/framework-client" \
  bash "$(dirname "$0")/../../tools/ctrl-bridge/kstd-on-btvirt" "$KSTD" "$BRIDGE" "$FWROOT" > /dev/null
FWSTATUS=$?
echo "--- what kst-client sent and received:"
sed 's/^/    /' "$FWROOT/client.out"
echo "--- the daemon's side (socket server lines):"
grep -E "Attached client|Detached client|handle_method_call|send KSTIF_DTUN_SIGNAL_EVT|Registered subsystem" \
  "$FWROOT/kstd.log" | sed 's/^/    /'
echo "--- scan enable written (tshark): $(tshark -r "$(ls "$FWROOT"/mnt/sdcard/*.cfa | head -n1)" \
  -Y "bthci_cmd.opcode == 0x0c1a" -T fields -e bthci_cmd.scan_enable | tr '\n' ' ')"
echo "--- exit status $FWSTATUS"
echo
echo "=== FM radio: kst-client scans a scripted band through the bridge's FM chip model"
FMROOT="$SCRATCH/kstd-fm"
mkdir -p "$FMROOT"
printf '%s\n' '8810|40|C201|10|KST FM 1|Morning news|9050,10170' '9050|62' \
  '10170|55|C202|1|NEWS 24 |Headlines at noon' > "$FMROOT/band.txt"
printf '#!/bin/bash\n"%s" register FM fm-scan > "$1/client.out" 2>&1\n' "$(realpath "$CLIENT")" \
  > "$FMROOT/fm-client"
chmod +x "$FMROOT/fm-client"
CTRL_BRIDGE_FM_BAND="$FMROOT/band.txt" KSTD_FRAMEWORK_UID=$(id -u) \
  KSTD_ON_BTVIRT_HOOK="$FMROOT/fm-client" \
  bash "$(dirname "$0")/../../tools/ctrl-bridge/kstd-on-btvirt" "$KSTD" "$BRIDGE" "$FMROOT" > /dev/null
FMSTATUS=$?
sed 's/^/    /' "$FMROOT/client.out"
echo "--- exit status $FMSTATUS"

echo
echo "=== two phones: phone A discovers the second emulated phone and bonds with it"
# Two daemons on one btvirt, each in its own scratch root and network
# namespace, each driven by its own kst-client: B names itself "Second
# phone" and becomes discoverable; A discovers (name, class and signal
# strength of each phone found) and bonds with it, both users typing 2468.
TWO_DAEMONS_KSTD="$KSTD" KST_CLIENT="$(realpath "$CLIENT")" \
  bash "$(dirname "$0")/../../tests/e2e/two_daemons/two_daemons_demo.sh" "$(realpath "$BRIDGE")" 2>&1 |
  grep -v '^Running as user'
DMSTATUS=${PIPESTATUS[0]}
echo "--- exit status $DMSTATUS"

echo
echo "=== two phones: five seconds of a 1 kHz tone streamed over A2DP from phone A to B"
# Phone A's kst-client opens the headset (tunnel method 24), starts it (26),
# writes the tone into the PCM socket in real time and suspends (26); phone
# B, a sink built on the stack, saves the SBC it receives and presses PLAY;
# sbcdec turns the SBC back into the tone, whose SNR is shown.
cmake -S . -B "$BUILD" -DBUILD_TESTING=ON > /dev/null &&
  cmake --build "$BUILD" -j"$(nproc)" --target two_daemons_av_test > /dev/null
SINK=$(find "$BUILD" -type f -name two_daemons_av_test -perm -u+x | head -n1)
TWO_DAEMONS_KSTD="$KSTD" bash "$(dirname "$0")/../../tests/e2e/two_daemons/two_daemons_av_e2e.sh" \
  "$(realpath "$BRIDGE")" "$SINK" 2>&1 | grep -E 'AV_EVENT|^phone a|^b: r|key events|decoded|SNR|PASS|FAIL'
AVSTATUS=${PIPESTATUS[0]}
echo "--- exit status $AVSTATUS"
[ "$HWSTATUS" = 0 ] && [ "$APSTATUS" = 0 ] && [ "$FWSTATUS" = 0 ] && [ "$FMSTATUS" = 0 ] &&
  [ "$DMSTATUS" = 0 ] && [ "$AVSTATUS" = 0 ]
