#!/bin/bash
# Update agent: one run in a scratch root with flash-file partitions, a
# modem delta and a logo; prints the log and the result and saves the
# progress screen as a PNG.
set -euo pipefail
: "${BUILD:?}" "${SCRATCH:?}"
R="$SCRATCH/mirvato"
rm -rf "$R"
mkdir -p "$R"/{data/fota,mnt/.lfs,dev/block,dev/graphics,sbin,cache,system/bin}

mib() { head -c $(($1 * 1048576)) "$2"; }
mib 1 /dev/urandom > "$R/dev/block/qbm2"                    # boot loader
cp "$R/dev/block/qbm2" "$R/dev/block/qbm3"                  # its second copy
mib 2 /dev/urandom > "$R/dev/block/qbm5"                    # modem
mib 2 /dev/urandom > "$R/dev/block/qbm7"                    # kernel
mib 3 /dev/zero | tr '\0' '\377' > "$R/dev/block/qbm8"      # kernel backup, recovery mark
: > "$R/dev/graphics/fb0"                                   # frame buffer (a plain file)
printf FOTA_BOOT > "$R/mnt/.lfs/fota_reboot"
head -c 40 /dev/zero > "$R/data/fota/fota.status"            # last result, self-update state 0

"$BUILD/tools/fb2png/fb2png" --logo "$R/sbin/fota_logo.png" 440 180
# The new modem image: the old one with a few regions rewritten.
cp "$R/dev/block/qbm5" "$R/modem.new"
for at in 37 300 301 302 411; do
  dd if=/dev/urandom of="$R/modem.new" bs=4096 seek=$at count=1 conv=notrunc status=none
done
"$BUILD/tools/delta-builder/mv-delta-builder" image "$R/data/fota/delta.modem" \
  --old "$R/dev/block/qbm5" --new "$R/modem.new"

export MIRVATO_ROOT="$R" MIRVATO_FB_XRES=480 MIRVATO_FB_YRES=800 MIRVATO_FB_BPP=32
export MIRVATO_SLEEP_MS_PER_S=250   # the 4 s pause before the reboot, shortened
echo "--- mirvato_ua, with the power cut after 40 flash writes"
set +e
MIRVATO_WRITE_BUDGET=40 "$BUILD/update_agent/agent/mirvato_ua" > "$R/stdout.cut.txt" 2> "$R/stderr.cut.txt"
echo "exit status $? (power lost)"
if cmp -s "$R/dev/block/qbm5" "$R/modem.new"; then
  echo "modem partition after the cut: already the new image"
else
  echo "modem partition after the cut: half updated"
fi
echo "--- mirvato_ua again, as after the restart"
"$BUILD/update_agent/agent/mirvato_ua" > "$R/stdout.txt" 2> "$R/stderr.txt"
rc=$?
set -e
echo "exit status $rc"
echo "--- kernel log (<2>UA/ lines)"
tr -s '\n' < "$R/dev/kmsg" | grep -a '<2>UA/' | cut -c1-160 | tail -n 40
echo "--- result"
if cmp -s "$R/dev/block/qbm5" "$R/modem.new"; then
  echo "modem partition: holds the new image"
else
  echo "modem partition: not the new image"
fi
printf 'status record: %s code %s\n' "$(head -c 4 "$R/data/fota/fota.status")" \
  "$(od -An -t u4 -j 4 -N 4 "$R/data/fota/fota.status" | tr -d ' ')"
printf 'reboot flag:   %s\n' "$(head -c 9 "$R/mnt/.lfs/fota_reboot")"
printf 'reboot asked:  %s\n' "$(cat "$R/reboot" 2>/dev/null || echo none)"
"$BUILD/tools/fb2png/fb2png" "$R/dev/graphics/fb0" 480 800 32 "$R/screen.png" > /dev/null
echo "progress screen: $R/screen.png"
