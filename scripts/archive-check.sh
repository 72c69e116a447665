#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# archive-check.sh [--new-chroot]
#
# Runs on the Debian packages what Debian's archive and its maintainers run
# on a package, with Debian 12's own tools, in clean chroots made from one
# buildd tarball (mmdebstrap, cached as build-archive/bookworm-amd64.tar.gz;
# --new-chroot makes it again):
#
#   sbuild-amd64  sbuild in unshare mode builds the source package for amd64
#                 and runs its tests
#   sbuild-i386   the same for i386, cross-built as the archive's cross
#                 builders do (--host=i386, crossbuild-essential-i386), its
#                 tests run where the machine runs i386 programs (natively,
#                 or qemu-i386 through binfmt_misc)
#   lintian       both .changes: no error, no warning (the pedantic tags are
#                 shown, for information)
#   blhc          both build logs: no compiler or linker line without the
#                 hardening flags
#   piuparts      each package installed, removed and purged, and both
#                 plugin packages with the harness together: nothing left
#                 behind, no maintainer script failing
#   autopkgtest   debian/tests through the autopkgtest tool, on the built
#                 packages, in autopkgtest-virt-unshare
#   reprotest     the source built twice under reprotest's variations: the
#                 same .deb bytes (else diffoscope's report is kept)
#
# Everything it makes is under build-archive/: the .deb, .changes and
# .build files, and each check's log in build-archive/logs/. It installs
# the tools it needs (as root), and runs those that will not run as root, or
# that need a user's subordinate ids for their user namespaces, as the user
# hushlink-archive, which it makes.
#
# The last lines are one per check, in the order above: "archive: NAME: ok"
# or "archive: NAME: FAILED: why". Exits 0 when every check passed, 1 when
# one failed, 2 for bad usage, and 77 where the machine cannot run them (not
# root, no user namespaces, no network to the package mirror).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build-archive
tarball=$out/bookworm-amd64.tar.gz
user=hushlink-archive
checks=(sbuild-amd64 sbuild-i386 lintian blhc piuparts autopkgtest reprotest)
tools=(mmdebstrap sbuild lintian blhc piuparts autopkgtest reprotest diffoscope-minimal
       disorderfs faketime locales-all sudo uidmap dpkg-dev)

usage() {
  echo "usage: scripts/archive-check.sh [--new-chroot]" >&2
  exit 2
}

new_chroot=false
case $# in
  0) ;;
  1) [[ $1 == --new-chroot ]] && new_chroot=true || usage ;;
  *) usage ;;
esac

# cannot WHY: this machine cannot run the checks.
cannot() {
  echo "archive: cannot run here: $*" >&2
  exit 77
}

declare -A verdict
# pass NAME [DETAIL] and fail NAME WHY record a check's verdict.
pass() { verdict[$1]="ok${2:+ ($2)}"; }
fail() { verdict[$1]="FAILED: $2"; }

# run_logged NAME COMMAND...: runs COMMAND, its output in logs/NAME.log;
# shows the log's end when it fails.
run_logged() {
  local name=$1 started=$SECONDS status
  shift
  echo "== $name (log: ${out#"$root"/}/logs/$name.log)"
  "$@" >"$out/logs/$name.log" 2>&1
  status=$?
  if ((status == 0)); then
    echo "   done in $((SECONDS - started)) s"
  else
    echo "   failed after $((SECONDS - started)) s; the log's last lines:"
    tail -n 25 "$out/logs/$name.log" | sed 's/^/   | /'
  fi
  return $status
}

# as_user COMMAND...: COMMAND as the checks' own user, in a plain
# environment (a CI's variables would change what the builds do). Its
# output goes through a pipe of the user's own: the tools open /dev/stderr
# again, which a file or pipe of root's would refuse them.
as_user() {
  runuser -u "$user" -- env -i HOME="/home/$user" USER="$user" LOGNAME="$user" \
    PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 \
    bash -c 'set -o pipefail; "$@" 2>&1 | cat' as_user "$@"
}


# --- What the machine needs ----------------------------------------------

[[ $(id -u) == 0 ]] || cannot "run it as root: it installs packages and makes a user"
# Long builds: the machine's other work goes first.
renice -n 19 -p $$ >/dev/null && ionice -c3 -p $$

# Every package mirror in the machine's apt sources must answer: the chroots
# are made and filled from them.
apt-get update --error-on=any >/tmp/archive-check-apt-update.log 2>&1 ||
  cannot "no network to the package mirror (apt-get update: $(grep -m1 '^[EW]:' /tmp/archive-check-apt-update.log))"

install_missing_tools() {
  local missing=() package
  for package in "${tools[@]}"; do
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' ||
      missing+=("$package")
  done
  ((${#missing[@]} == 0)) && return 0
  echo "== installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" \
    >"/tmp/archive-check-install.log" 2>&1 ||
    { tail -n 20 /tmp/archive-check-install.log; echo "archive: could not install ${missing[*]}" >&2; exit 1; }
}
install_missing_tools

# The user, with subordinate ids for its user namespaces.
ensure_user() {
  id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user" || return 1
  grep -q "^$user:" /etc/subuid || usermod --add-subuids 1100000-1165535 "$user" || return 1
  grep -q "^$user:" /etc/subgid || usermod --add-subgids 1100000-1165535 "$user" || return 1
}
ensure_user || { echo "archive: could not make the user $user" >&2; exit 1; }
# The i386 build's tests run i386 programs: natively (the probe exits 0) or
# through an emulator that binfmt_misc hands them to (it runs, and says 1).
"$root/scripts/kernel-runs-32bit.sh"
(($? <= 1)) ||
  cannot "this machine runs no i386 programs (scripts/setup.sh registers qemu-i386 for them)"
as_user unshare --map-auto --map-root-user --user --mount true 2>/dev/null ||
  cannot "no user namespaces for $user (unshare --map-auto --map-root-user fails)"

# --- The chroot tarball and the source package ------------------------------

mkdir -p "$out" || exit 1
# What a run before this one left, but the cached tarball.
find "$out" -mindepth 1 -maxdepth 1 ! -name "${tarball##*/}" -exec rm -rf {} + || exit 1
mkdir -p "$out/logs" || exit 1

# make_tarball: a Debian 12 buildd chroot from the machine's Debian sources,
# written under another name first, so that a cut run leaves no torn cache.
make_tarball() {
  local sources=/etc/apt/sources.list.d/debian.sources
  [[ -e $sources ]] || sources=/etc/apt/sources.list
  mmdebstrap --variant=buildd bookworm "$tarball.new.tar.gz" "$sources" &&
    mv "$tarball.new.tar.gz" "$tarball"
}
if $new_chroot || [[ ! -s $tarball ]]; then
  run_logged mmdebstrap make_tarball || { echo "archive: no chroot tarball" >&2; exit 1; }
fi

# The user's work happens in a folder of its own: the clone's path may be
# closed to it. The tarball is linked in, or copied where it cannot be.
work=$(mktemp -d /var/tmp/hushlink-archive-XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/source" "$work/build" &&
  { ln "$tarball" "$work/chroot.tar.gz" 2>/dev/null || cp "$tarball" "$work/chroot.tar.gz"; } ||
  exit 1
chown "$user:" "$work" "$work/build" || exit 1
chroot_tarball=$work/chroot.tar.gz

version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version) || exit 1
dsc=$work/source/hushlink_$version.dsc

# make_source_package: the tree's tracked files as they are now, as a source
# package.
make_source_package() {
  local tree=$work/source/hushlink-$version
  mkdir -p "$tree" || return 1
  (cd "$root" && git ls-files -z | while IFS= read -r -d '' file; do
    [[ -e $file || -L $file ]] && printf '%s\0' "$file"
  done | tar --null -T - -cf -) | tar -xf - -C "$tree" || return 1
  (cd "$work/source" && dpkg-source -b "hushlink-$version") || return 1
  cp "$dsc" "$work/source/hushlink_$version.tar.xz" "$out/"
}
run_logged source-package make_source_package || { echo "archive: no source package" >&2; exit 1; }

# --- sbuild ---------------------------------------------------------------

# build_with_sbuild ARCH: the source package built for ARCH in a clean chroot
# made from the tarball, by sbuild in unshare mode, as the user; i386 is
# cross-built, crossbuild-essential-i386 installed by sbuild itself. The
# results go to build-archive/, the build log as build-archive/*.build.
build_with_sbuild() {
  local arch=$1 options="parallel=$(nproc)" log
  # The .changes names the changelog's distribution, as an upload's would.
  local -a command=(sbuild --chroot-mode=unshare --chroot="$chroot_tarball"
                    --dist="$(dpkg-parsechangelog -l "$root/debian/changelog" -S Distribution)"
                    --build=amd64 --no-source --arch-any --no-arch-all --no-run-lintian
                    --no-run-piuparts --no-run-autopkgtest --build-dir="$work/build")
  # sbuild gives a cross build the nocheck profile unless told its profiles.
  [[ $arch == amd64 ]] ||
    { command+=(--host="$arch" --profiles=cross); options+=" crossbuildcanrunhostbinaries"; }
  (cd "$work/build" && as_user env DEB_BUILD_OPTIONS="$options" "${command[@]}" "$dsc")
  local status=$?
  log=$work/build/hushlink_${version}_$arch.build
  [[ -e $log ]] && cp -L "$log" "$out/" 2>/dev/null
  find "$work/build" -maxdepth 1 \( -name "*_$arch.deb" -o -name "*_$arch.changes" \
    -o -name "*_$arch.buildinfo" \) -exec cp {} "$out/" \;
  return $status
}

# judge_build_log ARCH: ok with the number of tests passed, from the build
# log: sbuild's own verdict, and the tests CTest ran (one "Passed" line
# each; a skipped test is not counted).
judge_build_log() {
  local name=sbuild-$1 log=$out/hushlink_${version}_$1.build passed
  [[ -e $log ]] || { fail "$name" "no build log (see logs/$name.log)"; return; }
  grep -qx 'Status: successful' "$log" ||
    { fail "$name" "$(grep -m1 '^Status: ' "$log" || echo 'no status') in ${log#"$root"/}"; return; }
  passed=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$' "$log")
  if grep -q '^hushlink: no tests in this build' "$log"; then
    fail "$name" "the build ran no tests: $(grep -m1 '^hushlink: no tests' "$log")"
  elif ((passed == 0)); then
    fail "$name" "no test passed in ${log#"$root"/}"
  else
    pass "$name" "$passed tests passed"
  fi
}

for arch in amd64 i386; do
  run_logged "sbuild-$arch" build_with_sbuild "$arch"
  judge_build_log "$arch"
done

# --- Checks of the built packages ---------------------------------------------

changes=("$work/build/hushlink_${version}_"{amd64,i386}.changes)
built() { [[ -e ${changes[0]} && -e ${changes[1]} ]]; }
not_built="the packages of both architectures were not built (see sbuild above)"

# lintian: no error and no warning, as before; the pedantic tags are shown
# for information.
check_lintian() {
  as_user lintian --fail-on error,warning --display-info "${changes[@]}" || return 1
  echo "-- for information, with --pedantic:"
  as_user lintian --fail-on none --pedantic --display-info "${changes[@]}"
}
if ! built; then
  fail lintian "$not_built"
elif run_logged lintian check_lintian; then
  pass lintian
  sed -n '/^-- for information/,$p' "$out/logs/lintian.log" | sed 's/^/   /'
else
  fail lintian "$(grep -cE '^[EW]: ' "$out/logs/lintian.log") errors and warnings (logs/lintian.log)"
fi

# blhc: every compiler and linker line of both builds has the hardening
# flags debian/rules asks for (hardening=+all).
check_blhc() {
  local log status=0
  for log in "$out/hushlink_${version}_"{amd64,i386}.build; do
    echo "-- ${log##*/}"
    blhc --line-numbers "$log" || status=1
  done
  return $status
}
if ! built; then
  fail blhc "$not_built"
elif run_logged blhc check_blhc; then
  pass blhc
else
  fail blhc "$(grep -c 'missing' "$out/logs/blhc.log") lines without a hardening flag (logs/blhc.log)"
fi

# piuparts: each package installed, removed and purged in a chroot made from
# the tarball, and the plugin of both architectures with the harness; it
# fails on a file left behind or a failing maintainer script. i386 is a
# foreign architecture of every such chroot, with its essential C runtime
# installed, as on a machine that runs 32-bit emulators: piuparts removes
# every package it installed, and apt will not remove essential ones.
check_piuparts() {
  local scripts=$work/piuparts-scripts deb status=0
  mkdir -p "$scripts" &&
    printf '#!/bin/sh\nset -e\ndpkg --add-architecture i386\n' >"$scripts/post_chroot_unpack_foreign_i386" &&
    printf '#!/bin/sh\nset -e\napt-get install -y libc6:i386 libgcc-s1:i386\n' \
      >"$scripts/post_setup_i386_runtime" &&
    chmod +x "$scripts/post_chroot_unpack_foreign_i386" "$scripts/post_setup_i386_runtime" || return 1
  local -a piuparts=(piuparts --basetgz="$tarball" --distribution=bookworm --keep-sources-list
                     --no-upgrade-test --scriptsdir="$scripts")
  for deb in "$out"/hushlink-{plugin,host}_*.deb; do
    echo "-- piuparts ${deb##*/}"
    "${piuparts[@]}" "$deb" || { echo "FAILED: ${deb##*/}"; status=1; }
  done
  echo "-- piuparts: both plugin packages with the harness"
  "${piuparts[@]}" "$out/hushlink-plugin_${version}_amd64.deb" "$out/hushlink-plugin_${version}_i386.deb" \
    "$out/hushlink-host_${version}_amd64.deb" || { echo "FAILED: together"; status=1; }
  return $status
}
if ! built; then
  fail piuparts "$not_built"
elif run_logged piuparts check_piuparts; then
  pass piuparts
else
  fail piuparts "$(grep '^FAILED: ' "$out/logs/piuparts.log" | sed 's/^FAILED: //' | paste -sd, -) (logs/piuparts.log)"
fi

# autopkgtest: debian/tests run by the autopkgtest tool on the built amd64
# packages, in a testbed made from the tarball. Not the i386 ones: Debian
# 12's autopkgtest cannot test a foreign architecture's packages on an amd64
# testbed, and an i386 testbed would need an i386 tarball whose every program
# runs emulated where the kernel runs no i386 code. Its testbed has no
# package lists: --apt-upgrade fetches them.
check_autopkgtest() {
  local status=0
  as_user autopkgtest --apt-upgrade --output-dir="$work/autopkgtest" \
    "$work/build/hushlink-plugin_${version}_amd64.deb" "$work/build/hushlink-host_${version}_amd64.deb" \
    "$dsc" -- unshare --tarball "$chroot_tarball" || status=1
  cp -r "$work/autopkgtest" "$out/logs/" 2>/dev/null
  return $status
}
if ! built; then
  fail autopkgtest "$not_built"
elif run_logged autopkgtest check_autopkgtest; then
  pass autopkgtest
else
  fail autopkgtest "$(grep -E '^[a-z-]+ +(FAIL|SKIP)' "$out/logs/autopkgtest.log" | paste -sd, - | sed 's/^$/it did not run/') (logs/autopkgtest.log)"
fi

# reprotest: the source package built twice on this machine (its null
# testbed), the second time under every variation reprotest has by default
# but the build's user: reprotest runs the build as another user through
# "sudo -h localhost", which Debian 12's sudo refuses ("a remote host may
# only be specified when listing privileges"). The .deb files must be the
# same bytes, else diffoscope's report is kept in build-archive/reprotest/.
# The builds leave the tests out: they change no byte of a package, and
# sbuild ran them.
check_reprotest() {
  apt-get build-dep -y "$work/source/hushlink-$version" || return 1
  (cd "$work/source" && DEB_BUILD_OPTIONS=nocheck reprotest --vary=-user_group \
     --store-dir="$out/reprotest" "${dsc##*/}" -- null)
}
if run_logged reprotest check_reprotest; then
  pass reprotest
elif [[ -d $out/reprotest ]] && find "$out/reprotest" -name '*diffoscope*' | grep -q .; then
  fail reprotest "the .deb bytes differ: diffoscope's report in $(find "$out/reprotest" -name '*diffoscope*' | head -1 | sed "s|^$root/||")"
else
  fail reprotest "it did not build (logs/reprotest.log)"
fi

# --- The verdicts ---------------------------------------------------------

status=0
for check in "${checks[@]}"; do
  echo "archive: $check: ${verdict[$check]}"
  [[ ${verdict[$check]} == ok* ]] || status=1
done
exit $status
