/* SPDX-License-Identifier: GPL-2.0-or-later */
/* Preloaded into the harness for the power-cut test's --unsynced run: every
 * way a program can ask for its data to reach the disk succeeds at once and
 * does nothing. The saves then order nothing, and the test must find the
 * states a power cut leaves them in bad: that is how it shows it can fail. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <unistd.h>

#define EXPORTED __attribute__((visibility("default")))

EXPORTED int fsync(int descriptor) {
  (void)descriptor;
  return 0;
}

EXPORTED int fdatasync(int descriptor) {
  (void)descriptor;
  return 0;
}

EXPORTED int syncfs(int descriptor) {
  (void)descriptor;
  return 0;
}

EXPORTED int sync_file_range(int descriptor, off_t offset, off_t size, unsigned int flags) {
  (void)descriptor;
  (void)offset;
  (void)size;
  (void)flags;
  return 0;
}

EXPORTED void sync(void) {}
