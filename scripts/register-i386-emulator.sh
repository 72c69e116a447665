#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# register-i386-emulator.sh NAME QEMU
# Registers QEMU (qemu-i386-static) in binfmt_misc as entry NAME for every
# 32-bit x86 Linux program. An entry there is tried before the kernel's own
# loader, so it takes over such programs even where the kernel could run
# them. With the F flag the kernel opens the emulator once, now, and finds
# it from any working folder or mount namespace. The magic and mask are an
# i386 ELF executable's or shared object's header. Needs root, with
# binfmt_misc mounted.
set -u
(($# == 2)) || { echo "usage: register-i386-emulator.sh NAME QEMU" >&2; exit 2; }
printf '%s' ":$1:M::"'\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$2:F" \
  >/proc/sys/fs/binfmt_misc/register
