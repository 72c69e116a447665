#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# run-fuzzer.sh WORK_CORPUS SEED_CORPUS FINDINGS SECONDS [RUNNER...] FUZZER
# Runs one libFuzzer target for a bounded time from its seeds, the committed
# ones (SEED_CORPUS) and those its earlier runs found (WORK_CORPUS), through
# the build's emulator when it has one. New inputs go to WORK_CORPUS (not the
# committed seeds); a finding is saved in FINDINGS and fails the run.
#
# The seeds are named to the target file by file (-seed_inputs), not as
# folders: a 32-bit target under qemu-i386 cannot list a folder whose
# entries a 64-bit kernel numbers past 32 bits, and would fuzz from nothing.
# The run fails where the committed corpus holds no seed, and where the
# target says it read fewer seeds than it was given.
#
# The sanitizers stop at the first report and look for leaks; options in
# ASAN_OPTIONS and UBSAN_OPTIONS come after these, and win.
# HUSHLINK_FUZZ_UNIT_TIMEOUT is the seconds one input may take (10); 0
# leaves libFuzzer's timer, and the signal it sends, off.
set -euo pipefail
(($# >= 5)) || {
  echo "usage: run-fuzzer.sh WORK_CORPUS SEED_CORPUS FINDINGS SECONDS [RUNNER...] FUZZER" >&2
  exit 2
}
corpus=$1 seeds=$2 findings=$3 seconds=$4
shift 4
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}
mkdir -p "$corpus" "$findings"
work=$(mktemp -d "$corpus.run-XXXXXX")
trap 'rm -rf "$work"' EXIT

# seeds_in FOLDER: its files that hold a byte (libFuzzer passes over empty
# ones), one a line.
seeds_in() {
  local file
  for file in "$1"/*; do
    [[ -f $file && -s $file ]] && printf '%s\n' "$file"
  done
  return 0
}
mapfile -t committed < <(seeds_in "$seeds")
((${#committed[@]} > 0)) || { echo "fuzz: no seed in $seeds" >&2; exit 1; }

# fuzz SECONDS: the target, from the committed seeds and those earlier runs
# found; what it finds joins WORK_CORPUS.
fuzz() {
  local -a found given
  local file read status=0
  mapfile -t found < <(seeds_in "$corpus")
  given=("${committed[@]}" "${found[@]}")
  # libFuzzer splits the list at commas, and reads it to its last byte.
  for file in "${given[@]}"; do
    [[ $file != *,* ]] || { echo "fuzz: a seed's path holds a comma: $file" >&2; return 1; }
  done
  (IFS=,; printf '%s' "${given[*]}") >"$work/seeds"
  rm -rf "$work/new"
  mkdir "$work/new"
  "${target[@]}" -max_total_time="$1" -timeout="${HUSHLINK_FUZZ_UNIT_TIMEOUT:-10}" \
    -rss_limit_mb=2048 -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$findings/" -seed_inputs="@$work/seeds" "$work/new" 2>&1 |
    tee "$work/output" || status=${PIPESTATUS[0]}
  for file in "$work/new"/*; do
    [[ -e $file ]] && mv -f "$file" "$corpus/"
  done
  read=$(sed -n 's/^INFO: seed corpus: files: \([0-9]*\) .*/\1/p' "$work/output")
  echo "fuzz: ${read:-no} seeds read of ${#given[@]} given: ${#committed[@]} committed," \
       "${#found[@]} found by earlier runs"
  if [[ ${read:-0} != "${#given[@]}" ]]; then
    echo "fuzz: FAILED: the target read ${read:-no} of the ${#given[@]} seeds it was given" >&2
    return 1
  fi
  return "$status"
}

target=("$@")
fuzz "$seconds"
