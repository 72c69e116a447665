/* SPDX-License-Identifier: GPL-2.0-or-later */
/* Preloaded into the harness to break the module's save in one way, named by
 * HUSHLINK_BROKEN_SAVE, for the power-cut test's broken-save runs: the test
 * must find the states a power cut leaves such a save in bad, which is how
 * it shows it can fail. Each way reports success, as a save that went wrong
 * without a word would:
 *   unsynced     every way a program can ask for its data to reach the disk
 *                does nothing;
 *   folder-sync  a sync of a folder does nothing (the rename may be lost);
 *   file-sync    a sync of any other file does nothing (the fresh file's
 *                data may not be on the disk when the rename is);
 *   rename       a rename does nothing (the old file stays).
 * Anything else there stops the program at once: a run that meant to break
 * the save must not go on with a save that works. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define EXPORTED __attribute__((visibility("default")))

enum kind { UNSYNCED, FOLDER_SYNC, FILE_SYNC, RENAME };

static enum kind broken;

__attribute__((constructor)) static void choose(void) {
  static const char* const names[] = {"unsynced", "folder-sync", "file-sync", "rename"};
  const char* name = getenv("HUSHLINK_BROKEN_SAVE");
  for (unsigned i = 0; name != NULL && i < sizeof names / sizeof names[0]; ++i) {
    if (strcmp(name, names[i]) == 0) {
      broken = (enum kind)i;
      return;
    }
  }
  fprintf(stderr,
          "broken-save preload: HUSHLINK_BROKEN_SAVE must be unsynced, folder-sync, file-sync"
          " or rename, not '%s'\n",
          name == NULL ? "" : name);
  _exit(125);
}

/* The next definition of a call, the system's own. */
static void* real(const char* name) {
  void* call = dlsym(RTLD_NEXT, name);
  if (call == NULL) {
    fprintf(stderr, "broken-save preload: no %s to call\n", name);
    _exit(125);
  }
  return call;
}

/* Whether a sync of this descriptor is one this kind leaves out. */
static int leftOut(int descriptor) {
  struct stat info;
  if (broken == UNSYNCED) return 1;
  if (broken == RENAME || fstat(descriptor, &info) != 0) return 0;
  return (broken == FOLDER_SYNC) == (S_ISDIR(info.st_mode) != 0);
}

EXPORTED int fsync(int descriptor) {
  if (leftOut(descriptor)) return 0;
  return ((int (*)(int))real("fsync"))(descriptor);
}

EXPORTED int fdatasync(int descriptor) {
  if (leftOut(descriptor)) return 0;
  return ((int (*)(int))real("fdatasync"))(descriptor);
}

EXPORTED int syncfs(int descriptor) {
  if (broken == UNSYNCED) return 0;
  return ((int (*)(int))real("syncfs"))(descriptor);
}

EXPORTED int sync_file_range(int descriptor, off_t offset, off_t size, unsigned int flags) {
  if (leftOut(descriptor)) return 0;
  return ((int (*)(int, off_t, off_t, unsigned int))real("sync_file_range"))(descriptor, offset,
                                                                             size, flags);
}

EXPORTED void sync(void) {
  if (broken != UNSYNCED) ((void (*)(void))real("sync"))();
}

EXPORTED int rename(const char* from, const char* to) {
  if (broken == RENAME) return 0;
  return ((int (*)(const char*, const char*))real("rename"))(from, to);
}

EXPORTED int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  if (broken == RENAME) return 0;
  return ((int (*)(int, const char*, int, const char*))real("renameat"))(fromFolder, from, toFolder,
                                                                         to);
}

EXPORTED int renameat2(int fromFolder, const char* from, int toFolder, const char* to,
                       unsigned int flags) {
  if (broken == RENAME) return 0;
  return ((int (*)(int, const char*, int, const char*, unsigned int))real("renameat2"))(
      fromFolder, from, toFolder, to, flags);
}
