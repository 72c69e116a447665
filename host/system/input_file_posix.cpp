// SPDX-License-Identifier: GPL-2.0-or-later
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/system/input_file.h"

namespace hushlink::host {

InputFile::~InputFile() {
  // Closes only what open() opened itself; standard input and a never-opened -1 are left alone.
  if (owned_) ::close(static_cast<int>(handle_));
}

bool InputFile::open(const std::string& source, std::string& failure) {
  if (source == "-") {
    handle_ = STDIN_FILENO;
    return true;
  }
  // O_CLOEXEC keeps the descriptor out of the children that runChild spawns.
  const int descriptor = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    failure = std::strerror(errno);
    return false;
  }
  handle_ = descriptor;
  owned_ = true;
  // A folder opens, but reads fail; better said at once.
  struct stat status;
  // handle_ and owned_ are already set, so the destructor closes the folder's descriptor though
  // open fails.
  if (::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
    failure = std::strerror(EISDIR);
    return false;
  }
  return true;
}

std::size_t InputFile::read(char* into, std::size_t most, std::string& failure) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle_), into, most);
    if (got >= 0) return static_cast<std::size_t>(got);
    // A read cut short by a signal is simply retried.
    if (errno == EINTR) continue;
    failure = std::strerror(errno);
    return 0;
  }
}

std::optional<std::uintmax_t> InputFile::size() const {
  struct stat status;
  // Fails for anything but a regular file, and for -1 when open was never called.
  if (::fstat(static_cast<int>(handle_), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  return static_cast<std::uintmax_t>(status.st_size);
}

}  // namespace hushlink::host
