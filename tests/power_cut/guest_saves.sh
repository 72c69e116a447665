#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# guest_saves.sh FS DEVICE FS_BYTES MARK_SECTOR SAVES HOST MODULE EXPECTED [PRELOAD KIND...]
#
# Run by scripts/power-cut.sh in the QEMU guest, as root, on a disk whose
# writes QEMU records: makes file system FS (ext4, xfs or btrfs) on the first
# FS_BYTES of DEVICE, mounts it, and runs SAVES saves there, each in a round
# of its own:
#   1. under the mark "edit N", the setting is edited into inis/Hushlink.ini
#      by hand and synced: its value is N, its spacing not the module's, so
#      the file before each save differs from what the save writes, and no
#      round's file, before or after its save, is another's; then the file
#      system is frozen and thawed, which writes out all it holds (the
#      journal too), so that each round starts from a quiet disk;
#   2. the mark "save N": a logged session (hushlink-host run, a trace of
#      its own each round) rewrites logs/Hushlink.log, which the module never
#      syncs; the log is synced from outside while it runs, so that its
#      prefixes reach the disk as the kernel's writeback may take them; then
#      the save, hushlink-host configure, a fresh process;
#   3. once configure has returned, the mark "saved N", written and flushed
#      through to the disk: from here on the file must hold what save N
#      wrote, in every state;
#   4. another program syncs a file of its own (here the log): any writer's
#      sync commits the file system's journal, whatever the save left in it
#      (the states between the mark and this sync show a save whose own syncs
#      left its rename out).
# Marks go to sector MARK_SECTOR, past the file system, straight to the disk
# (O_DIRECT), so that the write log tells which step of which round each
# later write belongs to; only "saved N" is flushed. What each round's file
# held before and after its save, and the round's log, go to EXPECTED
# (before-N, after-N, log-N) for the judge. With PRELOAD and KINDs, the
# harness runs with PRELOAD preloaded and HUSHLINK_BROKEN_SAVE set to a KIND
# (a save broken on purpose), the first KIND in round 1, the next in round
# 2, and so on round the list; EXPECTED/kind-N names each round's.
set -euo pipefail
usage="usage: guest_saves.sh FS DEVICE FS_BYTES MARK_SECTOR SAVES HOST MODULE EXPECTED [PRELOAD KIND...]"
(($# == 8 || $# >= 10)) || { echo "$usage" >&2; exit 2; }
fs=$1 device=$2 fs_bytes=$3 mark_sector=$4 saves=$5 host=$6 module=$7 expected=$8
preload=${9:-}
kinds=("${@:10}")
mnt=/tmp/power-cut-$fs-${device##*/}
# The marks must lie past the file system, on the disk.
if ((mark_sector * 512 < fs_bytes || mark_sector >= $(blockdev --getsz "$device"))); then
  echo "guest_saves: sector $mark_sector is not between the file system's end and $device's" >&2
  exit 2
fi

# Only a sync writes here, never the clock: no periodic writeback of dirty
# data, and each journal's commit timer (ext4's commit=, btrfs's commit=,
# XFS's periodic log force) put past any round's length. Which state a save
# leaves on the disk then follows from its syncs alone, in every round, and
# a save that leaves one out is caught in every round rather than in those
# where no timer happened to fire. For the same reason nothing here syncs
# every file system at once (sync with no file): the guest may be making
# saves on other disks at the same time.
echo 0 >/proc/sys/vm/dirty_writeback_centisecs
case $fs in
  # Everything made at once, so that no background zeroing of inode tables
  # writes on while the saves run.
  ext4)
    mkfs.ext4 -q -F -E nodiscard,lazy_itable_init=0,lazy_journal_init=0 "$device" \
      "$((fs_bytes / 1024))k"
    options=data=ordered,noauto_da_alloc,commit=600 ;;
  xfs)
    mkfs.xfs -q -f -K -d size="$fs_bytes" "$device"
    echo 720000 >/proc/sys/fs/xfs/xfssyncd_centisecs
    options=defaults ;;
  btrfs)
    mkfs.btrfs -q -f -K -b "$fs_bytes" "$device" >/dev/null
    options=commit=600 ;;
  *) echo "guest_saves: no such file system: $fs" >&2; exit 2 ;;
esac
mkdir -p "$mnt"
mount -t "$fs" -o "$options" "$device" "$mnt"
mkdir -p "$mnt/work/inis" "$mnt/work/logs" "$expected"
cd "$mnt/work"

# mark TEXT [flushed]: TEXT in the mark's sector, written through to the
# disk; with "flushed", the disk's cache is flushed after it: an fsync of
# the disk itself, which commits no journal (it does write out the blocks
# the kernel holds for the disk, as ext4's checkpoint of its journal would).
mark() {
  local conversions=sync,notrunc
  [[ ${2:-} == flushed ]] && conversions+=,fsync
  printf '%s\n' "$1" | dd of="$device" bs=512 seek="$mark_sector" count=1 conv="$conversions" \
    iflag=fullblock oflag=direct status=none
}

# trace ROUND: a session's accesses, its values its round's own (one awk,
# where a shell loop costs seconds on an emulated processor).
trace() {
  awk -v round="$1" 'BEGIN {
    for (k = 0; k < 2500; k++) {
      address = 528482304 + 4 * k  # 0x1f800000 on
      printf "w 0x%x %d\nr 0x%x\n", address, round * 1000 + k, address
    }
  }'
}

# harness ROUND ARGS...: the harness, with the round's save broken where
# one is asked for.
harness() {
  local round=$1
  shift
  if ((${#kinds[@]} > 0)); then
    HUSHLINK_BROKEN_SAVE=${kinds[(round - 1) % ${#kinds[@]}]} LD_PRELOAD=$preload "$host" "$@"
  else
    "$host" "$@"
  fi
}

for ((round = 1; round <= saves; round++)); do
  mark "edit $round"
  printf 'logging=%d\n' "$round" >inis/Hushlink.ini
  sync inis/Hushlink.ini
  fsfreeze -f "$mnt"
  fsfreeze -u "$mnt"
  cp inis/Hushlink.ini "$expected/before-$round"
  ((${#kinds[@]} == 0)) || echo "${kinds[(round - 1) % ${#kinds[@]}]}" >"$expected/kind-$round"
  mark "save $round"
  trace "$round" >"$mnt.trace"
  harness "$round" run "$module" "$mnt.trace" >/dev/null &
  session=$!
  while kill -0 "$session" 2>/dev/null; do sync logs/Hushlink.log 2>/dev/null || true; done
  wait "$session"
  harness "$round" configure "$module" >/dev/null 2>&1
  mark "saved $round" flushed
  sync logs/Hushlink.log
  cp inis/Hushlink.ini "$expected/after-$round"
  cp logs/Hushlink.log "$expected/log-$round"
done
cd /
umount "$mnt"
echo "guest_saves: $fs: $saves saves made in $SECONDS s"
