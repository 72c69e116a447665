#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# run-in-wine.sh win32|win64 PREFIX PROGRAM [ARGS...]
#
# Runs one Windows program under Wine, headless, in a fresh temporary
# working directory: the Windows builds' CMAKE_CROSSCOMPILING_EMULATOR. Inside
# a Wine session (wine-session.sh) it uses the session's display and server;
# alone, it starts Xvfb for the program. The Wine prefix is made on first
# use.
#
# Exits 77 (a skip, never a pass) when this machine cannot run it, saying
# why; under CI=true that is a failure.
set -uo pipefail
(($# >= 3)) || { echo "usage: run-in-wine.sh win32|win64 PREFIX PROGRAM [ARGS...]" >&2; exit 2; }
arch=$1
prefix=$2
shift 2
# Inside a Wine session of this prefix (wine-session.sh), Wine was found and
# the prefix made once for all its programs, and the session says how it
# starts them. Under an emulated processor, finding them again would cost
# each program seconds.
in_session=false
if [[ ${HUSHLINK_WINE_SESSION:-} == "$prefix":* && -n ${HUSHLINK_WINE_COMMAND:-} ]]; then
  mapfile -t in_wine <<<"$HUSHLINK_WINE_COMMAND"
  in_session=true
else
  source "$(dirname "$0")/wine.sh"
  find_wine
  if [[ -n $no_wine ]]; then
    if [[ ${CI:-} == true ]] && $tool_missing; then
      echo "FAILED ($arch under Wine): $no_wine; CI must have it (scripts/setup.sh installs it)" >&2
      exit 1
    fi
    echo "SKIPPED ($arch under Wine): $no_wine" >&2
    exit 77
  fi
  make_prefix || exit 1
  [[ ${HUSHLINK_WINE_SESSION:-} == "$prefix":* ]] && in_session=true
fi

work=$(mktemp -d /tmp/hushlink-wine-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
if $in_session; then
  DISPLAY=:${HUSHLINK_WINE_SESSION##*:} "${in_wine[@]}" "$@"
  exit
fi
# Wine's desktop process outlives the program and complains when Xvfb goes.
# Each architecture looks for a free display from a number of its own, so that
# the two suites can run side by side.
first_display=$([[ $arch == win32 ]] && echo 120 || echo 160)
xvfb-run -a -n "$first_display" -s "-screen 0 1024x768x24 -noreset" "${in_wine[@]}" "$@" \
  2> >(grep -v '^X connection to' >&2)
