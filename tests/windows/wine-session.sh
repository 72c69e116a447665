#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# wine-session.sh win32|win64 PREFIX -- COMMAND [ARGS...]
#
# Runs COMMAND (a whole suite) with one Xvfb display and one Wine server
# kept up for every program it runs through run-in-wine.sh with that prefix:
# each then starts in a second or two, not in ten (under emulation) while
# Wine starts its own services again. They are stopped however COMMAND
# ends, and its status is this script's.
#
# Where Wine cannot run here, COMMAND runs without a session: each Wine
# program in it then skips or fails by itself, saying why, and the suite's
# tests that need no Wine still run.
set -uo pipefail
if (($# < 4)) || [[ $3 != -- ]]; then
  echo "usage: wine-session.sh win32|win64 PREFIX -- COMMAND [ARGS...]" >&2
  exit 2
fi
arch=$1
prefix=$2
shift 3
source "$(dirname "$0")/wine.sh"

find_wine
if [[ -n $no_wine ]]; then
  echo "wine-session.sh: no Wine session for $arch ($no_wine)" >&2
  exec "$@"
fi
make_prefix || exit 1

session_dir=$(mktemp -d /tmp/hushlink-wine-session-XXXXXX)
xvfb=
end_session() {
  /usr/lib/wine/wineserver -k 2>/dev/null
  /usr/lib/wine/wineserver -w 2>/dev/null
  if [[ -n $xvfb ]]; then
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
  fi
  rm -rf "$session_dir"
}
trap end_session EXIT
trap 'exit 143' TERM INT
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 -noreset 3>"$session_dir/display" \
  >"$session_dir/xvfb.log" 2>&1 &
xvfb=$!
# Slow to start under emulation: up to a minute.
for _ in $(seq 600); do
  [[ -s $session_dir/display ]] || ! kill -0 "$xvfb" 2>/dev/null && break
  sleep 0.1
done
display=$(<"$session_dir/display")
if [[ -z $display ]]; then
  cat "$session_dir/xvfb.log" >&2
  echo "FAILED ($arch under Wine): Xvfb did not start" >&2
  exit 1
fi
/usr/lib/wine/wineserver -p
# Wine's services and desktop start with the first program and outlive it:
# started here, they hold no test's output open.
DISPLAY=:$display "${in_wine[@]}" cmd /c exit </dev/null >/dev/null 2>&1
# Its programs (run-in-wine.sh) start as this session found Wine starts
# them, one word a line.
HUSHLINK_WINE_SESSION="$prefix:$display" HUSHLINK_WINE_COMMAND=$(printf '%s\n' "${in_wine[@]}") "$@"
