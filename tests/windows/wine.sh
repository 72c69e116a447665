# SPDX-License-Identifier: GPL-2.0-or-later
# Sourced by run-in-wine.sh and wine-session.sh, after they set `arch`
# (win32 or win64) and `prefix`: what both need to run Wine here.
#
#   find_wine              sets `in_wine`, the command to run programs
#                          with; or, where this machine cannot run `arch`
#                          under Wine, `no_wine` to why (and `tool_missing`
#                          to true when a tool is missing, which CI must have)
#   make_prefix            makes the Wine prefix on first use, one maker at
#                          a time

# Without its debugger, a program that crashes ends at once with a failing
# status, where the debugger would wait, and under emulation take minutes.
# Without the menu builder, which has no desktop menus to make here, a new
# prefix is made in two thirds of the time. Wine takes only an absolute
# prefix, and the one given may be relative to where the run starts.
prefix=$(realpath -m -- "$prefix")
export WINEPREFIX=$prefix WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe,winemenubuilder.exe=d"
wine_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

find_wine() {
  local loader
  no_wine=
  tool_missing=false
  # A kernel built or booted without 32-bit support cannot start the 32-bit
  # Wine loader at all (nor can qemu-i386, which binfmt_misc may hand 32-bit
  # programs to). scripts/test.sh runs these tests in a QEMU guest whose
  # kernel does.
  if [[ $arch == win32 ]] && ! "$wine_root/scripts/kernel-runs-32bit.sh"; then
    no_wine="this kernel does not run 32-bit x86 programs itself, so 32-bit Wine cannot"
    no_wine+=" start here; scripts/test.sh runs these tests in a QEMU guest whose kernel"
    no_wine+=" does (scripts/run-in-guest.sh)"
    return
  fi
  case $arch in
    win32) loader=/usr/lib/wine/wine ;;
    win64) loader=/usr/lib/wine/wine64 ;;
    *) no_wine="unknown architecture $arch"; return ;;
  esac
  tool_missing=true
  if [[ ! -x $loader ]]; then
    no_wine="the Wine loader $loader (Debian wine, wine32:i386 or wine64) is missing"
    return
  elif ! command -v xvfb-run >/dev/null || ! command -v xauth >/dev/null; then
    no_wine="xvfb-run or xauth (Debian xvfb, xauth) is missing"
    return
  elif ! "$loader" --version >/dev/null 2>&1; then
    no_wine="the Wine loader $loader does not start"
    return
  fi
  tool_missing=false
  in_wine=("$loader")
  # Where the kernel runs no 32-bit x86 programs, 64-bit Wine would still
  # hand the 32-bit half of a new prefix to any emulator binfmt_misc names
  # for them (the 32-bit Linux tests register qemu-i386), which takes minutes
  # and may fail. The 64-bit tests start no 32-bit program: in a mount
  # namespace of their own, 32-bit Wine is hidden from them, and Wine leaves
  # that half out.
  if [[ $arch == win64 && -e /usr/lib/wine/wine ]] &&
     ! "$wine_root/scripts/kernel-runs-32bit.sh" &&
     unshare --mount --propagation private -- true 2>/dev/null; then
    in_wine=(unshare --mount --propagation private --
             sh -c 'mount --bind /dev/null /usr/lib/wine/wine && exec "$@"' sh "$loader")
  fi
}

make_prefix() {
  mkdir -p "$prefix"
  (
    flock 9
    [[ -e $prefix/user.reg ]] && exit 0
    # Under slow emulation (a QEMU guest without KVM) the first start can
    # stop waiting for the new prefix after five minutes while it is still
    # being made: let that finish, then start once more.
    if ! "${in_wine[@]}" wineboot --init; then
      /usr/lib/wine/wineserver -w 2>/dev/null
      "${in_wine[@]}" wineboot --init || exit 1
    fi
    # Xvfb runs no window manager: without this, Wine waits two seconds for
    # one at every message box.
    "${in_wine[@]}" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null
    /usr/lib/wine/wineserver -w 2>/dev/null || true
  ) 9>"$prefix.lock" || { echo "FAILED ($arch under Wine): cannot make the prefix" >&2; return 1; }
}
