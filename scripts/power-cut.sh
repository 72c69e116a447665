#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# power-cut.sh [--saves N] [--unsynced] [--prefixes N] [--subsets N] [--build DIR]
#
# Shows what a power cut at any moment of a save leaves on the disk, on ext4
# (mounted data=ordered,noauto_da_alloc: its ordering without the rename
# heuristic) and on XFS. In the QEMU guest (scripts/run-in-guest.sh), on two
# disks whose every write and flush QEMU's blklogwrites driver records,
# tests/power_cut/guest_saves.sh runs N saves (default 100, or
# HUSHLINK_POWER_CUT_SAVES) through the real module, each a fresh process
# beside a logged session. Then, in the guest again, write-log-replay
# rebuilds every state a power cut could have left (every flush point, and
# between two flushes up to --prefixes prefixes and --subsets random subsets
# of the writes since the last one, 2 of each by default) and
# tests/power_cut/judge_state.sh judges each once its journal is recovered:
# the settings file holds its content before the save in flight or after
# it, the log whole lines or a cut one that the harness names as cut.
#
# --unsynced runs the saves with the module's syncs made no-ops (a preload):
# the test must then find bad states, which shows it can fail. Its last lines,
# one per file system, are
#   power cut: FS: N saves, F flush points, K states checked, B bad
# It exits 0 when no state is bad (with --unsynced: when some are), 1
# otherwise, 77 when no guest can be started here, and 2
# for bad usage or a failure to run. DIR (default build/, the linux preset)
# holds the harness, the module and the two tools; the disks, their logs
# and the first bad states go to DIR/power-cut/ (DIR/power-cut-unsynced/).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
saves=${HUSHLINK_POWER_CUT_SAVES:-100}
prefixes=${HUSHLINK_POWER_CUT_PREFIXES:-2}
subsets=${HUSHLINK_POWER_CUT_SUBSETS:-2}
unsynced=false
build=$root/build

fail() {
  echo "power-cut: $*" >&2
  exit 2
}
usage="usage: power-cut.sh [--saves N] [--unsynced] [--prefixes N] [--subsets N] [--build DIR]"
while (($# > 0)); do
  case $1 in
    --saves) (($# >= 2)) || fail "$usage"; saves=$2; shift 2 ;;
    --prefixes) (($# >= 2)) || fail "$usage"; prefixes=$2; shift 2 ;;
    --subsets) (($# >= 2)) || fail "$usage"; subsets=$2; shift 2 ;;
    --unsynced) unsynced=true; shift ;;
    --build) (($# >= 2)) || fail "$usage"; build=$(realpath -m -- "$2"); shift 2 ;;
    *) fail "unknown option $1 ($usage)" ;;
  esac
done
for number in "$saves" "$prefixes" "$subsets"; do
  [[ $number =~ ^[0-9]+$ ]] || fail "'$number' is no whole number ($usage)"
done
((saves > 0)) || fail "--saves must be at least 1"

host=$build/host/hushlink-host module=$build/libHushlink.so
replayer=$build/tests/write-log-replay preload=$build/tests/libhushlink_unsynced_preload.so
for file in "$host" "$module" "$replayer" "$preload"; do
  [[ -e $file ]] || fail "$file is missing: build the linux preset first (scripts/build.sh linux)"
done
for tool in mkfs.ext4 mkfs.xfs losetup; do
  command -v "$tool" >/dev/null ||
    fail "$tool is missing (Debian e2fsprogs, xfsprogs, mount; scripts/setup.sh installs them)"
done
if ! "$root/scripts/run-in-guest.sh" --prepare; then
  echo "power-cut: SKIPPED: no QEMU guest can be started here (see above)" >&2
  exit 77
fi

work=$build/power-cut$($unsynced && echo -unsynced)
rm -rf "$work"
mkdir -p "$work" || fail "cannot make $work"
# Each file system on the first part of its disk; the last MiB holds the
# round's mark. XFS will not make a file system under 300 MiB.
declare -A fs_bytes=([ext4]=$((64 << 20)) [xfs]=$((300 << 20)))
file_systems=(ext4 xfs)
disk_options=()
for fs in "${file_systems[@]}"; do
  truncate -s "$((fs_bytes[$fs] + (1 << 20)))" "$work/$fs.img" || fail "cannot make $work/$fs.img"
  disk_options+=(--disk "$work/$fs.img:$work/$fs.log")
done
extra=()
$unsynced && extra=("$preload")

started=$SECONDS
echo "power-cut: $saves saves on each file system, in the guest$($unsynced && echo ", unsynced")"
devices=(/dev/vda /dev/vdb)
{
  echo "set -e"
  for n in "${!file_systems[@]}"; do
    fs=${file_systems[n]}
    printf '%q ' "$root/tests/power_cut/guest_saves.sh" "$fs" "${devices[n]}" "${fs_bytes[$fs]}" \
      "$saves" "$host" "$module" "$work/expected-$fs" "${extra[@]}"
    echo
  done
} >"$work/saves.sh"
"$root/scripts/run-in-guest.sh" "${disk_options[@]}" -- bash "$work/saves.sh" ||
  fail "the saves failed in the guest"
for fs in "${file_systems[@]}"; do
  [[ -s $work/$fs.log ]] || fail "QEMU wrote no write log for $fs"
done
echo "power-cut: the saves took $((SECONDS - started)) s; judging the states"

# judge_here: whether to judge the states on this machine rather than in the
# guest: where the guest's processor is emulated (no KVM), each state costs
# it seconds, and this machine mounts the images through loop devices in a
# tenth of that, where it can (as root, with both file systems). The guest
# mounts them with the kernel that wrote them; this machine with its own.
judge_here() {
  local probe status=0
  "$root/scripts/run-in-guest.sh" --kvm && return 1
  [[ $(id -u) == 0 ]] || return 1
  probe=$(mktemp -d /tmp/power-cut-probe-XXXXXX) || return 1
  mkdir "$probe/mnt"
  for fs in "${file_systems[@]}"; do
    truncate -s "${fs_bytes[$fs]}" "$probe/$fs.img" && "mkfs.$fs" -q "$probe/$fs.img" 2>/dev/null &&
      mount -t "$fs" -o loop "$probe/$fs.img" "$probe/mnt" 2>/dev/null &&
      umount "$probe/mnt" || status=1
  done
  rm -rf "$probe"
  return "$status"
}

started=$SECONDS
{
  for fs in "${file_systems[@]}"; do
    mkdir -p "$work/bad-$fs"
    printf '%q ' "$replayer" --prefixes "$prefixes" --subsets "$subsets" \
      --mark-sector "$((fs_bytes[$fs] / 512 + 2047))" --judged-marks "save " \
      --keep-bad "$work/bad-$fs" \
      "$work/$fs.log" "$((fs_bytes[$fs] + (1 << 20)))" "/tmp/power-cut-$$-$fs.img" -- \
      "$root/tests/power_cut/judge_state.sh" "$fs" "$work/expected-$fs" "$host" "$module" \
      "/tmp/power-cut-$$-verdicts-$fs"
    printf '| tee %q\n' "$work/replay-$fs.out"
  done
  echo "rm -rf /tmp/power-cut-$$-verdicts-*"
} >"$work/judge.sh"
if judge_here; then
  echo "power-cut: judging the states here (the guest's processor is emulated)"
  bash "$work/judge.sh"
else
  "$root/scripts/run-in-guest.sh" -- bash "$work/judge.sh"
fi
echo "power-cut: the states took $((SECONDS - started)) s to judge"

status=0
results=()
all_bad=0
for fs in "${file_systems[@]}"; do
  read -r flushes states bad < <(sed -n \
    's/^\([0-9]*\) flush points, \([0-9]*\) states checked, \([0-9]*\) bad$/\1 \2 \3/p' \
    "$work/replay-$fs.out" 2>/dev/null)
  if [[ -z ${bad:-} ]]; then
    echo "power-cut: $fs: the replay did not finish" >&2
    status=2
    continue
  fi
  $unsynced || ((bad == 0)) || status=1
  all_bad=$((all_bad + bad))
  results+=("power cut: $fs: $saves saves, $flushes flush points, $states states checked, $bad bad")
done
if $unsynced && ((status == 0 && all_bad == 0)); then
  echo "power-cut: FAILED: with the module's syncs made no-ops, no state was bad"
  status=1
fi
printf '%s\n' "${results[@]}"
exit "$status"
