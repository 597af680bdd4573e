#!/bin/bash
# One daemon on btvirt; the bridge's GPS receiver answers each GPS command
# with 32 events that echo it. A GPS client stops reading and goes on
# writing, one batch of GPS commands at a time, each sent once the last
# one's command was answered: the stack keeps sending them past the point
# where the daemon drops the client's oldest GPS data (one warning), and a
# tunnel call is answered, all while the client still does not read. Then
# it reads again on the same connection: what it gets is whole GPS
# commands, and a last batch comes back.
#   gps_tunnel_stall_e2e.sh BRIDGE   (GPS_TUNNEL_KSTD names the daemon,
#                                     GPS_TUNNEL_CLIENT kst-client)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/../scenario_lib.sh"
DIR=$(dirname "$(realpath "$0")")
if [ "${1:-}" != --inner ]; then
  bridge=$(realpath "$1")
  root=$(mktemp -d "${TMPDIR:-/tmp}/gps_stall.XXXXXX")
  [ -n "${GPS_TUNNEL_KEEP:-}" ] || scenario_at_exit "rm -rf '$root'"
  ISOLATE_KEEP="$root:$(dirname "$bridge"):$(dirname "$GPS_TUNNEL_KSTD"):$(dirname "$GPS_TUNNEL_CLIENT")" \
    "$DIR/../../../tools/isolate" "$0" --inner "$bridge" "$root"
  exit $?
fi
BRIDGE=$2 ROOT=$3
scenario_report() {
  tail -30 "$ROOT/p/test.log" 2>/dev/null
  grep -i "uipc\|gps" "$ROOT/p/kstd.log" | tail -20
  tail -5 "$ROOT/p/bridge.log" 2>/dev/null
}
mkdir -p "$ROOT/p"
cat > "$ROOT/client.py" <<'CLIENT'
import os, socket, subprocess, sys, time
root, kst_client = os.environ["TWO_DAEMONS_ROOT"], sys.argv[1]
ECHOES = 32

class Tail:
    """The lines a growing log gains, as they come."""
    def __init__(self, path):
        self.f, self.rest = open(path, "rb"), b""
    def new_lines(self):
        self.rest += self.f.read()
        *lines, self.rest = self.rest.split(b"\n")
        return lines

def wait_lines(tail, match, want, what, limit=30):
    end, n = time.monotonic() + limit, 0
    while n < want:
        got = [l for l in tail.new_lines() if match in l]
        n += len(got)
        if n >= want:
            break
        if time.monotonic() > end:
            sys.exit("gps: %s never came" % what)
        time.sleep(0.02)

def batch(i):
    # 24 GPS commands of type 0xFF, numbered by batch and place.
    return b"".join(bytes([0xFF, i & 0xFF, i >> 8 & 0xFF, k, 1, 2, 3, 0xFC]) for k in range(24))

def connect():
    for _ in range(100):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        try:
            s.connect(("127.0.0.1", 27015))
            return s
        except OSError:
            s.close()
            time.sleep(0.1)
    sys.exit("no GPS service")

bridge = Tail(os.path.join(root, "bridge.log"))
log = Tail(os.path.join(root, "kstd.log"))
s = connect()
answered = b"answered 0xFC89"
dropped = b"the oldest GPS data is dropped"
drops, at = 0, None
i = 0
while at is None or i < at + 20:
    if i == 4000:
        sys.exit("gps: no GPS data dropped after %d batches" % i)
    s.sendall(batch(i))
    wait_lines(bridge, answered, 1, "the answer to batch %d" % i)
    i += 1
    drops += sum(dropped in l for l in log.new_lines())
    if drops and at is None:
        at = i
        print("gps: the oldest data dropped after %d batches; the client still reads nothing" % i)
print("gps: %d more batches went to the controller after the drops" % (i - at))
r = subprocess.run([kst_client, "register", "DTUN", "call", "set_name", "name=GPS stalled",
                    "call", "get_local_info", "expect", "local_info", "20000"],
                   capture_output=True, text=True)
if r.returncode != 0:
    sys.exit("gps: the tunnel call was not answered: %s%s" % (r.stdout, r.stderr))
print("gps: a tunnel call answered while the client reads nothing")
drops += sum(dropped in l for l in log.new_lines())
print("gps: %d drop warning(s)" % drops)

# Reads again, on the same connection.
got = b""
s.settimeout(20)
last = batch(i)
s.sendall(last)
while got.count(last) < ECHOES:
    b = s.recv(65536)
    if not b:
        sys.exit("gps: the service closed the connection")
    got += b
cut = got.rindex(last) + len(last)
if cut % 8 or any(got[k] != 0xFF or got[k + 7] != 0xFC for k in range(0, cut, 8)):
    sys.exit("gps: the data read after the stall is not whole GPS commands")
print("gps: %d bytes of whole GPS commands read after the stall, the last batch back" % cut)
s.close()
CLIENT
cat > "$ROOT/client.sh" <<CLIENT
#!/bin/bash
ip link set lo up
exec python3 "$ROOT/client.py" "$GPS_TUNNEL_CLIENT"
CLIENT
chmod +x "$ROOT/client.sh"

scenario_btvirt -s > "$ROOT/btvirt.log" 2>&1 &
btvirt=$!
for _ in $(seq 50); do [ -S /tmp/bt-server-bredr ] && break; sleep 0.1; done
TWO_DAEMONS_BRIDGE_ARGS_P="--gps-echoes 32" \
  unshare --net -- "$DIR/../two_daemons/phone.sh" "$BRIDGE" "$GPS_TUNNEL_KSTD" "$ROOT/p" \
  "$ROOT/client.sh" p 00:AA:01:00:00:F3 > "$ROOT/phone.log" 2>&1
status=$?
scenario_stop_btvirt "$btvirt"
wait 2>/dev/null
cat "$ROOT/p/test.log"
[ "$status" = 0 ] || fail "the phone failed: $(cat "$ROOT/phone.log")"
grep -q "gps: 20 more batches went to the controller after the drops" "$ROOT/p/test.log" ||
  fail "the stack stopped"
grep -q "gps: a tunnel call answered while the client reads nothing" "$ROOT/p/test.log" ||
  fail "no tunnel answer during the stall"
grep -q "the last batch back" "$ROOT/p/test.log" || fail "no data after the stall"
n=$(grep -c "the oldest GPS data is dropped" "$ROOT/p/kstd.log")
[ "$n" = 1 ] || fail "$n drop warnings for one stall, not 1"

cap=$(ls "$ROOT"/p/mnt/sdcard/*.cfa 2>/dev/null | head -n1)
[ -s "$cap" ] || fail "no capture"
bad=$(tshark -r "$cap" -Y _ws.malformed) || fail "tshark cannot read $cap"
[ -z "$bad" ] || fail "tshark: malformed in $cap: $bad"
cmds=$(tshark -r "$cap" -Y "bthci_cmd.opcode == 0xfc89" -T fields -e frame.number | wc -l) ||
  fail "tshark cannot read $cap"
[ "$cmds" -ge 21 ] || fail "only $cmds GPS commands in the capture"
names=$(tshark -r "$cap" -Y "bthci_cmd.opcode == 0x0c13" -T fields -e bthci_cmd.device_name) ||
  fail "tshark cannot read $cap"
grep -qx "GPS stalled" <<< "$names" || fail "no Write Local Name of the call in the capture: $names"
btmon -r "$cap" > "$cap.btmon" 2>&1 || fail "btmon cannot read $cap"
grep -q "Vendor (0x3f|0x0089) plen 193" "$cap.btmon" || fail "btmon shows no GPS command"
echo PASS
