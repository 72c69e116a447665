#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# package_suite.sh OUT
# The Debian packages as a packager builds them, in a copy of the tree under
# OUT: for amd64 and for i386 (dpkg-buildpackage -a i386), each checked by
# lintian (no error, no warning) and by the autopkgtest's script, which runs
# the packaged harness on the packaged module, unpacked with dpkg-deb -x. The
# two plugin packages must install side by side: every path both ship holds
# the same bytes; and the amd64 packages built again from a copy of the tree
# in another folder must be the same bytes. The results go to OUT/junit.xml,
# one test case a step, as CTest writes them, for the test command to count.
#
# The amd64 build runs the package build's own tests once (dh_auto_test,
# with the tests debian/rules leaves out), so that what it leaves out is
# tried; the i386 build and the amd64 build again are made with the nocheck
# option and profile, as the linux32 suite runs the 32-bit tests already.
# Each builds and tests on every processor (the parallel option), as a
# packager's builder does: on one, the amd64 build with its tests was the
# test command's longest step.
#
# Under CI=true a missing tool fails its step; elsewhere it skips it, saying
# why.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mkdir -p "$1" && cd "$1" && pwd)
results=()

# record NAME STATUS SECONDS [MESSAGE]: one JUnit test case.
record() {
  local name=$1 status=$2 seconds=$3 message=${4:-}
  message=$(sed 's/&/\&amp;/g; s/</\&lt;/g; s/>/\&gt;/g; s/"/\&quot;/g' <<<"$message")
  case $status in
    run) results+=("  <testcase name=\"$name\" classname=\"$name\" time=\"$seconds\" status=\"run\"/>") ;;
    fail) results+=("  <testcase name=\"$name\" classname=\"$name\" time=\"$seconds\" status=\"fail\">"
                    "    <failure message=\"$message\"/>" "  </testcase>") ;;
    notrun) results+=("  <testcase name=\"$name\" classname=\"$name\" time=\"0\" status=\"notrun\">"
                      "    <skipped message=\"SKIPPED ($name): $message\"/>" "  </testcase>") ;;
  esac
}

# step NAME COMMAND...: runs a step, its output in OUT/NAME.log, shown when it fails.
step() {
  local name=$1 started=$SECONDS
  shift
  echo "== $name"
  if "$@" >"$out/$name.log" 2>&1; then
    record "$name" run $((SECONDS - started))
    echo "passed in $((SECONDS - started)) s"
  else
    echo "FAILED ($name), its last lines:"
    tail -n 40 "$out/$name.log"
    record "$name" fail $((SECONDS - started)) "$(tail -n 5 "$out/$name.log")"
  fi
}

# missing NAME WHAT: a step that cannot run here.
missing() {
  if [[ ${CI:-} == true ]]; then
    echo "FAILED ($1): $2 is missing; CI must have it (scripts/setup.sh installs it)"
    record "$1" fail 0 "$2 is missing"
  else
    echo "SKIPPED ($1): $2 is missing (scripts/setup.sh installs it as root)"
    record "$1" notrun 0 "$2 is missing"
  fi
}

version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
source_dir=$out/source/hushlink-$version

# stage_source FOLDER: the tree as it is now, tracked files only, in FOLDER
# (the build writes into its source folder and beside it).
stage_source() {
  rm -rf "$1" && mkdir -p "$1" || return 1
  (cd "$root" && git ls-files -z | while IFS= read -r -d '' file; do
    [[ -e $file || -L $file ]] && printf '%s\0' "$file"
  done | tar --null -T - -cf -) | tar -xf - -C "$1"
}

# build_packages ARCH [SOURCE]: the binary packages of SOURCE (the staged
# tree) into OUT/ARCH/; only the first amd64 build runs the tests.
build_packages() {
  local arch=$1 folder=$out/$1 source=${2:-$source_dir} options="parallel=$(nproc)"
  local -a command=(dpkg-buildpackage -us -uc -b)
  if [[ $arch != amd64 ]]; then
    command+=(-Pnocheck)
    options+=" nocheck"
  fi
  rm -rf "$folder" && mkdir -p "$folder" || return 1
  if [[ $arch == i386 ]]; then
    command+=(-a i386)
    # Debian 12's cross compiler for i386 (crossbuild-essential-i386)
    # conflicts with the multilib GCC the -m32 builds use; where only the
    # latter is installed, the same GCC builds for i386 with -m32.
    if ! command -v i686-linux-gnu-g++ >/dev/null; then
      command=(env CC=gcc CXX=g++ DEB_CFLAGS_APPEND=-m32 DEB_CXXFLAGS_APPEND=-m32
               DEB_LDFLAGS_APPEND=-m32 "${command[@]}")
    fi
  fi
  (cd "$source" && DEB_BUILD_OPTIONS=$options nice "${command[@]}") || return 1
  mv "$source/.."/*.deb "$source/.."/*.changes "$source/.."/*.buildinfo "$folder/"
}

# The amd64 packages again, from another copy of the tree in a folder of
# another name and depth: the same bytes.
build_again() {
  local again=$out/again/elsewhere/hushlink deb
  stage_source "$again" && build_packages amd64-again "$again" || return 1
  for deb in "$out/amd64/"*.deb; do
    cmp "$deb" "$out/amd64-again/${deb##*/}" || return 1
  done
  echo "the same bytes: $(cd "$out/amd64" && echo *.deb)"
}

run_lintian() {
  lintian --fail-on error,warning --display-info "$out/$1/"*.changes
}

# The autopkgtest's script against the packages unpacked into one folder.
run_installed_test() {
  local unpacked=$out/$1/unpacked deb
  rm -rf "$unpacked" && mkdir -p "$unpacked" || return 1
  for deb in "$out/$1/hushlink-plugin_"*.deb "$out/$1/hushlink-host_"*.deb; do
    dpkg-deb -x "$deb" "$unpacked" || return 1
  done
  HUSHLINK_PACKAGE_ROOT=$unpacked "$root/debian/tests/installed-harness"
}

# Multi-Arch: same: what both plugin packages ship at one path is the same.
compare_shared_files() {
  local amd64=$out/amd64/plugin i386=$out/i386/plugin path shared=0
  rm -rf "$amd64" "$i386"
  dpkg-deb -x "$out/amd64/hushlink-plugin_"*.deb "$amd64" &&
    dpkg-deb -x "$out/i386/hushlink-plugin_"*.deb "$i386" || return 1
  while IFS= read -r path; do
    [[ -e $i386/$path || -L $i386/$path ]] || continue
    shared=$((shared + 1))
    if [[ -L $amd64/$path ]]; then
      [[ $(readlink "$amd64/$path") == $(readlink "$i386/$path") ]] || { echo "differs: $path"; return 1; }
    else
      cmp "$amd64/$path" "$i386/$path" || return 1
    fi
  done < <(cd "$amd64" && find . -type f -o -type l)
  echo "$shared files at the same paths, alike"
  [[ -e $amd64/usr/lib/x86_64-linux-gnu/hushlink/libHushlink.so &&
     -e $i386/usr/lib/i386-linux-gnu/hushlink/libHushlink.so ]] ||
    { echo "the modules are not in the multiarch folders"; return 1; }
}

for tool in dpkg-buildpackage:dpkg-dev dh:debhelper; do
  command -v "${tool%%:*}" >/dev/null || { missing package-build "${tool#*:}"; break; }
done
if ((${#results[@]} == 0)); then
  step stage-source stage_source "$source_dir"
  for arch in amd64 i386; do
    step "package-build-$arch" build_packages "$arch"
    if [[ ! -e $(echo "$out/$arch/"*.changes) ]]; then
      echo "(no packages for $arch: nothing more to check)"
      continue
    fi
    if command -v lintian >/dev/null; then
      step "lintian-$arch" run_lintian "$arch"
    else
      missing "lintian-$arch" lintian
    fi
    step "installed-harness-$arch" run_installed_test "$arch"
  done
  if [[ -e $(echo "$out/amd64/"*.changes) && -e $(echo "$out/i386/"*.changes) ]]; then
    step plugin-packages-side-by-side compare_shared_files
  fi
  [[ -e $(echo "$out/amd64/"*.changes) ]] && step packages-reproducible build_again
fi

{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo "<testsuite name=\"deb\" tests=\"$(printf '%s\n' "${results[@]}" | grep -c '<testcase ')\">"
  printf '%s\n' "${results[@]}"
  echo '</testsuite>'
} >"$out/junit.xml"
! grep -q 'status="fail"' "$out/junit.xml"
