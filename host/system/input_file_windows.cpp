// SPDX-License-Identifier: GPL-2.0-or-later
#include <windows.h>

#include <algorithm>

#include "host/system/input_file.h"
#include "host/system/platform.h"
#include "host/system/windows_text.h"

namespace hushlink::host {
namespace {

HANDLE handleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

InputFile::~InputFile() {
  // owned_ is false for standard input, so that handle is never closed here.
  if (owned_) CloseHandle(handleOf(handle_));
}

bool InputFile::open(const std::string& source, std::string& failure) {
  if (source == "-") {
    handle_ = reinterpret_cast<std::intptr_t>(GetStdHandle(STD_INPUT_HANDLE));
    return true;
  }
  const std::wstring path = widened(source);
  // Windows refuses a folder as "access denied", which would mislead.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    failure = "it is a folder";
    return false;
  }
  // The share flags let other processes keep writing, renaming or deleting the file while it is
  // read; OPEN_EXISTING never creates one.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    failure = systemErrorText(GetLastError());
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  owned_ = true;
  return true;
}

std::size_t InputFile::read(char* into, std::size_t most, std::string& failure) {
  DWORD got = 0;
  // ReadFile counts in DWORD; capping at 2^30 keeps a larger `most` from wrapping in the cast,
  // where 2^32 would become 0. A short read is allowed by ByteSource.
  const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(most, DWORD{1} << 30));
  if (ReadFile(handleOf(handle_), into, asked, &got, nullptr)) return got;
  const DWORD error = GetLastError();
  // A pipe whose writer has gone has simply ended.
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
  failure = systemErrorText(error);
  return 0;
}

std::optional<std::uintmax_t> InputFile::size() const {
  LARGE_INTEGER size;
  // FILE_TYPE_DISK excludes pipes, consoles and other character devices, which have no size to
  // give.
  if (GetFileType(handleOf(handle_)) != FILE_TYPE_DISK ||
      !GetFileSizeEx(handleOf(handle_), &size)) {
    return std::nullopt;
  }
  return static_cast<std::uintmax_t>(size.QuadPart);
}

}  // namespace hushlink::host
