// SPDX-License-Identifier: GPL-2.0-or-later
#include <windows.h>

#include <cstdio>

#include "tests/support/file_situations.h"
#include "tests/support/test_support.h"

namespace hushlink::testing {

namespace fs = std::filesystem;

const bool kOnWindows = true;

namespace {

// The deleter runs `undo` once, when the last copy of the Arranged's undo goes.
std::shared_ptr<void> onRelease(std::function<void()> undo) {
  return std::shared_ptr<void>(nullptr, [undo = std::move(undo)](void*) { undo(); });
}

// The attributes a save must keep. The archive bit is the system's to set on
// every change, so it says nothing about the save.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

// The read-only attribute, and a reader that shares the file with no writer:
// Wine run as root lets a writer past the attribute, but not past that.
Arranged makeUnwritable(const fs::path& path) {
  // Where the attribute cannot be had, this is taken to be a folder, whose read-only attribute
  // refuses nothing.
  auto attribute = std::make_shared<UnwritableFile>(path);
  if (!attribute->ok()) {
    return Arranged::cannot("a folder's read-only attribute refuses nothing on Windows");
  }
  // Only readers are shared with: while this handle is open, any open for writing or deleting
  // fails with a sharing violation.
  const HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (reader == INVALID_HANDLE_VALUE) return Arranged::cannot("cannot hold the file open");
  // The undo captures the UnwritableFile, so the attribute stays set until the handle is closed
  // and the last copy of the undo goes.
  return Arranged::holding(onRelease([attribute, reader] { CloseHandle(reader); }));
}

// Opened with no sharing at all: nobody else may open it until it is closed.
Arranged makeUnreadable(const fs::path& path) {
  // A share mode of 0 makes every other open fail until this handle closes.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Arranged::cannot("cannot open the file exclusively");
  return Arranged::holding(onRelease([file] { CloseHandle(file); }));
}

Arranged makeFolderRefuseNewFiles(const fs::path&) {
  return Arranged::cannot(
      "nothing a test may do on Windows makes a folder refuse new files to its owner");
}

Arranged mountFullDisk(const fs::path&) {
  return Arranged::cannot("a test cannot mount a small file system on Windows");
}

Arranged makePipe(const fs::path&) {
  return Arranged::cannot("Windows has no named pipes among files");
}

Arranged makeSymbolicLink(const fs::path& link, const fs::path& target) {
  std::error_code error;
  fs::create_symlink(target, link, error);
  if (error) return Arranged::cannot("cannot make a symbolic link here: " + error.message());
  return {};
}

Arranged linkToNullDevice(const fs::path&) {
  return Arranged::cannot("a file on Windows cannot be a link to a device");
}

Arranged setOwnerAndPermissions(const fs::path&) {
  return Arranged::cannot(
      "files on Windows carry an access list, not an owner and permission bits");
}

Arranged addAccessListAndAttribute(const fs::path&) {
  return Arranged::cannot("Wine keeps no access lists of its own to carry");
}

Arranged setHiddenAttribute(const fs::path& path) {
  // This replaces the whole attribute set, so the file carries exactly these two.
  if (!SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE)) {
    return Arranged::cannot("cannot set the hidden attribute");
  }
  // The undo sets FILE_ATTRIBUTE_NORMAL, which clears every attribute, not only the two set here.
  return Arranged::holding(
      onRelease([path] { SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL); }));
}

Arranged belongToSomeoneElsesGroup(const fs::path&) {
  return Arranged::cannot("Windows files have no owning group to write through");
}

std::string fileMetadata(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return "<none>";
  char words[32];
  // Only the kept attributes show, so the archive bit never does: a hidden file reads "attributes
  // 0x2", and one with none reads "attributes 0", since # adds no prefix to zero.
  std::snprintf(words, sizeof words, "attributes %#lx",
                static_cast<unsigned long>(attributes & kKeptAttributes));
  return words;
}

// A file time counts 100-nanosecond steps from 1601.
bool setFileDate(const fs::path& path, std::int64_t secondsSince1970) {
  constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
  // Seconds from 1601 times ten million steps per second: a date of 0 gives 11644473600 seconds,
  // or 116444736000000000 steps.
  const std::uint64_t steps =
      static_cast<std::uint64_t>(secondsSince1970 + kSecondsFrom1601To1970) * 10000000u;
  // FILETIME holds the count as a low and a high 32-bit half.
  const FILETIME date{static_cast<DWORD>(steps), static_cast<DWORD>(steps >> 32)};
  // Backup semantics lets a folder be opened; opening the reparse point dates a link itself; the
  // wide sharing keeps other open handles from blocking the open.
  const HANDLE file = ::CreateFileW(
      path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // The same date goes to the creation, access and write times.
  const bool dated = ::SetFileTime(file, &date, &date, &date) != 0;
  // CloseHandle comes first in the expression, so the handle is closed even when dating failed.
  return ::CloseHandle(file) != 0 && dated;
}

}  // namespace hushlink::testing
