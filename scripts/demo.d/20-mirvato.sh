#!/bin/bash
# Update agent in a scratch root with flash-file partitions: a modem delta
# cut by a power loss in the middle of its apply, a file-system delta and a
# compressed kernel delta, each cut and resumed; prints the log and the
# results and saves the progress screen as a PNG.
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
cp "$R/dev/block/qbm5" "$R/modem.old"
cp "$R/dev/block/qbm5" "$R/modem.new"
for at in 37 300 301 302 411; do
  dd if=/dev/urandom of="$R/modem.new" bs=4096 seek=$at count=1 conv=notrunc status=none
done
"$BUILD/tools/delta-builder/mv-delta-builder" image "$R/data/fota/delta.modem" \
  --old "$R/dev/block/qbm5" --new "$R/modem.new"

export MIRVATO_ROOT="$R" MIRVATO_FB_XRES=480 MIRVATO_FB_YRES=800 MIRVATO_FB_BPP=32
export MIRVATO_SLEEP_MS_PER_S=250   # the 4 s pause before the reboot, shortened
# Where to cut: half way through the engine's writes in a clean run, counted
# on a copy of the root, so that the power goes in the middle of the apply.
cut_point() {
  rm -rf "$R.count" && cp -a "$R" "$R.count"
  MIRVATO_ROOT="$R.count" MIRVATO_WRITE_BUDGET=1000000000 "$BUILD/update_agent/agent/mirvato_ua" \
    > /dev/null 2> "$R/stderr.count.txt" || true
  rm -rf "$R.count"
  total=$(sed -n 's/^power-cut budget: \([0-9]*\) writes used$/\1/p' "$R/stderr.count.txt")
  engine=$(sed -n 's/^power-cut budget: MV_Update[A-Za-z]* writes \([0-9]*\) to \([0-9]*\)$/\1 \2/p' \
    "$R/stderr.count.txt" | tail -n 1)
  [ -n "$total" ] && [ -n "$engine" ] || { echo "the counted run reported no write count" >&2; exit 1; }
  set -- $engine
  cut=$((($1 + $2) / 2))
}
cut_point
echo "--- mirvato_ua, with the power cut after $cut of its $total flash writes"
set +e
MIRVATO_WRITE_BUDGET=$cut "$BUILD/update_agent/agent/mirvato_ua" > "$R/stdout.cut.txt" 2> "$R/stderr.cut.txt"
echo "exit status $? (power lost)"
set -e
# Pages of the modem partition that already hold the new image, that still
# hold the old one, and that hold neither.
pages_of() {
  python3 - "$R/dev/block/qbm5" "$R/modem.old" "$R/modem.new" <<'PY'
import sys
cur, old, new = (open(p, 'rb').read() for p in sys.argv[1:4])
P = 4096
changed = [i for i in range(len(old) // P) if old[i*P:(i+1)*P] != new[i*P:(i+1)*P]]
done = sum(cur[i*P:(i+1)*P] == new[i*P:(i+1)*P] for i in changed)
left = sum(cur[i*P:(i+1)*P] == old[i*P:(i+1)*P] for i in changed)
print(f"{done} of the {len(changed)} changed pages new, {left} still old, "
      f"{len(changed) - done - left} neither")
PY
}
echo "modem partition after the cut: $(pages_of)"
set +e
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

echo "=== file-system update of the platform partition (mounted at /)"
# The old /system tree, and the new one built beside it.
mkdir -p "$R/system/bin" "$R/system/etc/old" "$R/system/lib" "$R/system.new"
head -c 60000 /dev/urandom > "$R/system/lib/libmain.so"
head -c 20000 /dev/urandom > "$R/system/bin/toolbox"
printf 'ro.build=1\n' > "$R/system/etc/build.prop"
printf 'stale\n' > "$R/system/etc/old/gone.txt"
ln -s toolbox "$R/system/bin/ls"
cp -a "$R/system/." "$R/system.new/"
dd if=/dev/urandom of="$R/system.new/lib/libmain.so" bs=4096 seek=5 count=2 conv=notrunc status=none
mv "$R/system.new/bin/toolbox" "$R/system.new/bin/busybox"
rm "$R/system.new/bin/ls" && ln -s busybox "$R/system.new/bin/ls"
rm -r "$R/system.new/etc/old"
mkdir -p "$R/system.new/app/Clock"
head -c 30000 /dev/urandom > "$R/system.new/app/Clock/Clock.apk"
printf 'ro.build=2\n' > "$R/system.new/etc/build.prop"
chmod 0750 "$R/system.new/bin/busybox"
"$BUILD/tools/delta-builder/mv-delta-builder" fs "$R/data/fota/delta.platform" \
  --old "$R/system" --new "$R/system.new" --prefix /system
tree_of() { (cd "$1" && find . -printf '%y %m %p %l\n' | sort && find . -type f -exec md5sum {} + | sort -k2); }
printf FOTA_BOOT > "$R/mnt/.lfs/fota_reboot"
rm -f "$R/reboot"
cut_point
echo "--- mirvato_ua, with the power cut after $cut of its $total writes"
set +e
MIRVATO_WRITE_BUDGET=$cut "$BUILD/update_agent/agent/mirvato_ua" > "$R/stdout.fs.cut.txt" 2> "$R/stderr.fs.cut.txt"
echo "exit status $? (power lost)"
if [ "$(tree_of "$R/system")" = "$(tree_of "$R/system.new")" ]; then
  echo "/system after the cut: already the new tree"
else
  echo "/system after the cut: part way to the new tree"
fi
echo "--- mirvato_ua again"
"$BUILD/update_agent/agent/mirvato_ua" > "$R/stdout.fs.txt" 2> "$R/stderr.fs.txt"
rc=$?
set -e
echo "exit status $rc"
echo "--- result"
if [ "$(tree_of "$R/system")" = "$(tree_of "$R/system.new")" ]; then
  echo "/system: holds the new tree (contents, links, modes)"
else
  echo "/system: not the new tree"
fi
(cd "$R/system" && find . -printf '  %y %m %p %l\n' | sort)
printf 'status record: %s code %s\n' "$(head -c 4 "$R/data/fota/fota.status")" \
  "$(od -An -t u4 -j 4 -N 4 "$R/data/fota/fota.status" | tr -d ' ')"

echo "=== compressed kernel update (one zlib stream, re-compressed byte-identically)"
# The kernel partition holds a zlib image at its start, the rest erased.
python3 - "$R" <<'PY'
import random, sys, zlib
r = sys.argv[1]
random.seed(7)
words = [''.join(random.choice('abcdefghijklmnop') for _ in range(random.randint(2, 9)))
         for _ in range(3000)]
old = ' '.join(random.choice(words) for _ in range(300000)).encode()
new = bytearray(old)
for at in (1000, 400000, 900000):
    new[at:at + 200] = b'X' * 200
for name, data in (('kernel.old.z', old), ('kernel.new.z', bytes(new))):
    open(f'{r}/{name}', 'wb').write(zlib.compress(data, 6))
PY
pad_to_partition() { cp "$1" "$2" && head -c $((2097152 - $(stat -c %s "$1"))) /dev/zero | tr '\0' '\377' >> "$2"; }
pad_to_partition "$R/kernel.old.z" "$R/dev/block/qbm7"
cp "$R/dev/block/qbm7" "$R/kernel.old.img"
pad_to_partition "$R/kernel.new.z" "$R/kernel.new.img"
"$BUILD/tools/delta-builder/mv-delta-builder" cimage "$R/data/fota/delta.kernel" \
  --old "$R/kernel.old.z" --new "$R/kernel.new.z" --format zlib
rm -f "$R/data/fota/delta.modem" "$R/data/fota/delta.platform" "$R/reboot"
printf FOTA_BOOT > "$R/mnt/.lfs/fota_reboot"
cut_point
echo "--- mirvato_ua, with the power cut after $cut of its $total flash writes"
set +e
MIRVATO_WRITE_BUDGET=$cut "$BUILD/update_agent/agent/mirvato_ua" > "$R/stdout.k.cut.txt" 2> "$R/stderr.k.cut.txt"
echo "exit status $? (power lost)"
for img in kernel.old.img kernel.new.img; do
  cmp -s "$R/dev/block/qbm7" "$R/$img" && echo "kernel partition after the cut: still $img"
done
echo "kernel partition after the cut: $(cmp -l "$R/dev/block/qbm7" "$R/kernel.new.img" | wc -l) bytes still differ from the new image"
echo "--- mirvato_ua again"
"$BUILD/update_agent/agent/mirvato_ua" > "$R/stdout.k.txt" 2> "$R/stderr.k.txt"
rc=$?
set -e
echo "exit status $rc"
echo "--- result"
if cmp -s "$R/dev/block/qbm7" "$R/kernel.new.img"; then
  echo "kernel partition: holds the new compressed image, byte for byte"
else
  echo "kernel partition: not the new image"
fi
printf 'status record: %s code %s\n' "$(head -c 4 "$R/data/fota/fota.status")" \
  "$(od -An -t u4 -j 4 -N 4 "$R/data/fota/fota.status" | tr -d ' ')"
