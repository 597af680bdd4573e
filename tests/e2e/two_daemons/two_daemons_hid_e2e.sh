#!/bin/bash
# A HID keyboard and mouse for a daemon's HID host: phone B is a real
# daemon whose framework client (two_daemons_hid_test.cc, role b) enables
# the HID host, opens the device, asks it for a report, sets its protocol
# and closes it; phone A is the test program's own stack as the device
# (role a), with its HID record and both channels, typing and clicking,
# then reconnecting on its own and clicking once more. Each connection's
# reports must arrive in B's HID bridge stand-in after its descriptor,
# no key may show in B's log, and tshark's HID dissector must show the
# transactions and reports in both captures.
#   two_daemons_hid_e2e.sh BRIDGE CLIENT   (TWO_DAEMONS_KSTD: the daemon)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/two_daemons_lib.sh"
. "$(dirname "$(realpath "$0")")/two_daemons_hid_lib.sh"
two_daemons_enter "$@"
mkdir -p "$ROOT/b/dev"
: > "$ROOT/b/dev/bthid"  # the bridge stand-in records what the input system gets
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
# The keys typed ("hel": 0b 08 0f) in any usual spelling of bytes.
grep -Eiq '0?b[ ,:x0-]{0,4}0?8[ ,:x0-]{0,4}0?f|11[ ,]+8[ ,]+15' "$ROOT/b/kstd.log" &&
  fail "keyboard report bytes in B's log: $(grep -Ei '0?b[ ,:x0-]{0,4}0?8[ ,:x0-]{0,4}0?f' "$ROOT/b/kstd.log" | head -3)"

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
