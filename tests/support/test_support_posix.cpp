// SPDX-License-Identifier: GPL-2.0-or-later
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "tests/support/descriptors.h"
#include "tests/support/test_support.h"

// Declares the process environment block from the C library, which the standard headers here do
// not declare.
extern char** environ;

namespace hushlink::testing {

namespace fs = std::filesystem;

// Identifies a file by device and inode number, e.g. "2049:131075", so two paths reaching the same
// file give equal strings; a path that cannot be stat'ed gives an empty string.
std::string fileIdentity(const fs::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return {};
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

// On this platform the plain readFile is used; the Windows build opens the file with every share
// mode.
std::string readShared(const fs::path& path) { return readFile(path); }

// Lists /proc/self/fd, which has one entry per open descriptor; the iterator's own descriptor is
// open during the listing, so the count is meant to be compared with another count taken the same
// way.
std::size_t openFileCount() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// RTLD_NOLOAD returns a handle only for a module already in the process and never loads it; the
// handle still adds a reference, so it is released at once.
bool moduleIsLoaded() {
  void* handle = ::dlopen(HUSHLINK_MODULE, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) ::dlclose(handle);
  return handle != nullptr;
}

namespace descriptors {

int openTemporaryFile(fs::path& path) {
  // mkstemp rewrites the six X characters in place and creates the file, so `path` gets the final
  // name only after the call.
  char pattern[] = "/tmp/hushlink-capture-XXXXXX";
  const int file = ::mkstemp(pattern);
  if (file < 0) throw std::runtime_error("mkstemp failed");
  path = pattern;
  return file;
}

int openForReading(const fs::path& path) {
  // O_CLOEXEC keeps the descriptor out of any program this process executes.
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) throw std::runtime_error("cannot open " + path.string());
  return file;
}

int duplicate(int descriptor) { return ::dup(descriptor); }
void duplicateOnto(int descriptor, int onto) { ::dup2(descriptor, onto); }
void close(int descriptor) { ::close(descriptor); }

}  // namespace descriptors

LoadedModule::LoadedModule() {
  // RTLD_LOCAL keeps the module's symbols out of the global namespace; each entry point listed by
  // HUSHLINK_ENTRY_POINTS is then resolved by name with get<type>.
  handle_ = ::dlopen(HUSHLINK_MODULE, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw std::runtime_error(::dlerror());
#define HUSHLINK_RESOLVE(name, number, type) name = get<type>(#name);
  HUSHLINK_ENTRY_POINTS(HUSHLINK_RESOLVE)
#undef HUSHLINK_RESOLVE
}

LoadedModule::~LoadedModule() {
  // FWshutdown runs before dlclose, while the module's code is still mapped.
  if (shutdownAtUnload_) FWshutdown();
  ::dlclose(handle_);
}

void* LoadedModule::symbol(const char* name) const {
  void* address = ::dlsym(handle_, name);
  if (address == nullptr) throw std::runtime_error(std::string("missing entry point ") + name);
  return address;
}

// Headless, the plugin writes "Message: TEXT" on standard error for each box.
struct ShownMessages::Watch {
  // Captures descriptor 2, standard error, for as long as the Watch lives.
  CapturedOutput err{2};
};

// The display variables are removed before the capture starts, so every box shown during the
// object's life lands in the capture.
ShownMessages::ShownMessages() {
  useHeadlessSession();
  watch_ = new Watch;
}

ShownMessages::~ShownMessages() { delete watch_; }

// Each line "CAPTION: TEXT", the caption one word, is a box: the tests check
// the caption the plugin wrote, not one made up here.
std::vector<ShownMessage> ShownMessages::shown() const {
  std::vector<ShownMessage> result;
  std::istringstream captured(watch_->err.sofar());
  for (std::string line; std::getline(captured, line);) {
    const std::size_t colon = line.find(": ");
    // Skips lines without ": ", with an empty caption, or with a space before the colon: "Message:
    // Disk full" gives caption "Message" and text "Disk full", while "Opening file: x" is dropped.
    if (colon == std::string::npos || colon == 0 || line.find(' ') < colon) continue;
    result.push_back({line.substr(0, colon), line.substr(colon + 2)});
  }
  return result;
}

// ok_ records whether the flag was set, so the destructor clears only a flag this object set.
UnwritableFile::UnwritableFile(const fs::path& path) : path_(path) { ok_ = set(true); }

UnwritableFile::~UnwritableFile() {
  if (ok_) set(false);
}

bool UnwritableFile::set(bool on) {
  // A read-only open is enough for the flag ioctls, and O_NONBLOCK keeps the open from waiting on
  // a special file.
  const int descriptor = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
  if (descriptor < 0) return false;
  int flags = 0;
  // The flags are read first so only FS_IMMUTABLE_FL changes; setting it needs the
  // CAP_LINUX_IMMUTABLE capability, and without it set returns false.
  bool done = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  done = done && ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(descriptor);
  return done;
}

ScopedEnvironment::ScopedEnvironment(
    std::initializer_list<std::pair<const char*, const char*>> variables) {
  for (const auto& [name, value] : variables) {
    // getenv's pointer can be invalidated by setenv, so the old value is copied into saved_ before
    // the change.
    const char* old = std::getenv(name);
    saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  // Restores in reverse so a name listed twice ends at its first value: with A unset,
  // {A,"1"},{A,"2"} saves (unset) then "1", and unwinding sets "1" and then unsets A.
  for (auto saved = saved_.rbegin(); saved != saved_.rend(); ++saved) {
    if (saved->wasSet) {
      ::setenv(saved->name.c_str(), saved->value.c_str(), 1);
    } else {
      ::unsetenv(saved->name.c_str());
    }
  }
}

// Removes the two variables through which X11 and Wayland clients find a display server.
void useHeadlessSession() {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
}

}  // namespace hushlink::testing
