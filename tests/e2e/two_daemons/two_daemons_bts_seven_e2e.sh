#!/bin/bash
# Framework RFCOMM sockets at once between two daemons
# (two_daemons_bts_seven_test): seven sockets, on each 1 MiB each way, each
# stream whole and in order at the other end, and neither daemon threw away
# a received packet for want of a buffer. Both captures carry RFCOMM data
# both ways on each of A's server channels, decoded by tshark's dissector.
# Readers of phone A that stop: "stall-two" is two sockets of 2 MiB each way
# with socket 0's reader stopped, "stall-seven" the seven sockets with the
# readers of sockets 0 and 3 stopped; every other stream must arrive whole
# while they wait, theirs whole afterwards. With "chip" both bridges report
# a chip's ACL buffers. "stuck-ctrl" is one socket of 1 MiB each way while
# test-mode control clients of phone A stop reading, one after another: A's
# tunnel answers and A's socket data go out while answers to a stuck client
# wait, and each stuck client is cut off.
# Connections that B holds: "held" is twelve connections to A's listeners
# that A's framework never takes, written on by B without end (its queues
# for them full), while one fresh socket
# moves 64 KiB each way; "held-letgo" the same with connections A's
# framework took and let go (data socket closed, no close); with
# "past-credits" B's daemon sends on the held ones whatever its credits say
# and A must drop what came without one. Every close is reported to A's
# framework and A listens again afterwards.
#   two_daemons_bts_seven_e2e.sh BRIDGE CLIENT
#     [stall-two|stall-seven|held|held-letgo|stuck-ctrl] [past-credits] [chip]
#   (TWO_DAEMONS_KSTD: the daemon)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/two_daemons_lib.sh"
# The outer call sets the scenario up; the one inside the namespaces inherits it.
if [ "${1:-}" != --inner ]; then
  export BTS_STALL_SOCKETS=7 BTS_STALL_BYTES=1048576 BTS_STALL_STOPPED= BTS_HELD=0 \
    BTS_HELD_MODE= BTS_HELD_PAST_CREDITS= BTS_STUCK_CTRL=
  for mode in "${@:3}"; do
    case "$mode" in
      stall-two) export BTS_STALL_SOCKETS=2 BTS_STALL_BYTES=2097152 BTS_STALL_STOPPED=0 ;;
      stall-seven) export BTS_STALL_STOPPED=0,3 ;;
      held | held-letgo)
        export BTS_HELD=12 BTS_STALL_SOCKETS=1 BTS_STALL_BYTES=65536 BTS_DEADLINE_MS=60000 \
          BTS_HELD_BYTES=0
        [ "$mode" = held-letgo ] && export BTS_HELD_MODE=letgo ;;
      past-credits) export BTS_HELD_PAST_CREDITS=1 BTS_HELD_BYTES=32768 ;;
      stuck-ctrl) export BTS_STALL_SOCKETS=1 BTS_STUCK_CTRL=1 ;;
      chip) export TWO_DAEMONS_BRIDGE_ARGS_A="--acl-buffers 8:1021" \
        TWO_DAEMONS_BRIDGE_ARGS_B="--acl-buffers 8:1021" ;;
      *) echo "usage: $0 BRIDGE CLIENT [stall-two|stall-seven|held|held-letgo|stuck-ctrl]" \
        "[past-credits] [chip]" >&2; exit 2 ;;
    esac
  done
  set -- "$1" "$2"
fi
two_daemons_enter "$@"
two_daemons_activate a b
scenario_report() {
  grep -h "phone .: socket" "$ROOT"/a/test.log "$ROOT"/b/test.log >&2
}
n_sock=$BTS_STALL_SOCKETS bytes=$BTS_STALL_BYTES
two_daemons_run
grep -h "phone .: socket" "$ROOT"/a/test.log "$ROOT"/b/test.log

for p in a b; do
  n=$(grep -c "^phone $p: socket [0-6] sent all, received $bytes bytes, first wrong byte at -1$" \
    "$ROOT/$p/test.log")
  [ "$n" = "$n_sock" ] || fail "phone $p: $n of $n_sock streams arrived whole"
  # A received packet thrown away: no buffer for it, its reassembly cut
  # short, or a port's receive queue overrun.
  lines=("HCIS: Unable to allocate buffer for incoming HCI message." \
    "L2CAP - dropping incomplete pkt" "PORT_DataInd. Buffer over run. Dropping the buffer" \
    "dropped a frame: stopped ports hold their share" "dropped a frame: receive queue full")
  # Phone A drops what a peer sent past its credits, and only that.
  [ -n "$BTS_HELD_PAST_CREDITS" ] && [ $p = a ] || lines+=("dropped a frame: frame without credit")
  for line in "${lines[@]}"; do
    # Anywhere in a line: threads' lines may run together.
    n=$(grep -c -F -e "$line" "$ROOT/$p/kstd.log")
    [ $? -le 1 ] || fail "cannot read phone $p's daemon log"
    [ "$n" = 0 ] || fail "phone $p's daemon dropped a received packet ($n lines): $line"
  done
done

if [ -n "$BTS_HELD_PAST_CREDITS" ]; then
  n=$(grep -c -F -e "dropped a frame: frame without credit" "$ROOT/a/kstd.log")
  [ $? -le 1 ] || fail "cannot read phone a's daemon log"
  [ "$n" -gt 0 ] || fail "phone b's daemon kept to its credits"
  echo "phone a: $n frames without credit dropped"
fi
if [ "$BTS_HELD" -gt 0 ]; then
  grep -q "^phone a: every close reported, listening again on channel " "$ROOT/a/test.log" ||
    fail "phone a: a close not reported, or no new listen"
fi

for s in ${BTS_STALL_STOPPED//,/ }; do
  grep -q -x "phone a: socket $s reader goes on, every other stream done" "$ROOT/a/test.log" ||
    fail "phone a: the other streams did not finish while socket $s's reader was stopped"
done

if [ -n "${BTS_STUCK_CTRL:-}" ]; then
  grep "stuck control clients cut off" "$ROOT/a/test.log" || fail "phone a: no stuck clients"
  # Each stuck client's wait: from the first answer to it that waited to
  # its cut-off, a second at least. Meanwhile the tunnel's signals went out
  # (hundreds in a wait, under 10 when A's server thread waits for the
  # stuck client), and so did A's socket data, which that thread reads from
  # the framework (RFCOMM writes): a wait that lay wholly within the data's
  # flow saw it flow (about 1000 writes in a second, 150 under load; under
  # 25 when the thread waits). A wait that only began or ended in the flow
  # proves it flowed when it saw many writes, and nothing when it saw few.
  min_sigs=50 min_writes=40
  awk -v min_sigs=$min_sigs -v min_writes=$min_writes -v sum="$ROOT/waits.sum" '
    # First pass: where the socket data begins and ends.
    NR == FNR { if (/BTA_JV_RFCOMM_WRITE_EVT/) { if (!first) first = FNR; last = FNR }; next }
    / bytes wait for client [0-9]+$/ {
      h = $NF; if (!(h in open)) { open[h] = 1; began[h] = FNR; sig[h] = 0; wr[h] = 0 }; next }
    /\[KST_IFS CTRL\] send KSTIF_DTUN_SIGNAL_EVT/ { for (h in open) sig[h]++; next }
    /BTA_JV_RFCOMM_WRITE_EVT/ { for (h in open) wr[h]++; next }
    /cut_off_locked:  client [0-9]+ cut off: / {
      h = $0; sub(/.*cut_off_locked:  client /, "", h); sub(/ .*/, "", h)
      if (h in open) {
        n++; sigs[n] = sig[h]; writes[n] = wr[h]
        if (FNR < first || began[h] > last) how[n] = "outside"
        else if (began[h] > first && FNR < last) how[n] = "inside"
        else if (began[h] < first && FNR > last) how[n] = "around"
        else how[n] = "partly in"
        delete open[h] } }
    END {
      for (i = 1; i <= n; i++) {
        printf "wait %d for a stuck client: %d tunnel signals, %d RFCOMM writes, %s the socket data\n",
          i, sigs[i], writes[i], how[i]
        if (sigs[i] >= min_sigs) some++
        if (how[i] == "inside" || how[i] == "around" ||
            (how[i] == "partly in" && writes[i] >= min_writes)) flowed++
        if (how[i] == "inside" && writes[i] < min_writes) few++
      }
      printf "%d %d %d %d\n", n, some, flowed, few > sum }' "$ROOT/a/kstd.log" "$ROOT/a/kstd.log" \
    > "$ROOT/waits" || fail "cannot read phone a's log"
  cat "$ROOT/waits"
  read -r waits some flowed few < "$ROOT/waits.sum"
  [ "$waits" -ge 3 ] || fail "phone a: $waits stuck clients cut off, not 3 or more"
  [ "$some" -ge $(((waits + 1) / 2)) ] ||
    fail "phone a: tunnel signals waited for the stuck clients ($some of $waits waits had $min_sigs)"
  [ "$flowed" -ge 1 ] || fail "phone a: no stuck client waited while the socket data flowed"
  [ "$few" = 0 ] ||
    fail "phone a: socket data waited for stuck clients ($few waits wholly within its flow had under $min_writes RFCOMM writes)"
fi

mapfile -t scns < "$ROOT/a.scns" || fail "cannot read A's server channels"
[ "${#scns[@]}" = $((BTS_HELD + n_sock)) ] || fail "A listened on ${#scns[@]} server channels"
for p in A B; do
  cap=CAP_$p
  tshark -r "${!cap}" -Y "btrfcomm.len > 100" -T fields -e btrfcomm.channel \
    -e hci_h4.direction > "$ROOT/frames.$p" || fail "tshark cannot read ${!cap}"
  tshark -r "${!cap}" -Y "_ws.malformed" > "$ROOT/malformed.$p" || fail "tshark cannot read ${!cap}"
  [ ! -s "$ROOT/malformed.$p" ] || fail "phone $p: malformed packets: $(head -3 "$ROOT/malformed.$p")"
  chans=$(cut -f1 "$ROOT/frames.$p" | sort -un | tr '\n' ' ')
  echo "phone $p: RFCOMM data on server channels $chans"
  # B's data is what A receives and B sends.
  from_b=0x01
  [ $p = B ] && from_b=0x00
  for i in "${!scns[@]}"; do
    dirs="0x00 0x01"
    [ "$i" -lt "$BTS_HELD" ] && dirs=$from_b
    for dir in $dirs; do
      grep -q -x -P "${scns[$i]}\t$dir" "$ROOT/frames.$p" ||
        fail "phone $p: no RFCOMM data on server channel ${scns[$i]} in direction $dir"
    done
  done
  [ "$(echo $chans | wc -w)" = "${#scns[@]}" ] ||
    fail "phone $p: RFCOMM data on $(echo $chans | wc -w) server channels, not ${#scns[@]}"
  grep -q "RFCOMM" "${!cap}.btmon" || fail "btmon does not show phone $p's RFCOMM"
done
echo PASS
