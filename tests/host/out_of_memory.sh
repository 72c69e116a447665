#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# out_of_memory.sh HOST MODULE
# summary and replay run short of memory (ulimit -v, from a few megabytes
# up) on a log that touches every byte offset: each either gives its answer
# or says "out of memory" and exits 2, never ends on a signal (an exception
# that left a thread aborts). The smallest limit must run short, or nothing
# was shown.
set -uo pipefail
host=$1 module=$2
work=$(mktemp -d /tmp/hushlink-memory-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
awk 'BEGIN { print "Initializing Hushlink"
             for (i = 0; i < 65536; ++i) printf "FW write mem 0x%x: 0x%x\n", i * 65536 + i, i }' \
  >"$work/wide.log"
ran_short=false
for megabytes in 16 32 48 64 96 128 256; do
  for command in summary replay; do
    arguments=(summary "$work/wide.log")
    [[ $command == replay ]] && arguments=(replay "$module" "$work/wide.log")
    (ulimit -v $((megabytes * 1024)) && exec "$host" "${arguments[@]}") >"$work/out" 2>"$work/err"
    status=$?
    err=$(cat "$work/err")
    if ((status == 2)) && [[ $err == "hushlink-host: out of memory" || $err == "hushlink-host: FWinit failed" ]]; then
      ((megabytes == 16)) && ran_short=true
    elif ((status != 0)) || [[ -n $err ]]; then
      fail "$command in $megabytes MiB: exit status $status: $err"
    fi
  done
done
$ran_short || fail "neither command ran short of memory in 16 MiB: the limit showed nothing"
echo "every run answered or said it was out of memory"
