#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the project and runs the benchmarks: the register-access benchmark,
# ten repetitions of each measure, with the medians and the plugin-to-floor
# ratios at the end; then hushlink-host summary on a 1,000,000-line log, five
# repetitions; then summary and replay against wc -l on four generated logs
# (few distinct values, random values, every word offset, every byte
# offset) and three that no one meant to write (one access line as long as
# the log, no newline at all, NULs only), each HUSHLINK_BENCH_LOG_BYTES long
# (1 GB unless set), made in a scratch folder and deleted after. Arguments go to the register-access
# benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh linux
scripts/build.sh linux >/dev/null
build/bench/register_access_bench --benchmark_repetitions=10 \
  --benchmark_report_aggregates_only=true "$@"
build/bench/log_summary_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

logs=$(mktemp -d "${TMPDIR:-/tmp}/hushlink-bench-logs-XXXXXX")
trap 'rm -rf "$logs"' EXIT
paths=()
for kind in polled random wide bytes long-access no-newline nuls; do
  build/bench/log_generator "$kind" "${HUSHLINK_BENCH_LOG_BYTES:-1000000000}" "$logs/$kind.log"
  paths+=("$logs/$kind.log")
done
build/bench/log_pace_bench "${paths[@]}"
