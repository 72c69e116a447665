#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# run-in-guest.sh [--tmpfs DIR]... [--disk IMAGE:LOG]... [--cpus N] [--timeout SECONDS]
#                  -- COMMAND [ARGS...]
# run-in-guest.sh --prepare
# run-in-guest.sh --kvm
#
# Runs one command inside a QEMU full-system x86-64 guest and exits with its
# exit status: with KVM where /dev/kvm opens for reading and writing and the
# processor virtualizes in hardware, else with QEMU's own emulation of the
# processor (TCG; HUSHLINK_GUEST_ACCEL=tcg asks for it). It is how the 32-bit
# Windows tests run where this machine's kernel cannot run 32-bit x86
# programs (32-bit Wine needs a kernel that does): the guest runs Debian's own
# amd64 kernel, which does. The power-cut test (scripts/power-cut.sh) runs
# there too: its file systems are made, written and recovered by a kernel of
# their own, on disks whose every write is recorded.
#
# The guest sees this machine's root file system read-only over 9p, under a
# writable overlay that lives in the guest's memory and is gone when it stops,
# with this repository's checkout shared writable at the same path as here,
# and fresh /proc, /sys, /dev, /dev/pts, /dev/shm and /tmp. The command runs
# there as root, in a chroot, in the current directory, with this
# environment (less the desktop's), standard input empty; its output shows
# here. Only what it writes into the checkout outlives the guest. Each
# --tmpfs DIR mounts an empty memory-backed folder at DIR in the guest, for
# things that must be fast and need not outlive it (a Wine prefix: making one
# on the 9p share takes minutes). The guest has as many processors as this
# machine, or --cpus N: one, for a command that runs one program at a time
# beside other work here (a guest processor left waiting for a core here
# keeps its others spinning on the guest kernel's locks).
#
# Each --disk IMAGE:LOG gives the guest a virtio disk (/dev/vda, /dev/vdb, …
# in their order) over the raw image IMAGE, which must exist, through QEMU's
# blklogwrites driver: every write, discard and flush the guest sends it is
# recorded in LOG (made afresh) in the log-writes format. The disk says it
# has a volatile write cache, so that the guest's file systems flush it.
# The guest powers off cleanly, so the log is whole when this script ends.
#
# The kernel (linux-image-amd64's) and busybox-static are fetched with
# apt-get download and unpacked, never installed on this machine; they and the
# guest's initramfs are kept in build-guest/ (HUSHLINK_GUEST_CACHE to move
# it), so later runs fetch nothing. --prepare only fetches and builds them,
# and exits 0 when a guest can be started here. The guest has
# HUSHLINK_GUEST_TIMEOUT seconds (default 1800) or --timeout's; a guest that
# stops without having recorded the command's status (timed out, killed,
# crashed) is a failure, exit status 125, as is any failure to start it.
# --kvm only says whether the guest would run under KVM here: exit 0 if so.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${HUSHLINK_GUEST_CACHE:-$root/build-guest}
timeout=${HUSHLINK_GUEST_TIMEOUT:-1800}
cpus=$(nproc)
tmpfs_dirs=()
disks=()
prepare_only=false
kvm_only=false

fail() {
  echo "run-in-guest: $*" >&2
  exit 125
}

while (($# > 0)); do
  case $1 in
    --prepare) prepare_only=true; shift ;;
    --kvm) kvm_only=true; shift ;;
    --tmpfs) (($# >= 2)) || fail "--tmpfs needs a folder"; tmpfs_dirs+=("$(realpath -m -- "$2")"); shift 2 ;;
    --disk)
      (($# >= 2)) && [[ $2 == ?*:?* ]] || fail "--disk needs IMAGE:LOG"
      [[ $2 != *,* ]] || fail "--disk: QEMU's options cannot name a path with a comma: $2"
      [[ -f ${2%%:*} ]] || fail "--disk: no disk image ${2%%:*}"
      disks+=("$2"); shift 2 ;;
    --cpus) (($# >= 2)) || fail "--cpus needs a number"; cpus=$2; shift 2 ;;
    --timeout) (($# >= 2)) || fail "--timeout needs seconds"; timeout=$2; shift 2 ;;
    --) shift; break ;;
    *) fail "unknown option $1 (usage: run-in-guest.sh [--tmpfs DIR]... [--disk IMAGE:LOG]... [--cpus N] [--timeout SECONDS] -- COMMAND...)" ;;
  esac
done
# kvm_usable: whether the guest can run under KVM here (see below).
kvm_usable() {
  [[ ${HUSHLINK_GUEST_ACCEL:-} != tcg ]] && (exec 9<>/dev/kvm) 2>/dev/null &&
    grep -qwE 'vmx|svm' /proc/cpuinfo
}
if $kvm_only; then kvm_usable; exit; fi
$prepare_only || (($# > 0)) || fail "no command given (usage: run-in-guest.sh ... -- COMMAND...)"
[[ $timeout =~ ^[1-9][0-9]*$ ]] || fail "the time limit must be a whole number of seconds, not '$timeout'"
[[ $cpus =~ ^[1-9][0-9]*$ ]] || fail "the number of processors must be a whole number, not '$cpus'"

qemu=$(command -v qemu-system-x86_64) ||
  fail "qemu-system-x86_64 is missing (Debian qemu-system-x86; scripts/setup.sh installs it)"

# The modules the guest needs for its 9p shares and the overlay, and for
# the power-cut test's disks, loop devices and file systems, in the order
# they load (each after those it depends on; crc32c before those that ask
# the crypto layer for it, as nothing in the guest loads modules on demand).
# The kernel package has no modules.dep (depmod makes it on install): a
# module's own "depends=" field names what it needs. btrfs needs xor,
# raid6_pq, zstd_compress and libcrc32c; of the checksums it may ask for
# it is given crc32c alone, the one mkfs.btrfs uses by default (sha256 is
# built into the kernel).
modules=(
  drivers/virtio/virtio_ring drivers/virtio/virtio
  drivers/virtio/virtio_pci_modern_dev drivers/virtio/virtio_pci_legacy_dev
  drivers/virtio/virtio_pci
  net/9p/9pnet net/9p/9pnet_virtio fs/netfs/netfs fs/fscache/fscache fs/9p/9p
  fs/overlayfs/overlay
  drivers/block/virtio_blk drivers/block/loop
  crypto/crc32c_generic lib/libcrc32c lib/crc16 fs/mbcache fs/jbd2/jbd2 fs/ext4/ext4
  fs/xfs/xfs
  crypto/xor lib/raid6/raid6_pq lib/zstd/zstd_compress fs/btrfs/btrfs
)

# have_modules: whether build-guest/ holds every module of the list.
have_modules() {
  local module
  for module in "${modules[@]}"; do
    [[ -e $cache/modules/$module.ko ]] || return 1
  done
}

# The guest's first process (busybox sh), built into its initramfs.
init_script=$root/scripts/guest-init.sh

# prepare: fetches the kernel and busybox and builds the initramfs, unless
# build-guest/ has them already.
prepare() {
  local work kernel_package deb modules_dir module
  mkdir -p "$cache" || fail "cannot make $cache"
  exec 8>"$cache/.lock"
  flock 8
  if [[ ! -e $cache/vmlinuz || ! -e $cache/busybox ]] || ! have_modules; then
    command -v apt-get >/dev/null || fail "apt-get is missing: cannot fetch the guest's kernel"
    work=$(mktemp -d /tmp/hushlink-guest-fetch-XXXXXX)
    chmod 755 "$work"  # apt-get download writes as its own user where it can
    kernel_package=$(apt-cache depends linux-image-amd64 2>/dev/null |
      awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { print $2; exit }')
    if [[ -z $kernel_package ]] && [[ $(id -u) == 0 ]]; then
      apt-get update -qq >&2
      kernel_package=$(apt-cache depends linux-image-amd64 2>/dev/null |
        awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { print $2; exit }')
    fi
    [[ -n $kernel_package ]] ||
      { rm -rf "$work"; fail "apt knows no linux-image-amd64 (run apt-get update)"; }
    echo "run-in-guest: fetching $kernel_package and busybox-static into $cache" >&2
    if ! (cd "$work" && apt-get download "$kernel_package" busybox-static) >"$work/log" 2>&1; then
      cat "$work/log" >&2
      rm -rf "$work"
      fail "cannot download $kernel_package and busybox-static"
    fi
    for deb in "$work"/*.deb; do
      dpkg-deb -x "$deb" "$work/tree" || { rm -rf "$work"; fail "cannot unpack $deb"; }
    done
    modules_dir=$(echo "$work"/tree/lib/modules/*/kernel)
    rm -rf "$cache/modules" "$cache/initramfs.cpio.gz"
    mkdir -p "$cache/modules"
    for module in "${modules[@]}"; do
      mkdir -p "$cache/modules/$(dirname "$module")"
      cp "$modules_dir/$module.ko" "$cache/modules/$module.ko" ||
        { rm -rf "$work"; fail "$kernel_package has no $module.ko"; }
    done
    cp "$work"/tree/bin/busybox "$cache/busybox" &&
      cp "$work"/tree/boot/vmlinuz-* "$cache/vmlinuz" ||
      { rm -rf "$work"; fail "cannot copy the kernel and busybox out of the packages"; }
    echo "$kernel_package" >"$cache/kernel-package"
    rm -rf "$work"
  fi
  # The initramfs is built again whenever its first process or its modules
  # change.
  if [[ ! -e $cache/initramfs.cpio.gz ]] || ! cmp -s "$cache/init" "$init_script" ||
     ! printf '%s\n' "${modules[@]}" | cmp -s - "$cache/initramfs-modules"; then
    work=$(mktemp -d /tmp/hushlink-guest-initramfs-XXXXXX)
    mkdir -p "$work"/{bin,dev,proc,sys,lib}
    cp "$cache/busybox" "$work/bin/busybox"
    cp -R "$cache/modules" "$work/lib/modules"
    printf '%s\n' "${modules[@]}" >"$work/modules"
    cp "$init_script" "$work/init"
    chmod 755 "$work/init"
    # busybox's own cpio: the names are plain, one a line.
    if ! (cd "$work" && find . | LC_ALL=C sort | "$cache/busybox" cpio -o -H newc -R 0:0 |
          gzip -1) >"$cache/initramfs.cpio.gz.new" 2>"$work.log"; then
      cat "$work.log" >&2
      rm -rf "$work" "$work.log" "$cache/initramfs.cpio.gz.new"
      fail "cannot build the initramfs"
    fi
    rm -f "$work.log"
    mv "$cache/initramfs.cpio.gz.new" "$cache/initramfs.cpio.gz"
    cp "$init_script" "$cache/init"
    printf '%s\n' "${modules[@]}" >"$cache/initramfs-modules"
    rm -rf "$work"
  fi
  exec 8>&-
}

prepare
$prepare_only && exit 0

control=$(mktemp -d /tmp/hushlink-guest-XXXXXX)
trap 'rm -rf "$control"' EXIT
printf '%s\n' "$root" >"$control/share"
printf '%s\n' "${tmpfs_dirs[@]}" >"$control/tmpfs"
{
  echo "# The command, as run-in-guest.sh was given it."
  printf 'cd -- %q || exit 125\n' "$PWD"
  for name in $(compgen -e); do
    case $name in
      DISPLAY | WAYLAND_DISPLAY | XAUTHORITY | DBUS_SESSION_BUS_ADDRESS | XDG_RUNTIME_DIR | \
        SSH_AUTH_SOCK | SSH_AGENT_PID | SHLVL | PWD | OLDPWD | _) continue ;;
    esac
    printf 'export %s=%q\n' "$name" "${!name}"
  done
  echo '[[ -z ${TMPDIR:-} ]] || mkdir -p "$TMPDIR"'
  printf 'exec'
  printf ' %q' "$@"
  printf '\n'
} >"$control/run.sh"

# KVM where this machine lends it: /dev/kvm opens for reading and writing
# and the processor virtualizes in hardware (VMX or SVM). A KVM without them
# (one that runs only guests built for it, such as a page-table-based one)
# opens too, but Debian's kernel never gets past its first steps there.
# IA32_ARCH_CAPABILITIES is left out: a nested KVM may refuse to set it, and
# QEMU then aborts. Elsewhere multi-threaded TCG, a thread here for each
# guest processor; SMAP off, or 32-bit user code's iret faults under QEMU
# 7.2's emulation. HUSHLINK_GUEST_ACCEL=tcg chooses TCG anyway.
if kvm_usable; then
  processor=(-accel kvm -cpu host,arch-capabilities=off)
else
  processor=(-accel tcg,thread=multi -cpu max,smap=off)
fi

# The recorded disks: QEMU opens the log, it does not make it.
disk_options=()
for ((n = 0; n < ${#disks[@]}; n++)); do
  image=${disks[n]%%:*} log=${disks[n]#*:}
  : >"$log" || fail "cannot make the write log $log"
  disk_options+=(
    -blockdev "driver=file,node-name=image$n,filename=$image"
    -blockdev "driver=file,node-name=log$n,filename=$log"
    -blockdev "driver=blklogwrites,node-name=recorded$n,file=image$n,log=log$n,log-super-update-interval=1"
    -device "virtio-blk-pci,drive=recorded$n,write-cache=on")
done

# No network, no display, no disk but the recorded ones: the serial console
# is this script's output, and the guest powers itself off.
"$qemu" -version >/dev/null 2>&1 || fail "$qemu does not start"
timeout --foreground --kill-after=10 "$timeout" "$qemu" \
  -nodefaults -no-user-config -nographic -no-reboot \
  -bios qboot.rom -machine pc "${processor[@]}" \
  -smp "$cpus" -m 4G "${disk_options[@]}" \
  -kernel "$cache/vmlinuz" -initrd "$cache/initramfs.cpio.gz" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1" \
  -chardev stdio,id=console,signal=on -serial chardev:console \
  -virtfs "local,path=/,mount_tag=root,security_model=none,readonly=on,multidevs=remap" \
  -virtfs "local,path=$root,mount_tag=share,security_model=none,multidevs=remap" \
  -virtfs "local,path=$control,mount_tag=control,security_model=none" \
  </dev/null
qemu_status=$?
if [[ ! -e $control/status ]]; then
  if ((qemu_status == 124 || qemu_status == 137)); then
    fail "the guest did not finish within $timeout seconds and was stopped; the command's status is unknown"
  fi
  fail "the guest stopped (QEMU exit status $qemu_status) without recording the command's exit status"
fi
exit "$(<"$control/status")"
