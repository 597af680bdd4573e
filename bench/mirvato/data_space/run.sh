#!/bin/bash
# The smallest data partition on which a file-system package installs, for
# this agent and, with --base, another build: each run gets a tmpfs of N KiB
# as /data (in a mount namespace of its own, so root is needed), and N is
# searched in 4 KiB steps. Packages: Platform alone (a small /system tree
# and a new file whose content the delta carries) and Platform with Cfz (a
# /cfz tree of six larger files, three changed, one new), whose update
# needs the most room.
#   run.sh --build build/rel [--base /path/to/other/mirvato_ua]
set -euo pipefail
BUILD=build/rel
BASE=
while [ $# -gt 0 ]; do
  case "$1" in
    --build) BUILD=$2; shift 2 ;;
    --base) BASE=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--base AGENT]" >&2; exit 2 ;;
  esac
done
[ "$(id -u)" = 0 ] || { echo "needs root (tmpfs mounts)" >&2; exit 2; }
AGENT=$(realpath "$BUILD/update_agent/agent/mirvato_ua")
BUILDER=$(realpath "$BUILD/tools/delta-builder/mv-delta-builder")
W=$(mktemp -d /tmp/mv_data_space.XXXXXX)
trap 'rm -rf "$W"' EXIT

# Deterministic content: `bytes N SEED`.
bytes() { python3 -c "import random,sys; r=random.Random($2); sys.stdout.buffer.write(bytes(r.getrandbits(8) for _ in range($1)))"; }

# The trees and deltas, once.
T="$W/trees"
mkdir -p "$T/system/lib" "$T/system/app" "$T/system/etc/old" "$T/cfz"
for i in 0 1 2 3; do bytes $((20000 + 4000 * i)) $i > "$T/system/lib/l$i.so"; done
printf 'stale\n' > "$T/system/etc/old/gone.txt"
ln -s l0.so "$T/system/lib/link"
for i in 0 1 2 3 4 5; do bytes $((300000 + 50000 * i)) $((30 + i)) > "$T/cfz/c$i"; done
cp -a "$T/system" "$T/system.new"
cp -a "$T/cfz" "$T/cfz.new"
for i in 1 3; do
  dd if=/dev/urandom of="$T/system.new/lib/l$i.so" bs=1024 seek=3 count=1 conv=notrunc status=none
done
bytes 30000 40 > "$T/system.new/app/new.bin"
rm -r "$T/system.new/etc/old"
rm "$T/system.new/lib/link" && ln -s l1.so "$T/system.new/lib/link"
for i in 0 2 4; do
  dd if=/dev/urandom of="$T/cfz.new/c$i" bs=1024 seek=7 count=1 conv=notrunc status=none
done
bytes 9000 41 > "$T/cfz.new/added"
"$BUILDER" fs "$T/delta.platform" --old "$T/system" --new "$T/system.new" --prefix /system
"$BUILDER" fs "$T/delta.cfz" --old "$T/cfz" --new "$T/cfz.new" --prefix /cfz

# One run of `agent` with deltas `names` on a /data of `kib` KiB: prints the
# result record and whether the trees are new.
try() {
  local agent=$1 kib=$2 names=$3 R="$W/root"
  rm -rf "$R"
  mkdir -p "$R"/{data,mnt/.lfs,dev/block,dev/graphics,sbin,cache}
  head -c $((3 * 1048576)) /dev/zero | tr '\0' '\377' > "$R/dev/block/qbm8"
  : > "$R/dev/graphics/fb0"
  printf FOTA_BOOT > "$R/mnt/.lfs/fota_reboot"
  cp -a "$T/system" "$R/system"
  cp -a "$T/cfz" "$R/cfz"
  unshare -m bash -c '
    set -e
    R=$1; kib=$2; agent=$3; T=$4; shift 4
    mount -t tmpfs -o size=${kib}k tmpfs "$R/data"
    mkdir -p "$R/data/fota"
    head -c 40 /dev/zero > "$R/data/fota/fota.status"
    for n in "$@"; do cp "$T/delta.$n" "$R/data/fota/"; done
    MIRVATO_ROOT="$R" MIRVATO_SLEEP_MS_PER_S=0 "$agent" > /dev/null 2>&1 || true
    printf "%s %s" "$(head -c 4 "$R/data/fota/fota.status")" \
      "$(od -An -t u4 -j 4 -N 4 "$R/data/fota/fota.status" | tr -d " ")"
  ' _ "$R" "$kib" "$agent" "$T" $names
  diff -r "$R/system" "$T/system.new" > /dev/null 2>&1 && printf ' system-new' || printf ' system-old'
  if [[ $names == *cfz* ]]; then
    diff -r "$R/cfz" "$T/cfz.new" > /dev/null 2>&1 && printf ' cfz-new' || printf ' cfz-old'
  fi
  echo
}

# Smallest KiB (multiple of 4) on which the run ends DONE with every tree new.
smallest() {
  local agent=$1 names=$2 lo=4 hi=16384 mid
  local r
  r=$(try "$agent" $hi "$names")
  [[ $r == "DONE 0"* && $r != *old* ]] || { echo "no DONE on $hi KiB: $r" >&2; return 1; }
  while [ $((hi - lo)) -gt 4 ]; do
    mid=$(((lo + hi) / 8 * 4))
    r=$(try "$agent" $mid "$names")
    if [[ $r == "DONE 0"* && $r != *old* ]]; then hi=$mid; else lo=$mid; fi
  done
  echo $hi
}

printf 'deltas: platform %s bytes, cfz %s bytes\n' "$(stat -c %s "$T/delta.platform")" \
  "$(stat -c %s "$T/delta.cfz")"
for names in "platform" "platform cfz"; do
  line="smallest /data for [$names]: this agent $(smallest "$AGENT" "$names") KiB"
  if [ -n "$BASE" ]; then
    line="$line, base $(smallest "$(realpath "$BASE")" "$names") KiB"
  fi
  echo "$line"
done
