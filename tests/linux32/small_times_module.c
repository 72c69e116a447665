/* SPDX-License-Identifier: GPL-2.0-or-later */
/* A module whose file and clock calls take 32-bit times, as the 32-bit
 * build's would with 64-bit offsets but without 64-bit time: the check must
 * name each call. */
#undef _TIME_BITS
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

int touchSettings(const char* path) {
  struct stat status;
  struct timespec now;
  const struct timespec pause = {0, 1000};
  if (stat(path, &status) != 0 || lstat(path, &status) != 0 ||
      clock_gettime(CLOCK_REALTIME, &now) != 0 || nanosleep(&pause, NULL) != 0) {
    return -1;
  }
  const int file = open(path, O_RDONLY);
  if (file < 0 || fstat(file, &status) != 0) return -1;
  const struct timespec times[2] = {now, now};
  return utimensat(AT_FDCWD, path, times, 0) == 0 ? close(file) : -1;
}
