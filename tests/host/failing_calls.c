/* SPDX-License-Identifier: GPL-2.0-or-later */
/* Preloaded into hushlink-host by a test, to fail the calls that reading a
 * log makes as a failing disk or a starved system would:
 *   HUSHLINK_FAIL_READ_AFTER=N  reading a file whose name ends in ".log"
 *                               fails with EIO once N bytes of it have been
 *                               read; the read before the failure reaches up
 *                               to that byte;
 *   HUSHLINK_THREADS_STARTED=K  starting a thread fails with EAGAIN once K
 *                               have been started, as where the system has
 *                               no room for another;
 *   HUSHLINK_FAIL_JOIN=1        joining a thread fails with EDEADLK, and the
 *                               thread runs on unjoined.
 * Every other call passes straight through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define EXPORTED __attribute__((visibility("default")))

static long long readSoFar;
static long long threadsStarted;

static int isLog(int descriptor) {
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (length < 4) return 0;
  path[length] = '\0';
  return strcmp(path + length - 4, ".log") == 0;
}

EXPORTED ssize_t read(int descriptor, void* into, size_t size) {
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

EXPORTED int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                            void* (*start)(void*), void* argument) {
  int (*real)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) =
      (int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*))dlsym(RTLD_NEXT,
                                                                                 "pthread_create");
  const char* most = getenv("HUSHLINK_THREADS_STARTED");
  if (most != NULL && __atomic_fetch_add(&threadsStarted, 1, __ATOMIC_RELAXED) >= atoll(most)) {
    return EAGAIN;
  }
  return real(thread, attributes, start, argument);
}

EXPORTED int pthread_join(pthread_t thread, void** result) {
  int (*real)(pthread_t, void**) = (int (*)(pthread_t, void**))dlsym(RTLD_NEXT, "pthread_join");
  const char* fail = getenv("HUSHLINK_FAIL_JOIN");
  if (fail != NULL && strcmp(fail, "1") == 0) return EDEADLK;
  return real(thread, result);
}
