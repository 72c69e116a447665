#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# build.sh [PRESET]...
# Configures and builds each named configure preset of CMakePresets.json,
# warnings as errors, into the preset's folder:
#   build/           linux     Linux
#   build-linux32/   linux32   32-bit Linux (-m32)
#   build-asan/      asan      Linux under AddressSanitizer and UndefinedBehaviorSanitizer
#   build-asan32/    asan32    the same, 32-bit
#   build-fuzz/      fuzz      the libFuzzer targets (clang)
#   build-fuzz32/    fuzz32    the same, 32-bit
#   build-win32/, build-win64/   win32, win64: Windows, cross-built with MinGW-w64
# Default: linux. The same builds are `cmake --workflow --preset NAME`.
set -euo pipefail
cd "$(dirname "$0")/.."

(($# == 0)) && set -- linux
presets=$(cmake --list-presets=configure | sed -n 's/^  "\([^"]*\)".*/\1/p')
for preset in "$@"; do
  if ! grep -qx -- "$preset" <<<"$presets"; then
    echo "build.sh: unknown preset $preset (one of:" $presets")" >&2
    exit 2
  fi
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --parallel
done
