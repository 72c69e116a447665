#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# run-fuzzer.sh WORK_CORPUS SEED_CORPUS FINDINGS SECONDS [RUNNER...] FUZZER
# Runs one libFuzzer target for a bounded time over its seeds, through the
# build's emulator when it has one. New inputs go to WORK_CORPUS (not the
# committed seeds); a finding is saved in FINDINGS and fails the run.
set -euo pipefail
corpus=$1 seeds=$2 findings=$3 seconds=$4
shift 4
mkdir -p "$corpus" "$findings"
"$@" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 \
  -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$seeds"
