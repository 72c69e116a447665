#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# power-cut.sh [--saves N] [--unsynced | --broken KIND | --with-broken]
#              [--prefixes N] [--subsets N] [--rejudge] [--build DIR]
#
# Shows what a power cut at any moment of a save leaves on the disk, on ext4
# (mounted data=ordered,noauto_da_alloc: its ordering without the rename
# heuristic), XFS and btrfs. In the QEMU guest (scripts/run-in-guest.sh), on
# disks whose every write and flush QEMU's blklogwrites driver records,
# tests/power_cut/guest_saves.sh runs N saves (default 100, or
# HUSHLINK_POWER_CUT_SAVES) through the real module, each a fresh process
# beside a logged session, one disk for each file system, all at once. Then
# write-log-replay rebuilds every state a power cut could have left (every
# flush point; between two flushes every subset of the writes since the
# last one where there are at most 10, else --prefixes prefixes and
# --subsets random subsets of them, 2 of each by default; each flush point
# without the writes logged just before it) and tests/power_cut/judge_state.sh
# judges each once its journal is recovered: the settings file holds its
# content before the save in flight or after it (and once the save has
# returned, what it wrote), the log whole lines or a cut one that the
# harness names as cut, and the file system's checker finds nothing wrong.
#
# The test must also find the saves that do not work bad: --broken KIND runs
# the saves with the module's save broken on purpose
# (tests/power_cut/broken_save_preload.c), on the file systems where that
# save leaves bad states, and passes only when it finds some on each:
#   unsynced     every sync a no-op (--unsynced is this one)
#   folder-sync  the folder's sync left out
#   file-sync    the fresh file's sync left out (not bad on XFS)
#   rename       the rename left out, success reported
# A broken save is judged only once it has returned (under "saved N"),
# where it is bad in every round, and only up to the first bad state of
# each round: it passes when every round has one. --with-broken runs the
# normal saves and then every broken one in the same guest, on a disk of
# their own for each file system, each broken save in
# HUSHLINK_POWER_CUT_BROKEN_SAVES rounds (default 1) there, on ext4 and XFS
# (the test command runs this).
#
# Its last lines, one per file system of the normal run (or of the broken
# save run alone, where B is the rounds found bad), are
#   power cut: FS: N saves, F flush points, K states checked, B bad
# --rejudge judges again the states of the saves that the last run with the
# same options left in DIR, without the guest (after a change to the judge
# or to the replayer). The states of each disk are judged by
# HUSHLINK_POWER_CUT_JOBS replays at once in all (default: one for each
# processor here), each disk's shared between several where there are more
# than disks.
#
# It exits 0 when no state of the normal run is bad and every broken save
# run found bad states, 1 otherwise, 77 when no guest can be started here,
# and 2 for bad usage or a failure to run or to judge. DIR (default build/,
# the linux preset; it must lie inside this checkout, the only folder the
# guest can write to) holds the harness, the module and the test's tools;
# the disks, their logs and the first bad states go to DIR/power-cut/
# (DIR/power-cut-KIND/ for --broken KIND).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
saves=${HUSHLINK_POWER_CUT_SAVES:-100}
broken_saves=${HUSHLINK_POWER_CUT_BROKEN_SAVES:-1}
prefixes=${HUSHLINK_POWER_CUT_PREFIXES:-2}
subsets=${HUSHLINK_POWER_CUT_SUBSETS:-2}
# Replays at once: each is one process and its judge, so one a core.
jobs=${HUSHLINK_POWER_CUT_JOBS:-$(nproc)}
broken=
with_broken=false
rejudge=false
build=$root/build

# The broken saves, and the file systems where each leaves bad states in
# every round. With the fresh file's sync left out, XFS still has the data
# on the disk before the rename (docs/testing.md says why).
declare -A broken_file_systems=(
  [unsynced]="ext4 xfs btrfs"
  [folder-sync]="ext4 xfs btrfs"
  [file-sync]="ext4 btrfs"
  [rename]="ext4 xfs btrfs"
)
broken_kinds=(unsynced folder-sync file-sync rename)

fail() {
  echo "power-cut: $*" >&2
  exit 2
}
usage="usage: power-cut.sh [--saves N] [--unsynced | --broken KIND | --with-broken] [--prefixes N] [--subsets N] [--rejudge] [--build DIR]"
while (($# > 0)); do
  case $1 in
    --saves) (($# >= 2)) || fail "$usage"; saves=$2; shift 2 ;;
    --prefixes) (($# >= 2)) || fail "$usage"; prefixes=$2; shift 2 ;;
    --subsets) (($# >= 2)) || fail "$usage"; subsets=$2; shift 2 ;;
    --unsynced) broken=unsynced; shift ;;
    --broken)
      (($# >= 2)) || fail "$usage"
      [[ -n ${broken_file_systems[$2]+set} ]] ||
        fail "no such broken save: $2 (one of ${broken_kinds[*]})"
      broken=$2; shift 2 ;;
    --with-broken) with_broken=true; shift ;;
    --rejudge) rejudge=true; shift ;;
    --build) (($# >= 2)) || fail "$usage"; build=$(realpath -m -- "$2"); shift 2 ;;
    *) fail "unknown option $1 ($usage)" ;;
  esac
done
for number in "$saves" "$broken_saves" "$prefixes" "$subsets" "$jobs"; do
  [[ $number =~ ^[0-9]+$ ]] || fail "'$number' is no whole number ($usage)"
done
((saves > 0 && broken_saves > 0 && jobs > 0)) || fail "--saves must be at least 1"
[[ -z $broken ]] || ! $with_broken || fail "--with-broken runs every broken save: no --broken with it"
# The guest sees this machine's files read-only and a /tmp of its own: it
# writes only into the checkout, which it shares. The saves' records must
# outlive it.
[[ $build/ == "$root"/* ]] ||
  fail "--build $build lies outside this checkout ($root): the guest can write only inside it"

host=$build/host/hushlink-host module=$build/libHushlink.so
replayer=$build/tests/write-log-replay preload=$build/tests/libhushlink_broken_save_preload.so
for file in "$host" "$module" "$replayer" "$preload"; do
  [[ -e $file ]] || fail "$file is missing: build the linux preset first (scripts/build.sh linux)"
done
for tool in mkfs.ext4 mkfs.xfs mkfs.btrfs losetup fsfreeze; do
  command -v "$tool" >/dev/null ||
    fail "$tool is missing (Debian e2fsprogs, xfsprogs, btrfs-progs, util-linux; scripts/setup.sh installs them)"
done
if ! "$root/scripts/run-in-guest.sh" --prepare; then
  echo "power-cut: SKIPPED: no QEMU guest can be started here (see above)" >&2
  exit 77
fi

# The runs, one a disk: NAME:FS, with a list of broken saves for each of
# its rounds in turn in run_kinds[NAME:FS] ("" for the module's own save).
runs=()
declare -A run_kinds run_saves
if [[ -n $broken ]]; then
  for fs in ${broken_file_systems[$broken]}; do
    runs+=("$broken:$fs") run_kinds[$broken:$fs]=$broken run_saves[$broken:$fs]=$saves
  done
else
  for fs in ext4 xfs btrfs; do
    runs+=("normal:$fs") run_kinds[normal:$fs]='' run_saves[normal:$fs]=$saves
  done
  if $with_broken; then
    for fs in ext4 xfs; do
      kinds=()
      for kind in "${broken_kinds[@]}"; do
        [[ " ${broken_file_systems[$kind]} " == *" $fs "* ]] && kinds+=("$kind")
      done
      runs+=("broken:$fs") run_kinds[broken:$fs]=${kinds[*]}
      run_saves[broken:$fs]=$((${#kinds[@]} * broken_saves))
    done
  fi
fi

work=$build/power-cut${broken:+-$broken}
if ! $rejudge; then
  rm -rf "$work"
  mkdir -p "$work" || fail "cannot make $work"
fi
# Each file system on the first part of its disk; the last MiB holds the
# round's mark, in the disk's last sector. XFS will not make a file system
# under 300 MiB, btrfs one under about 110.
declare -A fs_bytes=([ext4]=$((64 << 20)) [xfs]=$((300 << 20)) [btrfs]=$((128 << 20)))
disk_bytes() { echo $((fs_bytes[$1] + (1 << 20))); }
mark_sector() { echo $(($(disk_bytes "$1") / 512 - 1)); }

disk_options=()
letters=(a b c d e f g h i j k l m n o p q r s t u v w x y z)
((${#runs[@]} <= ${#letters[@]})) || fail "too many disks for one guest"
$rejudge || {
  echo "# The saves, on every disk at once; each run's output in its own file."
  echo "pids=()"
  for n in "${!runs[@]}"; do
    run=${runs[n]} fs=${runs[n]#*:}
    name=${run/:/-}
    truncate -s "$(disk_bytes "$fs")" "$work/$name.img" || fail "cannot make $work/$name.img"
    disk_options+=(--disk "$work/$name.img:$work/$name.log")
    extra=()
    if [[ -n ${run_kinds[$run]} ]]; then
      read -ra extra <<<"${run_kinds[$run]}"
      extra=("$preload" "${extra[@]}")
    fi
    printf '%q ' "$root/tests/power_cut/guest_saves.sh" "$fs" "/dev/vd${letters[n]}" \
      "${fs_bytes[$fs]}" "$(mark_sector "$fs")" "${run_saves[$run]}" "$host" "$module" \
      "$work/expected-$name" "${extra[@]}"
    printf '>%q 2>&1 &\n' "$work/saves-$name.out"
    echo 'pids+=($!)'
  done
  echo "status=0"
  echo 'for pid in "${pids[@]}"; do wait "$pid" || status=1; done'
  echo 'exit "$status"'
} >"$work/saves.sh"

started=$SECONDS
if $rejudge; then
  for run in "${runs[@]}"; do
    name=${run/:/-}
    [[ -s $work/$name.log && -s $work/$name.img && -d $work/expected-$name ]] ||
      fail "--rejudge: no saves of ${run/:/ on } in $work to judge again (run without --rejudge first)"
  done
  echo "power-cut: judging again the saves in $work"
else
  echo "power-cut: in the guest, on a disk each: $(for run in "${runs[@]}"; do
    printf '%s ' "${run/:/ on } (${run_saves[$run]} saves),"; done)"
  # The guest's time: its own default, and half a minute more for each
  # round of the longest run, which an emulated processor on a busy machine
  # may take.
  most=0
  for run in "${runs[@]}"; do ((run_saves[$run] <= most)) || most=${run_saves[$run]}; done
  if ! "$root/scripts/run-in-guest.sh" --timeout "$((${HUSHLINK_GUEST_TIMEOUT:-1800} + 30 * most))" \
       "${disk_options[@]}" -- bash "$work/saves.sh"; then
    for run in "${runs[@]}"; do
      name=${run/:/-}
      [[ -s $work/saves-$name.out ]] && sed "s/^/  $name: /" "$work/saves-$name.out" >&2
    done
    fail "the saves failed in the guest"
  fi
  for run in "${runs[@]}"; do
    [[ -s $work/${run/:/-}.log ]] || fail "QEMU wrote no write log for ${run/:/ on }"
  done
  echo "power-cut: the saves took $((SECONDS - started)) s; judging the states"
fi

file_systems=()
for run in "${runs[@]}"; do
  [[ " ${file_systems[*]} " == *" ${run#*:} "* ]] || file_systems+=("${run#*:}")
done
# judge_here: whether to judge the states on this machine rather than in the
# guest: where the guest's processor is emulated (no KVM), each state costs
# it seconds, and this machine mounts the images through loop devices in a
# tenth of that, where it can (as root, with every file system and its
# checker). The guest mounts them with the kernel that wrote them; this
# machine with its own.
judge_here() {
  local probe status=0 fs device
  "$root/scripts/run-in-guest.sh" --kvm && return 1
  [[ $(id -u) == 0 ]] || return 1
  command -v e2fsck >/dev/null && command -v xfs_repair >/dev/null && command -v btrfs >/dev/null ||
    return 1
  probe=$(mktemp -d /tmp/power-cut-probe-XXXXXX) || return 1
  mkdir "$probe/mnt"
  for fs in "${file_systems[@]}"; do
    truncate -s "${fs_bytes[$fs]}" "$probe/$fs.img" && "mkfs.$fs" -q "$probe/$fs.img" >/dev/null 2>&1 &&
      device=$(losetup --find --show "$probe/$fs.img") || { status=1; continue; }
    mount -t "$fs" "$device" "$probe/mnt" 2>/dev/null && umount "$probe/mnt" || status=1
    [[ $fs != btrfs ]] || btrfs device scan --forget "$device" >/dev/null 2>&1
    losetup -d "$device" || status=1
  done
  rm -rf "$probe"
  return "$status"
}

# The states are rebuilt in memory where there is a memory-backed folder:
# each is written afresh, and read back at once.
scratch=/tmp
[[ -d /dev/shm && -w /dev/shm ]] && scratch=/dev/shm
here=false
judge_here && here=true
# A kernel from 6.7 on mounts a second single-disk btrfs with the identity
# of one mounted already (as a state of the same disk judged by another
# replay would be); an older one, such as the guest's, refuses it.
btrfs_twice=false
if $here; then
  IFS=. read -r major minor _ <<<"$(uname -r)"
  ((major > 6 || (major == 6 && minor >= 7))) && btrfs_twice=true
fi
started=$SECONDS
# parts RUN: how many replays share the judging of RUN's states: the jobs
# shared out among the module's own saves (a broken one's judging is short).
# (Not btrfs's, unless that is mounted here and twice, as above.)
split=0 whole=0
for run in "${runs[@]}"; do
  [[ -n ${run_kinds[$run]} ]] && continue
  if [[ $run == *:btrfs ]] && ! $btrfs_twice; then whole=$((whole + 1)); else split=$((split + 1)); fi
done
parts() {
  if [[ -n ${run_kinds[$1]} ]] || { [[ $1 == *:btrfs ]] && ! $btrfs_twice; } ||
     ((jobs - whole <= split)); then
    echo 1
  else
    echo $(((jobs - whole + split - 1) / split))
  fi
}
{
  echo "# The replays, $jobs at once."
  echo "jobs=$jobs running=0"
  echo 'run() { "$@" & running=$((running + 1)); if ((running >= jobs)); then wait -n; running=$((running - 1)); fi; }'
  for run in "${runs[@]}"; do
    fs=${run#*:} name=${run/:/-}
    rm -rf "$work/bad-$name" "$work/replay-$name".* "$work/marks-$name".*
    mkdir -p "$work/bad-$name"
    for ((part = 0; part < $(parts "$run"); part++)); do
      options=(--prefixes "$prefixes" --subsets "$subsets" --mark-sector "$(mark_sector "$fs")"
               --part "$part/$(parts "$run")" --mark-counts "$work/marks-$name.$part"
               --keep-bad "$work/bad-$name" --disk "$work/$name.img")
      if [[ -n ${run_kinds[$run]} ]]; then
        options+=(--judged-marks "saved " --until-bad)
      else
        options+=(--judged-marks save)
      fi
      command=$(printf '%q ' "$replayer" "${options[@]}" "$work/$name.log" "$(disk_bytes "$fs")" \
        "$scratch/power-cut-$$-$name-$part.img" -- \
        "$root/tests/power_cut/judge_state.sh" "$fs" "$work/expected-$name" "$host" "$module" \
        "$scratch/power-cut-$$-verdicts-$name-$part")
      command+=$(printf '>%q 2>&1; echo $? >%q' "$work/replay-$name.$part.out" \
        "$work/replay-$name.$part.status")
      printf 'run bash -c %q\n' "$command"
    done
  done
  echo "wait"
  printf 'rm -rf %q/power-cut-%s-*\n' "$scratch" "$$"
} >"$work/judge.sh"
if $here; then
  echo "power-cut: judging the states here (the guest's processor is emulated)"
  bash "$work/judge.sh"
else
  "$root/scripts/run-in-guest.sh" -- bash "$work/judge.sh" ||
    fail "the guest that judges the states failed"
fi
echo "power-cut: the states took $((SECONDS - started)) s to judge"

# contents_differ RUN ROUNDS: whether every round's file differs before and
# after its save, and no round's file is another's.
contents_differ() {
  local expected=$work/expected-$1 round status=0
  for ((round = 1; round <= $2; round++)); do
    [[ -e $expected/before-$round && -e $expected/after-$round ]] ||
      { echo "power-cut: ${1/-/ on }: no record of round $round" >&2; return 2; }
    if cmp -s "$expected/before-$round" "$expected/after-$round"; then
      echo "power-cut: ${1/-/ on }: save $round left the settings file as it was"
      status=1
    fi
  done
  if [[ -n $(cat "$expected"/before-* "$expected"/after-* | sort | uniq -d) ]]; then
    echo "power-cut: ${1/-/ on }: some rounds wrote the same settings file"
    status=1
  fi
  return "$status"
}

# marked RUN MARK: what the replay of RUN judged under MARK: "FLUSHES
# STATES BAD", each 0 when nothing was.
marked() {
  cat "$work/marks-$1".* 2>/dev/null | awk -v mark="$2" '
    { m = $4; for (i = 5; i <= NF; i++) m = m " " $i }
    m == mark { f += $1; s += $2; b += $3 } END { print f + 0, s + 0, b + 0 }'
}

# each_round_judged RUN ROUNDS STEPS...: whether every round gave a judged
# state, and a flush point too for the module's own save, under each of
# its marks "STEP N".
each_round_judged() {
  local name=$1 rounds=$2 round step flushes states
  shift 2
  for ((round = 1; round <= rounds; round++)); do
    for step in "$@"; do
      read -r flushes states _ < <(marked "$name" "$step $round")
      # A broken save's judging stops at its first bad state, which may
      # come before the flush point.
      if ((states == 0)) || { [[ $name == normal-* ]] && ((flushes == 0)); }; then
        echo "power-cut: ${name/-/ on }: round $round gave no flush point or no judged state" \
             "under its mark \"$step $round\"" >&2
        return 1
      fi
    done
  done
}

# broken_found RUN ROUNDS FS: for each broken save of RUN, on FS, in how
# many of its rounds a state was bad; fails unless in all of them.
broken_found() {
  local name=$1 rounds=$2 fs=$3 round kind bad status=0
  local -A found=() rounds_of=()
  for ((round = 1; round <= rounds; round++)); do
    kind=$(cat "$work/expected-$name/kind-$round" 2>/dev/null) || kind=unknown
    read -r _ _ bad < <(marked "$name" "saved $round")
    rounds_of[$kind]=$((${rounds_of[$kind]:-0} + 1))
    ((bad == 0)) || found[$kind]=$((${found[$kind]:-0} + 1))
  done
  for kind in "${broken_kinds[@]}"; do
    [[ -n ${rounds_of[$kind]:-} ]] || continue
    if ((${found[$kind]:-0} == rounds_of[$kind])); then
      echo "power-cut: broken save ($kind): $fs: bad in all of its ${rounds_of[$kind]} rounds: found"
    else
      echo "power-cut: FAILED: broken save ($kind): $fs: bad in ${found[$kind]:-0} of its" \
           "${rounds_of[$kind]} rounds"
      status=1
    fi
  done
  return "$status"
}

status=0
results=()
for run in "${runs[@]}"; do
  fs=${run#*:} name=${run/:/-} rounds=${run_saves[$run]}
  flushes=0 states=0 bad=0 tried=(0 0 0 0 0) finished=true
  for ((part = 0; part < $(parts "$run"); part++)); do
    out=$work/replay-$name.$part.out
    replay_status=$(cat "$work/replay-$name.$part.status" 2>/dev/null)
    read -r part_flushes part_states part_bad < <(sed -n \
      's/^\([0-9]*\) flush points, \([0-9]*\) states checked, \([0-9]*\) bad$/\1 \2 \3/p' \
      "$out" 2>/dev/null)
    read -ra part_tried < <(sed -n 's/^states tried: \([0-9]*\) [^0-9]*\([0-9]*\) [^0-9]*\([0-9]*\) [^0-9]*\([0-9]*\) [^;]*; \([0-9]*\) .*/\1 \2 \3 \4 \5/p' "$out" 2>/dev/null)
    if [[ ! $replay_status =~ ^[01]$ || -z ${part_bad:-} || ${#part_tried[@]} != 5 ]]; then
      echo "power-cut: ${run/:/ on }: the replay did not finish (exit status ${replay_status:-none}):" >&2
      tail -n 5 "$out" >&2
      finished=false
      continue
    fi
    flushes=$((flushes + part_flushes)) states=$((states + part_states)) bad=$((bad + part_bad))
    for k in 0 1 2 3 4; do tried[k]=$((tried[k] + part_tried[k])); done
    [[ -n ${run_kinds[$run]} ]] || grep -h '^  \|^BAD' "$out"
  done
  if ! $finished; then
    status=2
    continue
  fi
  echo "power-cut: ${run/:/ on }: states tried: ${tried[0]} flush points, ${tried[1]} of every" \
       "subset between two flushes, ${tried[2]} sampled between two flushes, ${tried[3]} without" \
       "writes in flight at a flush; ${tried[4]} passed over as judged already"
  line="power cut: $fs: $rounds saves, $flushes flush points, $states states checked, $bad bad"
  if [[ -z ${run_kinds[$run]} ]]; then
    results+=("$line")
    each_round_judged "$name" "$rounds" save saved || status=2
    contents_differ "$name" "$rounds"
    case $? in 0) ;; 1) ((status == 2)) || status=1 ;; *) status=2 ;; esac
    ((bad == 0)) || ((status == 2)) || status=1
    continue
  fi
  [[ -n $broken ]] && results+=("$line")
  each_round_judged "$name" "$rounds" saved || status=2
  broken_found "$name" "$rounds" "$fs" || ((status == 2)) || status=1
done
printf '%s\n' "${results[@]}"
exit "$status"
