#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# judge_state.sh FS EXPECTED HOST MODULE CACHE
#
# The judge that write-log-replay runs on each state a power cut could have
# left (scripts/power-cut.sh runs both in the QEMU guest): mounts the disk
# image HUSHLINK_STATE_IMAGE through a loop device, which replays the file
# system's journal as the system would once the power is back, and reads
# the files of the save in flight, HUSHLINK_STATE_MARK ("save N"):
# - inis/Hushlink.ini must hold exactly what it held before save N or what
#   save N wrote (EXPECTED/before-N, EXPECTED/after-N): never empty, torn,
#   missing, or any other value;
# - logs/Hushlink.log must be a prefix of the log of round N or of the one
#   before (EXPECTED/log-N), perhaps ending in zero bytes: whole lines, which
#   `summary` and `replay` read with success, or whole lines and a cut one,
#   which both refuse while the whole lines before it replay with success
#   (or both pass the cut piece over: it changes nothing summary reads).
#   Exit statuses and what summary reads are judged, never the wording of a
#   message. Verdicts on a log are kept in CACHE by its content.
# Before the first mark (the file system being made) the state must mount.
# Exits 0 for a good state, 1 for a bad one (saying why), 2 when it cannot
# judge.
set -uo pipefail
(($# == 5)) || { echo "usage: judge_state.sh FS EXPECTED HOST MODULE CACHE" >&2; exit 2; }
fs=$1 expected=$2 host=$3 module=$4 cache=$5
image=${HUSHLINK_STATE_IMAGE:?} mark=${HUSHLINK_STATE_MARK-} name=${HUSHLINK_STATE_NAME-}
# A folder of this replay's own, beside its verdicts, for the mount and the
# copies.
scratch=$cache.scratch mnt=$cache.scratch/mnt
mkdir -p "$mnt" "$cache" || exit 2

bad() {
  echo "  $fs, at $name: $*"
  exit 1
}

if ! mount -t "$fs" -o loop "$image" "$mnt" 2>$scratch/mount.err; then
  bad "the file system does not mount: $(tr '\n' ' ' <$scratch/mount.err)"
fi
trap 'umount "$mnt" || exit 2' EXIT

[[ -z $mark ]] && exit 0
[[ $mark =~ ^save\ ([0-9]+)$ ]] || { echo "judge_state: unknown mark '$mark'" >&2; exit 2; }
round=${BASH_REMATCH[1]}
settings=$mnt/work/inis/Hushlink.ini log=$mnt/work/logs/Hushlink.log

# shown FILE: the start of a file's bytes, for a report.
shown() { head -c 64 "$1" | od -An -c | tr -s ' \n' ' '; }

if [[ ! -e $settings ]]; then
  bad "the settings file is missing"
elif ! cmp -s "$settings" "$expected/before-$round" && ! cmp -s "$settings" "$expected/after-$round"; then
  bad "the settings file holds neither its content before save $round nor after it:" \
      "$(stat -c %s "$settings") bytes,$(shown "$settings")"
fi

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

# reads_whole FILE: summary and replay read it with success, or it holds no
# access for them to read.
reads_whole() {
  grep -qa '^FW \(read\|write\) mem' "$1" || return 0
  "$host" summary "$1" >/dev/null 2>&1 && "$host" replay "$module" "$1" >/dev/null 2>&1
}

# log_verdict FILE: empty when the log is good, else why not.
log_verdict() {
  local size
  size=$(stat -c %s "$1")
  if ! is_prefix "$1" "$expected/log-$round" && ! is_prefix "$1" "$expected/log-$((round - 1))"; then
    echo "the log is no prefix of round $round's or the one before: $size bytes,$(shown "$1")"
  elif ((size == 0)) || [[ $(tail -c 1 "$1" | od -An -tx1) == " 0a" ]]; then
    reads_whole "$1" || echo "summary or replay refuses a log of $size bytes of whole lines"
  elif ! head -n -1 "$1" >$scratch/whole || ! reads_whole $scratch/whole; then
    echo "summary or replay refuses the whole lines before a cut one"
  elif ! names_cut "$1" $scratch/whole; then
    echo "summary or replay takes a log that ends in a cut line ($size bytes) for a whole one:" \
         "$(tail -c 48 "$1" | od -An -c | tr -s ' \n' ' ')"
  fi
}

# names_cut FILE WHOLE: whether summary and replay both refuse FILE, whose
# last line is cut, or both pass its piece over: what summary reads from it
# is what it reads from its whole lines, WHOLE, and replay finds no mismatch.
names_cut() {
  local summary_status replay_status
  "$host" summary "$1" >$scratch/summary 2>/dev/null
  summary_status=$?
  "$host" replay "$module" "$1" >/dev/null 2>&1
  replay_status=$?
  ((summary_status != 0 && replay_status != 0)) && return 0
  ((summary_status == 0 && replay_status == 0)) || return 1
  "$host" summary "$2" 2>/dev/null | cmp -s - $scratch/summary
}

if [[ -e $log ]]; then
  key=$cache/$(sha1sum <"$log" | cut -d' ' -f1)-$round
  if [[ ! -e $key ]]; then
    cp "$log" $scratch/log
    log_verdict $scratch/log >"$key.new" && mv "$key.new" "$key"
  fi
  [[ -s $key ]] && bad "$(cat "$key")"
elif ((round > 1)); then
  bad "the log is missing"
fi
exit 0
