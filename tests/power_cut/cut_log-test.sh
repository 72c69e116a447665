#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# cut_log-test.sh HOST MODULE LOG
# LOG ends in an access line cut short inside its value, with no line end:
# what a power cut leaves of a log whose size reached the disk at the end of
# a page, mid-line, as the power-cut test found on ext4 and XFS
# (tests/power_cut/fixtures/). `summary` and `replay` must both refuse it
# (name it cut), or both pass the piece over, summary reading exactly what
# it reads from the whole lines before it: never a value the log did not
# hold, and never a mismatch that the module did not make. Exit statuses
# and what summary reads are judged, not the wording of a message.
set -uo pipefail
(($# == 3)) || { echo "usage: cut_log-test.sh HOST MODULE LOG" >&2; exit 2; }
host=$1 module=$2 log=$3
scratch=$(mktemp -d /tmp/cut-log-test-XXXXXX) || exit 2
trap 'rm -rf "$scratch"' EXIT
head -n -1 "$log" >"$scratch/whole"
"$host" summary "$log" >"$scratch/summary" 2>/dev/null
summary_status=$?
"$host" replay "$module" "$log" >"$scratch/replay" 2>&1
replay_status=$?
((summary_status != 0 && replay_status != 0)) && exit 0
if ((summary_status == 0 && replay_status == 0)) &&
   "$host" summary "$scratch/whole" 2>/dev/null | cmp -s - "$scratch/summary"; then
  exit 0
fi
echo "cut_log-test: $log ends in a line cut inside its value;" \
     "summary exits $summary_status, replay $replay_status:"
cat "$scratch/replay"
echo "and summary reads it as a whole access where its whole lines alone read otherwise" \
     "(or only one of them refuses it)"
exit 1
