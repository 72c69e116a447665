/* SPDX-License-Identifier: GPL-2.0-or-later */
/* Preloaded into hushlink-host by a test: reading a file whose name ends in
 * ".log" fails with EIO once HUSHLINK_FAIL_READ_AFTER bytes of it have been
 * read, as on a disk that fails there. The read before the failure reaches
 * up to that byte. Every other read passes straight through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static long long readSoFar;

static int isLog(int descriptor) {
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (length < 4) return 0;
  path[length] = '\0';
  return strcmp(path + length - 4, ".log") == 0;
}

__attribute__((visibility("default"))) ssize_t read(int descriptor, void* into, size_t size) {
  ssize_t (*real)(int, void*, size_t) = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  const char* after = getenv("HUSHLINK_FAIL_READ_AFTER");
  if (after == NULL || !isLog(descriptor)) return real(descriptor, into, size);
  const long long limit = atoll(after);
  if (readSoFar >= limit) {
    errno = EIO;
    return -1;
  }
  if ((long long)size > limit - readSoFar) size = (size_t)(limit - readSoFar);
  const ssize_t got = real(descriptor, into, size);
  if (got > 0) readSoFar += got;
  return got;
}
