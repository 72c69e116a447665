#!/bin/busybox sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The first process of the QEMU guest that scripts/run-in-guest.sh boots,
# run by busybox sh from the guest's initramfs. The host's control folder
# (the command as a bash script, run.sh, and its settings) is its 9p share
# "control": it mounts this machine's root read-only under a writable
# overlay in memory, the checkout and the asked-for memory folders, runs the
# command in a chroot there, writes its exit status to the control folder,
# and powers off.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1
stop() {
  echo "run-in-guest: in the guest: $*" >&2
  poweroff -f
}
for module in $(cat /modules); do
  insmod "/lib/modules/$module.ko" || stop "cannot load $module"
done
p9="trans=virtio,version=9p2000.L,msize=512000"
mkdir -p /control /lower /rw /newroot
mount -t 9p -o "$p9" control /control || stop "cannot mount the control folder"
mount -t 9p -o "$p9,ro,cache=loose" root /lower || stop "cannot mount the root file system"
mount -t tmpfs -o mode=0755 tmpfs /rw
mkdir /rw/upper /rw/work
mount -t overlay -o lowerdir=/lower,upperdir=/rw/upper,workdir=/rw/work overlay /newroot ||
  stop "cannot mount the overlay"
mount -t proc proc /newroot/proc
mount -t sysfs sysfs /newroot/sys
mount -t devtmpfs devtmpfs /newroot/dev
ln -s /proc/self/fd /newroot/dev/fd
ln -s /proc/self/fd/0 /newroot/dev/stdin
ln -s /proc/self/fd/1 /newroot/dev/stdout
ln -s /proc/self/fd/2 /newroot/dev/stderr
mkdir -p /newroot/dev/pts /newroot/dev/shm /newroot/run/hushlink-guest
mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts /newroot/dev/pts
mount -t tmpfs -o mode=1777 tmpfs /newroot/dev/shm
mount -t tmpfs -o mode=1777 tmpfs /newroot/tmp
# The checkout last but for the tmpfs folders inside it: it may lie in a
# folder the guest has just made afresh (a clone under /tmp).
share=$(cat /control/share)
mkdir -p "/newroot$share"
# Cached: without it, 32-bit Wine's programs and DLLs loaded from the share
# start with parts of their code missing (a page fault at once). Nothing on
# this machine changes the files the guest reads while it runs, and what the
# guest writes is synced before it stops.
mount -t 9p -o "$p9,cache=loose" share "/newroot$share" || stop "cannot mount $share"
while read -r dir; do
  [ -n "$dir" ] || continue
  mkdir -p "/newroot$dir" && mount -t tmpfs -o mode=0755 tmpfs "/newroot$dir" ||
    stop "cannot mount a tmpfs at $dir"
done </control/tmpfs
mount --bind /control /newroot/run/hushlink-guest
stty -onlcr 2>/dev/null
chroot /newroot /bin/bash /run/hushlink-guest/run.sh </dev/null
echo $? >/control/status.new && mv /control/status.new /control/status
sync
umount /newroot/run/hushlink-guest "/newroot$share" /control 2>/dev/null
poweroff -f
