#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# judge_state.sh FS EXPECTED HOST MODULE CACHE
#
# The judge that write-log-replay runs on each state a power cut could have
# left (scripts/power-cut.sh runs both, here or in the QEMU guest): attaches
# the disk image HUSHLINK_STATE_IMAGE to a loop device of its own and mounts
# it, which replays the file system's journal as the system would once the
# power is back, and reads the files of the round that HUSHLINK_STATE_MARK
# names ("save N": save N in flight; "saved N": save N has returned):
# - inis/Hushlink.ini, while save N is in flight, must hold exactly what it
#   held before the save or what the save wrote (EXPECTED/before-N,
#   EXPECTED/after-N): never empty, torn, missing, or any other value; once
#   it has returned, exactly what it wrote, and that must not be what the
#   file held before;
# - logs/Hushlink.log must be a prefix of the log of round N or of the one
#   before (EXPECTED/log-N), perhaps ending in zero bytes: whole lines, which
#   `summary` and `replay` read with success, or whole lines and a cut one,
#   which both refuse while the whole lines before it replay with success
#   (or both pass the cut piece over: it changes nothing summary reads).
#   Lines before the log's first one the harness reads (its first lines,
#   which hold no access) are refused by both. Exit statuses and what summary
#   reads are judged, never the wording of a message. Verdicts on a log are
#   kept in CACHE by its content.
# Then, unmounted, the file system's own checker must find nothing wrong in
# it (e2fsck -fn, xfs_repair -n, btrfs check --readonly).
# Exits 0 for a good state, 1 for a bad one (saying why), 2 when it cannot
# judge: any step that does not work (a copy, a mount, a tool) leaves the
# state unjudged, never good.
set -uo pipefail
(($# == 5)) || { echo "usage: judge_state.sh FS EXPECTED HOST MODULE CACHE" >&2; exit 2; }
# The state is mounted in a mount namespace of the judge's own. Mounted in
# the machine's, it would be copied into every namespace another program
# makes meanwhile (the 64-bit Wine tests make one a program): there the
# copy keeps the file system alive after the judge's unmount, its recovered
# journal not yet written back, and the checker, run on the image, finds
# it inconsistent.
if [[ -z ${HUSHLINK_JUDGE_NAMESPACE-} ]]; then
  command -v unshare >/dev/null || { echo "judge_state: cannot judge: unshare is missing" >&2; exit 2; }
  HUSHLINK_JUDGE_NAMESPACE=1 exec unshare --mount --propagation private -- "$0" "$@"
  echo "judge_state: cannot judge: unshare does not start" >&2
  exit 2
fi
fs=$1 expected=$2 host=$3 module=$4 cache=$5
image=${HUSHLINK_STATE_IMAGE:?} mark=${HUSHLINK_STATE_MARK-} name=${HUSHLINK_STATE_NAME-}

cannot() {
  echo "judge_state: $fs, at $name: cannot judge: $*" >&2
  exit 2
}

case $fs in
  ext4) check=(e2fsck -fn) ;;
  xfs) check=(xfs_repair -n -f) ;;
  btrfs) check=(btrfs check --readonly) ;;
  *) cannot "no such file system: $fs" ;;
esac
for tool in losetup mount umount "${check[0]}"; do
  command -v "$tool" >/dev/null || cannot "$tool is missing"
done
[[ $mark =~ ^(save|saved)\ ([0-9]+)$ ]] || cannot "unknown mark '$mark'"
step=${BASH_REMATCH[1]} round=${BASH_REMATCH[2]}

# A folder of this replay's own, beside its verdicts, for the mount and the
# copies.
scratch=$cache.scratch mnt=$cache.scratch/mnt
[[ -d $mnt && -d $cache ]] || mkdir -p "$mnt" "$cache" || cannot "cannot make $mnt"

bad() {
  echo "  $fs, at $name (mark \"$mark\"): $*"
  exit 1
}

# A loop device of its own for each state: one that mount -o loop reuses
# (still attached to the image file, which the replayer has since rebuilt)
# can hand back blocks of the state before from its cache.
device=$(losetup --find --show -- "$image") || cannot "no loop device for $image"
# detach: lets go of the loop device; btrfs also forgets it, or it would
# refuse the next state, whose file system has the same identity and an
# older generation.
detach() {
  [[ $fs != btrfs ]] || btrfs device scan --forget "$device" >/dev/null 2>&1
  losetup -d "$device" || cannot "cannot detach $device"
}
# XFS will not mount a second file system with the identity of one mounted
# already: a state of the same disk judged at the same time by another
# replay has it.
options=defaults
[[ $fs != xfs ]] || options=nouuid
if ! mount -t "$fs" -o "$options" "$device" "$mnt" 2>"$scratch/mount.err"; then
  detach
  cannot "the file system does not mount: $(tr '\n' ' ' <"$scratch/mount.err")"
fi
# shown FILE: the start of a file's bytes, for a report.
shown() { head -c 64 "$1" | od -An -c | tr -s ' \n' ' '; }

# settings_verdict FILE: empty when the settings file is good, else why not.
settings_verdict() {
  local before=$expected/before-$round after=$expected/after-$round
  [[ -e $before && -e $after ]] || return 2
  if [[ ! -e $1 ]]; then
    echo "the settings file is missing"
  elif [[ $step == saved ]]; then
    if cmp -s "$1" "$before"; then
      echo "the settings file holds its content before save $round, after the save returned"
    elif ! cmp -s "$1" "$after"; then
      echo "the settings file holds other than what save $round wrote, after it returned:" \
           "$(stat -c %s "$1") bytes,$(shown "$1")"
    fi
  elif ! cmp -s "$1" "$before" && ! cmp -s "$1" "$after"; then
    echo "the settings file holds neither its content before save $round nor after it:" \
         "$(stat -c %s "$1") bytes,$(shown "$1")"
  fi
}

# The files are read where they lie, and the log copied out where its
# verdict is not yet known: the checker runs on the unmounted image.
log_key=
settings_said=$(settings_verdict "$mnt/work/inis/Hushlink.ini")
settings_status=$?
if [[ -e $mnt/work/logs/Hushlink.log ]]; then
  digest=$(sha1sum <"$mnt/work/logs/Hushlink.log") && log_key=$cache/${digest%% *}-$round &&
    { [[ -e $log_key ]] || cp "$mnt/work/logs/Hushlink.log" "$scratch/log"; } ||
    { umount "$mnt"; detach; cannot "cannot read or copy the log"; }
fi
umount "$mnt" || { detach; cannot "cannot unmount $mnt"; }
detach
((settings_status == 0)) || cannot "no record of round $round in $expected"
"${check[@]}" "$image" >"$scratch/check.out" 2>&1
checked=$?
if [[ $fs == ext4 ]] && ((checked >= 8)); then
  cannot "e2fsck could not check it (exit status $checked): $(tail -n 3 "$scratch/check.out" | tr '\n' ' ')"
fi
((checked == 0)) ||
  bad "${check[*]} finds it inconsistent (exit status $checked): $(grep -v '^$' "$scratch/check.out" | tail -n 5 | tr '\n' ' ')"
[[ -z $settings_said ]] || bad "$settings_said"

# is_prefix FILE WHOLE: whether FILE holds the start of WHOLE, perhaps
# followed by zero bytes: a file appended to without a sync may come back
# with its size on the disk and not all of its last data.
is_prefix() {
  local differs first
  [[ -e $2 ]] || return 1
  differs=$(LC_ALL=C cmp -- "$1" "$2" 2>&1) && return 0
  [[ $differs == *"EOF on $1"* ]] && return 0
  if [[ $differs =~ differ:\ (byte|char)\ ([0-9]+) ]]; then
    first=${BASH_REMATCH[2]}
  elif [[ $differs =~ EOF\ on\ .*\ after\ (byte|char)\ ([0-9]+) ]]; then
    first=$((BASH_REMATCH[2] + 1))
  else
    return 1
  fi
  (($(tail -c +"$first" -- "$1" | tr -d '\0' | wc -c) == 0))
}

# first_read WHOLE: how many of WHOLE's first lines it takes for summary to
# read them, kept in CACHE; fails when no number of them does.
first_read() {
  local key=$cache/first-read-${1##*/} lines
  if [[ ! -s $key ]]; then
    for ((lines = 1; lines <= 64; lines++)); do
      head -n "$lines" "$1" >"$scratch/first" || return 1
      if "$host" summary "$scratch/first" >/dev/null 2>&1; then
        echo "$lines" >"$key" || return 1
        break
      fi
    done
  fi
  cat "$key" 2>/dev/null
}

# reads_whole FILE: summary and replay read FILE, whole lines of the log,
# with success; or, where it holds fewer lines than the first that summary
# reads of the log it is the start of (FROM), both refuse it.
reads_whole() {
  local summary_status replay_status least
  "$host" summary "$1" >/dev/null 2>&1
  summary_status=$?
  "$host" replay "$module" "$1" >/dev/null 2>&1
  replay_status=$?
  ((summary_status == 0 && replay_status == 0)) && return 0
  least=$(first_read "$from") || return 2
  (($(wc -l <"$1") < least && summary_status != 0 && replay_status != 0))
}

# log_verdict FILE: empty when the log is good, else why not; exits 2 when
# the harness's reading of the round's own log cannot be had.
log_verdict() {
  local size status
  size=$(stat -c %s "$1")
  if is_prefix "$1" "$expected/log-$round"; then
    from=$expected/log-$round
  elif is_prefix "$1" "$expected/log-$((round - 1))"; then
    from=$expected/log-$((round - 1))
  else
    echo "the log is no prefix of round $round's or the one before: $size bytes,$(shown "$1")"
    return 0
  fi
  if ((size == 0)) || [[ $(tail -c 1 "$1" | od -An -tx1) == " 0a" ]]; then
    reads_whole "$1"
    status=$?
    ((status == 2)) && return 2
    ((status == 0)) || echo "summary or replay refuses a log of $size bytes of whole lines"
    return 0
  fi
  head -n -1 "$1" >"$scratch/whole" || return 2
  reads_whole "$scratch/whole"
  status=$?
  ((status == 2)) && return 2
  if ((status != 0)); then
    echo "summary or replay refuses the whole lines before a cut one"
  elif ! names_cut "$1" "$scratch/whole"; then
    echo "summary or replay takes a log that ends in a cut line ($size bytes) for a whole one:" \
         "$(tail -c 48 "$1" | od -An -c | tr -s ' \n' ' ')"
  fi
}

# names_cut FILE WHOLE: whether summary and replay both refuse FILE, whose
# last line is cut, or both pass its piece over: what summary reads from it
# is what it reads from its whole lines, WHOLE, and replay finds no mismatch.
names_cut() {
  local summary_status replay_status
  "$host" summary "$1" >"$scratch/summary" 2>/dev/null
  summary_status=$?
  "$host" replay "$module" "$1" >/dev/null 2>&1
  replay_status=$?
  ((summary_status != 0 && replay_status != 0)) && return 0
  ((summary_status == 0 && replay_status == 0)) || return 1
  "$host" summary "$2" 2>/dev/null | cmp -s - "$scratch/summary"
}

if [[ -n $log_key ]]; then
  if [[ ! -e $log_key ]]; then
    log_verdict "$scratch/log" >"$log_key.new" || cannot "the harness does not read round $round's own log"
    mv "$log_key.new" "$log_key" || cannot "cannot keep a verdict in $cache"
  fi
  [[ -s $log_key ]] && bad "$(cat "$log_key")"
elif ((round > 1)); then
  bad "the log is missing"
fi
exit 0
