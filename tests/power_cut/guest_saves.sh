#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# guest_saves.sh FS DEVICE FS_BYTES SAVES HOST MODULE EXPECTED [PRELOAD]
#
# Run by scripts/power-cut.sh in the QEMU guest, as root, on a disk whose
# writes QEMU records: makes file system FS (ext4 or xfs) on the first
# FS_BYTES of DEVICE, mounts it, and runs SAVES saves there, each in a round
# of its own:
#   1. under the mark "edit N", the setting is edited into inis/Hushlink.ini
#      by hand and synced: its value alternates, and its spacing is not the
#      module's, so the file differs before and after every save;
#   2. the mark "save N": marks are written to the disk's last sector, past
#      the file system, straight to the disk (no flush), so that the write
#      log tells which step of which round each later write belongs to;
#   3. a logged session (hushlink-host run, a trace of 5000 accesses of its
#      own each round) rewrites logs/Hushlink.log, never synced by the
#      module; the log is synced over and over from outside while it runs,
#      so that its prefixes reach the disk, as the kernel's writeback may
#      take them;
#   4. the save: hushlink-host configure, a fresh process;
#   5. another program syncs a file of its own (here the log), which
#      commits the file system's journal as any writer's sync may, before
#      the saved file's data need have reached the disk; then all is synced.
# What each round's file held before and after, and the round's log, go to
# EXPECTED (before-N, after-N, log-N) for the judge. With PRELOAD, the
# harness runs with it preloaded (the module's syncs made no-ops).
set -euo pipefail
(($# >= 7)) || { echo "usage: guest_saves.sh FS DEVICE FS_BYTES SAVES HOST MODULE EXPECTED [PRELOAD]" >&2; exit 2; }
fs=$1 device=$2 fs_bytes=$3 saves=$4 host=$5 module=$6 expected=$7 preload=${8:-}
mark_sector=$(($(blockdev --getsz "$device") - 1))
mnt=/tmp/power-cut-$fs

case $fs in
  # Everything made at once, so that no background zeroing of inode tables
  # writes on while the saves run.
  ext4)
    mkfs.ext4 -q -F -E nodiscard,lazy_itable_init=0,lazy_journal_init=0 "$device" \
      "$((fs_bytes / 1024))k"
    options=data=ordered,noauto_da_alloc ;;
  xfs)
    mkfs.xfs -q -f -K -d size="$fs_bytes" "$device"
    options=defaults ;;
  *) echo "guest_saves: no such file system: $fs" >&2; exit 2 ;;
esac
mkdir -p "$mnt"
mount -t "$fs" -o "$options" "$device" "$mnt"
mkdir -p "$mnt/work/inis" "$mnt/work/logs" "$expected"
cd "$mnt/work"

# mark TEXT: TEXT in the disk's last sector, written through to the disk.
mark() {
  printf '%s\n' "$1" | dd of="$device" bs=512 seek="$mark_sector" count=1 conv=sync,notrunc \
    iflag=fullblock oflag=direct status=none
}

# trace ROUND: a session's accesses, its values its round's own.
trace() {
  local k
  for ((k = 0; k < 2500; k++)); do
    printf 'w 0x%x %d\nr 0x%x\n' $((0x1f800000 + 4 * k)) $(($1 * 1000 + k)) $((0x1f800000 + 4 * k))
  done
}

harness() {
  if [[ -n $preload ]]; then LD_PRELOAD=$preload "$host" "$@"; else "$host" "$@"; fi
}

for ((round = 1; round <= saves; round++)); do
  mark "edit $round"
  printf 'logging=%d\n' $((round % 2 + 1)) >inis/Hushlink.ini
  sync inis/Hushlink.ini
  sync
  cp inis/Hushlink.ini "$expected/before-$round"
  mark "save $round"
  trace "$round" >/tmp/power-cut-trace
  harness run "$module" /tmp/power-cut-trace >/dev/null &
  session=$!
  while kill -0 "$session" 2>/dev/null; do sync logs/Hushlink.log 2>/dev/null || true; done
  wait "$session"
  harness configure "$module" >/dev/null 2>&1
  sync logs/Hushlink.log
  sync
  cp inis/Hushlink.ini "$expected/after-$round"
  cp logs/Hushlink.log "$expected/log-$round"
done
cd /
umount "$mnt"
echo "guest_saves: $fs: $saves saves made"
