#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds and runs every suite of tests/suites.list (the Linux suite in both
# bitnesses, as built and under AddressSanitizer and UndefinedBehaviorSanitizer,
# the fuzz targets in both bitnesses, both Windows modules under Wine, the
# Debian packages, the power-cut test in a QEMU guest), then counts what
# passed, failed and was skipped, with the time each took. How each suite
# runs, and what share of it runs where its programs are emulated, is said
# in the list; this script only schedules them.
#
# HUSHLINK_EMULATE_32BIT=1 runs it as a machine whose kernel runs no 32-bit
# x86 code would, on any machine (as root): for the run, binfmt_misc hands
# every 32-bit x86 program to qemu-i386, so the probe answers no, the 32-bit
# Linux programs run emulated and the win32 suite's Wine tests run in the
# QEMU guest.
set -uo pipefail
cd "$(dirname "$0")/.."
test_started=$SECONDS
scripts/setup.sh all || exit 1

forced_entry=/proc/sys/fs/binfmt_misc/hushlink-emulated-i386
# The entry a run that was killed left behind.
unforce_emulation() { [[ ! -e $forced_entry ]] || echo -1 >"$forced_entry"; }
unforce_emulation
# force_emulation: the binfmt_misc entry that sends 32-bit x86 programs to
# qemu-i386 ahead of the kernel's own loader, removed when the run ends.
force_emulation() {
  local qemu
  qemu=$(command -v qemu-i386-static) || {
    echo "test: HUSHLINK_EMULATE_32BIT=1 needs qemu-i386-static (Debian qemu-user-static)" >&2
    exit 1
  }
  trap unforce_emulation EXIT
  scripts/register-i386-emulator.sh "${forced_entry##*/}" "$qemu" || {
    echo "test: HUSHLINK_EMULATE_32BIT=1: binfmt_misc refused the qemu-i386 entry (root?)" >&2
    exit 1
  }
  echo "test: HUSHLINK_EMULATE_32BIT=1: 32-bit x86 programs run under $qemu for this run"
}
[[ ${HUSHLINK_EMULATE_32BIT:-} == 1 ]] && force_emulation

declare -A runner when emulated_share
suites=()
while read -r suite how time share; do
  [[ -z $suite || $suite == \#* ]] && continue
  suites+=("$suite")
  runner[$suite]=$how when[$suite]=$time emulated_share[$suite]=$share
done <tests/suites.list

# build_dir SUITE: where its preset builds.
build_dir() { [[ $1 == linux ]] && echo build || echo "build-$1"; }

# build SUITE: builds its preset (the deb suite builds what it tests as it
# runs), its time in $build_seconds.
declare -A build_seconds
build() {
  local started=$SECONDS
  [[ ${runner[$1]} == deb ]] || scripts/build.sh "$1" || return
  build_seconds[$1]=$((SECONDS - started))
}

kernel_runs_32bit=false
scripts/kernel-runs-32bit.sh && kernel_runs_32bit=true

# emulated SUITE: whether its programs run emulated here.
emulated() {
  case ${runner[$1]} in
    i386 | wine32) ! $kernel_runs_32bit ;;
    guest) ! scripts/run-in-guest.sh --kvm ;;
    *) false ;;
  esac
}

# A Windows suite needs its cross compiler; without it, it is skipped,
# saying why. The 32-bit Wine tests need a kernel that runs 32-bit x86
# programs, here or in a QEMU guest: where neither can be had they are
# skipped, saying why, and under CI=true that fails the test command.
run=()
for suite in "${suites[@]}"; do
  case ${runner[$suite]} in
    wine | wine32)
      triple=$([[ ${runner[$suite]} == wine32 ]] && echo i686 || echo x86_64)-w64-mingw32-g++-posix
      if ! command -v "$triple" >/dev/null; then
        echo "test: SKIPPING $suite and its tests: no $triple" >&2
        continue
      fi ;;
  esac
  if [[ ${runner[$suite]} == wine32 ]] && emulated "$suite"; then
    if scripts/run-in-guest.sh --prepare; then
      echo "test: this kernel does not run 32-bit x86 programs: $suite's Wine tests will" \
           "run in a QEMU guest" >&2
    elif [[ ${CI:-} == true ]]; then
      echo "test: FAILED: this kernel does not run 32-bit x86 programs and no QEMU guest can" \
           "be started (see above): $suite's Wine tests cannot run" >&2
      exit 1
    else
      echo "test: this kernel does not run 32-bit x86 programs and no QEMU guest can be" \
           "started (see above): $suite's Wine tests are SKIPPED" >&2
    fi
  fi
  run+=("$suite")
done

logs=$(mktemp -d /tmp/hushlink-test-logs-XXXXXX)
trap 'rm -rf "$logs"; unforce_emulation' EXIT

# run_suite SUITE: its tests, by its runner; its status in $logs/SUITE.status.
run_suite() {
  local suite=$1 result=0 dir prefix started word began=$SECONDS
  local -a share=() environment=() left_out=()
  dir=$(build_dir "$suite")
  prefix=$PWD/$dir/wine-prefix
  rm -rf "$dir/gtest-results" "$dir/junit.xml" "$dir/junit-host.xml"
  if emulated "$suite" && [[ ${emulated_share[$suite]} != - ]]; then
    read -ra share <<<"${emulated_share[$suite]}"
    echo "test: $suite runs emulated here: its bounded share (${share[*]})"
    for word in "${share[@]}"; do
      if [[ $word == *=* && $word != -* ]]; then environment+=("$word"); else left_out+=("$word"); fi
    done
    ((${#left_out[@]} == 0)) || echo "$suite" >"$logs/$suite.bounded"
  fi
  case ${runner[$suite]} in
    native | i386 | guest)
      env "${environment[@]}" ctest --preset "$suite" -j "$(nproc)" "${left_out[@]}" || result=1 ;;
    tsan)
      setarch "$(uname -m)" -R ctest --preset "$suite" -j "$(nproc)" || result=1 ;;
    wine)
      tests/windows/wine-session.sh "$suite" "$prefix" -- \
        ctest --preset "$suite" -j "$(nproc)" || result=1 ;;
    wine32)
      if ! emulated "$suite"; then
        tests/windows/wine-session.sh "$suite" "$prefix" -- \
          ctest --preset "$suite" -j "$(nproc)" || result=1
      else
        # In the guest, the tests that need Wine, with the prefix in its
        # memory (on the 9p share it would take far longer to make), on one
        # guest processor: they run one program at a time (they share the
        # Wine session). Then the others here, their CTest results in
        # junit-host.xml.
        echo "== $suite's Wine tests, in a QEMU guest"
        started=$SECONDS
        env "${environment[@]}" scripts/run-in-guest.sh --cpus 1 --tmpfs "$prefix" -- \
          tests/windows/wine-session.sh "$suite" "$prefix" -- \
          ctest --preset "$suite" -L wine || result=1
        echo "test: the guest ran $suite's Wine tests in $((SECONDS - started)) s"
        echo "== $suite's other tests, here"
        ctest --preset "$suite" -LE wine -j "$(nproc)" --output-junit junit-host.xml || result=1
      fi ;;
    deb)
      tests/debian/package_suite.sh "$dir" || result=1 ;;
  esac
  echo "$result" >"$logs/$suite.status"
  echo "$((SECONDS - began))" >"$logs/$suite.seconds"
}

# start SUITE: builds it, then runs it in the background.
start() {
  build "$1" || { wait; exit 1; }
  echo "== tests: $1, in the background"
  run_suite "$1" >"$logs/$1.log" 2>&1 &
}

# emulated_guest SUITE: whether it runs in a guest whose processor is
# emulated.
emulated_guest() {
  [[ ${runner[$1]} == wine32 || ${runner[$1]} == guest ]] && emulated "$1"
}

# The Windows suites mostly wait on Wine, one program at a time, and the
# power-cut test on its guest: they are built first and run beside
# everything else. An emulated guest's processor is a thread here, and one
# kept waiting holds up each program in it: everything started after the
# guests gives way to them. Then each other suite is built while the one
# before runs.
guests=false lowered=false
for suite in "${run[@]}"; do
  [[ ${when[$suite]} == first ]] || continue
  if $guests && ! $lowered && ! emulated_guest "$suite"; then
    renice -n 10 -p $$ >/dev/null
    lowered=true
  fi
  start "$suite"
  emulated_guest "$suite" && guests=true
done
$guests && ! $lowered && renice -n 10 -p $$ >/dev/null
previous=
for suite in "${run[@]}"; do
  [[ ${when[$suite]} == first ]] && continue
  build "$suite" || { wait; exit 1; }
  if [[ ${when[$suite]} == after ]]; then
    [[ -z $previous ]] || wait "$previous"
  fi
  echo "== tests: $suite, in the background"
  run_suite "$suite" >"$logs/$suite.log" 2>&1 &
  [[ ${when[$suite]} == after ]] && previous=$!
done
wait

status=0
for suite in "${run[@]}"; do
  echo "== tests: $suite"
  cat "$logs/$suite.log"
  [[ $(cat "$logs/$suite.status" 2>/dev/null) == 0 ]] || status=1
done

# The results as the test programs reported them: CTest's for its own tests,
# GoogleTest's XML for each Windows program, which runs its cases at once.
echo
totals=(0 0 0 0)
for suite in "${run[@]}"; do
  dir=$(build_dir "$suite")
  files=()
  for file in "$dir"/gtest-results/*.xml "$dir/junit.xml" "$dir/junit-host.xml"; do
    [[ -e $file ]] && files+=("$file")
  done
  ((${#files[@]} > 0)) || { echo "test: $suite reported no results" >&2; status=1; continue; }
  read -r passed failed skipped other < <(
    awk -f scripts/test-results.awk "${files[@]}" 2>>"$logs/skipped")
  printf '  %-9s %4d passed, %d failed, %d skipped  (built in %d s, ran in %d s)\n' "$suite" \
    "$passed" "$failed" "$skipped" "${build_seconds[$suite]:-0}" "$(cat "$logs/$suite.seconds")"
  totals=($((totals[0] + passed)) $((totals[1] + failed)) $((totals[2] + skipped))
          $((totals[3] + other)))
done

# The 32-bit Linux suites run every test of their 64-bit twins but those the
# 64-bit build marks as its own (label only-64-bit, with why beside it).
test_names() { sed -n 's/.*<testcase name="\([^"]*\)".*/\1/p' "$1" | LC_ALL=C sort -u; }
own_tests() {
  ctest --test-dir "$1" -N -L '^only-64-bit$' | sed -n 's/^ *Test *#[0-9]*: //p' | LC_ALL=C sort -u
}
# A suite that left tests out as its bounded share names them itself.
for pair in linux:linux32 asan:asan32 fuzz:fuzz32; do
  wide=$(build_dir "${pair%:*}") narrow=$(build_dir "${pair#*:}")
  [[ -e $wide/junit.xml && -e $narrow/junit.xml ]] || continue
  [[ -e $logs/${pair#*:}.bounded ]] && continue
  missing=$(LC_ALL=C comm -23 <(LC_ALL=C comm -23 <(test_names "$wide/junit.xml") <(own_tests "$wide")) \
    <(test_names "$narrow/junit.xml"))
  if [[ -n $missing ]]; then
    echo "test: ${pair#*:} lacks these tests of ${pair%:*}, which does not mark them as its own:"
    echo "$missing" | sed 's/^/  /'
    status=1
  fi
done

if ((totals[2] > 0)); then
  echo
  echo "test: ${totals[2]} TESTS WERE SKIPPED, NOT PASSED (their reasons are printed above):"
  cat "$logs/skipped"
fi
elapsed=$((SECONDS - test_started))
echo "hushlink: ${totals[0]} passed, ${totals[1]} failed, ${totals[2]} skipped" \
  "(${totals[3]} table rows belong to the other platform only)," \
  "in $((elapsed / 60)) min $((elapsed % 60)) s"
exit $status
