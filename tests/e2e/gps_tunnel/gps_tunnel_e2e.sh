#!/bin/bash
# One daemon on btvirt; the bridge's GPS receiver echoes what it is sent.
# A GPS client on 127.0.0.1:27015 writes 600 bytes of GPS commands and
# reads them back; the capture carries them in vendor commands of whole GPS
# commands, 199 bytes at most. A second
# client is refused while the first is served; after the first leaves, a new
# one is served again.
#   gps_tunnel_e2e.sh BRIDGE   (GPS_TUNNEL_KSTD names the daemon)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/../scenario_lib.sh"
DIR=$(dirname "$(realpath "$0")")
if [ "${1:-}" != --inner ]; then
  bridge=$(realpath "$1")
  root=$(mktemp -d "${TMPDIR:-/tmp}/gps_tunnel.XXXXXX")
  [ -n "${GPS_TUNNEL_KEEP:-}" ] || scenario_at_exit "rm -rf '$root'"
  ISOLATE_KEEP="$root:$(dirname "$bridge"):$(dirname "$GPS_TUNNEL_KSTD")" \
    "$DIR/../../../tools/isolate" "$0" --inner "$bridge" "$root"
  exit $?
fi
BRIDGE=$2 ROOT=$3
scenario_report() {
  tail -30 "$ROOT/p/test.log" 2>/dev/null
  grep -i "uipc\|gps" "$ROOT/p/kstd.log" | tail -20
}
mkdir -p "$ROOT/p"
cat > "$ROOT/client.py" <<'CLIENT'
import socket, sys, time
def connect():
    for _ in range(100):
        try:
            return socket.create_connection(("127.0.0.1", 27015), timeout=5)
        except OSError:
            time.sleep(0.1)
    sys.exit("no GPS service")
def read(s, n):
    got = b""
    while len(got) < n:
        b = s.recv(n - len(got))
        if not b:
            sys.exit("the service closed after %d bytes" % len(got))
        got += b
    return got
# 75 GPS commands of type 0xFF: eight bytes each, the last 0xFC.
data = b"".join(bytes([0xFF, i, 1, 2, 3, 4, 5, 0xFC]) for i in range(75))
a = connect()
a.sendall(data)
echo = read(a, 600)
print("gps: %d bytes back, %s" % (len(echo), "same" if echo == data else "different"))
# While one client is served, nobody else gets in.
b = socket.socket()
b.settimeout(2)
try:
    b.connect(("127.0.0.1", 27015))
    print("gps: second client accepted")
except OSError:
    print("gps: second client refused")
a.close()
c = connect()
c.sendall(b"\xffGPS OK\xfc")
print("gps: next client:", read(c, 8)[1:7].decode())
c.close()
CLIENT
cat > "$ROOT/client.sh" <<CLIENT
#!/bin/bash
ip link set lo up
exec python3 "$ROOT/client.py"
CLIENT
chmod +x "$ROOT/client.sh"

scenario_btvirt -s > "$ROOT/btvirt.log" 2>&1 &
btvirt=$!
for _ in $(seq 50); do [ -S /tmp/bt-server-bredr ] && break; sleep 0.1; done
unshare --net -- "$DIR/../two_daemons/phone.sh" "$BRIDGE" "$GPS_TUNNEL_KSTD" "$ROOT/p" \
  "$ROOT/client.sh" p 00:AA:01:00:00:F2 > "$ROOT/phone.log" 2>&1
status=$?
scenario_stop_btvirt "$btvirt"
wait 2>/dev/null
cat "$ROOT/p/test.log"
[ "$status" = 0 ] || fail "the phone failed: $(cat "$ROOT/phone.log")"
grep -q "gps: 600 bytes back, same" "$ROOT/p/test.log" || fail "the echo did not come back whole"
grep -q "gps: second client refused" "$ROOT/p/test.log" || fail "a second client got in"
grep -q 'gps: next client: GPS OK' "$ROOT/p/test.log" || fail "no service after the first client"

cap=$(ls "$ROOT"/p/mnt/sdcard/*.cfa 2>/dev/null | head -n1)
[ -s "$cap" ] || fail "no capture"
bad=$(tshark -r "$cap" -Y _ws.malformed) || fail "tshark cannot read $cap"
[ -z "$bad" ] || fail "tshark: malformed in $cap: $bad"
lens=$(tshark -r "$cap" -Y "bthci_cmd.opcode == 0xfc89" -T fields -e bthci_cmd.param_length |
       tr '\n' ' ') || fail "tshark cannot read $cap"
echo "GPS command parameter lengths: $lens"
total=0
for l in $lens; do
  [ "$l" -le 200 ] && [ $(((l - 1) % 8)) = 0 ] || fail "a GPS command of $l bytes holds no whole GPS commands"
  total=$((total + l - 1))
done
[ "$total" = 608 ] || fail "the commands carried $total GPS bytes, not 608"
n=$(tshark -r "$cap" -Y "bthci_evt.code == 0xff" -T fields -e frame.number | wc -l) ||
  fail "tshark cannot read $cap"
[ "$n" -ge 4 ] || fail "too few GPS events in the capture: $n"
btmon -r "$cap" > "$cap.btmon" 2>&1 || fail "btmon cannot read $cap"
grep -q "Vendor (0x3f|0x0089) plen 193" "$cap.btmon" || fail "btmon shows no GPS command"
echo PASS
