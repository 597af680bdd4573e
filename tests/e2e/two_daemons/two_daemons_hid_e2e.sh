#!/bin/bash
# A HID keyboard and mouse for a daemon's HID host: phone B is a real
# daemon whose framework client (two_daemons_hid_test.cc, role b) enables
# the HID host, opens the device, asks it for a report, sets its protocol
# and closes it; phone A is the test program's own stack as the device
# (role a), with its HID record and both channels, typing and clicking,
# then reconnecting on its own and clicking once more. Each connection's
# reports must arrive in B's HID bridge stand-in after its descriptor,
# no key may show in B's log with the protocol trace on, and tshark's HID
# dissector must show the transactions and reports in both captures.
#   two_daemons_hid_e2e.sh BRIDGE CLIENT   (TWO_DAEMONS_KSTD: the daemon)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/two_daemons_lib.sh"
. "$(dirname "$(realpath "$0")")/two_daemons_hid_lib.sh"
two_daemons_enter "$@"
mkdir -p "$ROOT/b/dev" "$ROOT/b/data/property"
: > "$ROOT/b/dev/bthid"  # the bridge stand-in records what the input system gets
# The protocol trace on as the demo sets it: HCI commands, events and data.
printf 2 > "$ROOT/b/data/property/service.vltn.bt.TRC_BTAPP"
printf 1 > "$ROOT/b/data/property/service.vltn.bt.TRC_PROTOCOL"

# Exit status 3 when the keys typed ("hel": 0b 08 0f, or 11 8 15) stand in
# a line of the file as whole bytes between blanks or commas; 0 when not.
keys_in() {
  python3 - "$1" <<'PY'
import re, sys
def val(t, base):
    if base == 16:
        m = re.fullmatch(r"(?:0x)?([0-9a-f]{1,2})", t.lower())
        return int(m.group(1), 16) if m else None
    return int(t) if re.fullmatch(r"[0-9]{1,3}", t) else None
found = False
for line in open(sys.argv[1], errors="replace"):
    toks = [t for t in re.split(r"[\s,]+", line) if t]
    for base, keys in ((16, [0x0B, 0x08, 0x0F]), (10, [11, 8, 15])):
        v = [val(t, base) for t in toks]
        if any(v[i:i + 3] == keys for i in range(len(v) - 2)):
            print("key bytes:", line.rstrip())
            found = True
sys.exit(3 if found else 0)
PY
}
# The check itself: it sees a dumped report, and no pointer, address or time.
printf '%s\n' 'D/(1): 0000: 0a 00 42 00 a1 01 02 00 0b 08 0f 00 00 00' > "$ROOT/planted_keys"
printf '%s\n' 'p_buf 0x55d4b08f1234 at 0x7f0b080f' 'addr 00:0b:08:0f:11:22 11:08:15.123' \
  'BD 0b:08:0f fcs:0xb080f' > "$ROOT/planted_none"
keys_in "$ROOT/planted_keys" > /dev/null
[ $? = 3 ] || fail "the key check misses a dumped report"
keys_in "$ROOT/planted_none" || fail "the key check matches a pointer, address or time"

stack_peer_run

python3 - "$ROOT/b/dev/bthid" <<'PY' || fail "the HID bridge's record"
import sys
b = open(sys.argv[1], "rb").read()
# Each connection: its descriptor, then the reports it delivered.
sessions = []
while b:
    head, _, rest = b.partition(b"\n")
    assert head.startswith(b"DSCP "), head
    n = int(head[5:])
    dscp, b = rest[:n], rest[n:]
    assert n == 99 and dscp[:4] == bytes([0x05, 0x01, 0x09, 0x06]), (n, dscp[:4].hex())
    end = b.find(b"DSCP ")
    reports, b = (b, b"") if end < 0 else (b[:end], b[end:])
    sessions.append(reports.hex())
print("bridge: descriptor of 99 bytes, then reports", sessions)
assert sessions == ["0102000b080f000000" "010000000000000000" "020105fb", "020105fb"], sessions
PY
grep -q "ACL Data" "$ROOT/b/kstd.log" || fail "B's protocol trace is off"
keys_in "$ROOT/b/kstd.log" > "$ROOT/keys_found"
case $? in
  0) ;;
  3) fail "keyboard report bytes in B's log: $(head -3 "$ROOT/keys_found")" ;;
  *) fail "the key check could not read B's log" ;;
esac

hid() {
  two_phones_count "$1" "$2"
  [ "$MATCHED" -ge "$3" ] || fail "$MATCHED frames of '$2' in $1, want $3"
}
for cap in "$CAP_A" "$CAP_B"; do
  two_phones_count "$cap" "bthid && (_ws.malformed || _ws.expert.severity == error)"
  [ "$MATCHED" = 0 ] || fail "malformed HID in $cap"
  hid "$cap" "btl2cap.cmd_code == 0x02 && btl2cap.psm == 0x11" 2  # host's, then device's
  hid "$cap" "btl2cap.cmd_code == 0x02 && btl2cap.psm == 0x13" 2
  hid "$cap" "btsdp.pdu" 1  # the host's search for the record
  hid "$cap" "bthid.transaction_type == 0x9" 2   # SET_IDLE on each connection
  hid "$cap" "bthid.transaction_type == 0x0 && bthid.result_code == 0" 3
  hid "$cap" "bthid.transaction_type == 0x4 && bthid.parameter.report_type == 1 && bthid.report_id == 1" 1
  hid "$cap" "bthid.transaction_type == 0x7 && bthid.protocol == 1" 1
  hid "$cap" "bthid.transaction_type == 0xa && bthid.parameter.report_type == 1 && btl2cap.psm == 0x13" 4
  hid "$cap" "bthid.transaction_type == 0xa && btl2cap.psm == 0x11" 1  # the report asked for
done
echo PASS
