// SPDX-License-Identifier: GPL-2.0-or-later
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tests/support/descriptors.h"
#include "tests/support/test_support.h"
#include "tests/support/windows_support.h"

namespace hushlink::testing {

namespace fs = std::filesystem;

std::string fileIdentity(const fs::path& path) {
  // FILE_FLAG_BACKUP_SEMANTICS lets the call open a folder as well, and asking only for attributes
  // with all share modes lets it succeed while other handles hold the file.
  const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION information;
  const bool known = GetFileInformationByHandle(file, &information) != 0;
  CloseHandle(file);
  if (!known) return {};
  // Volume serial number plus the two halves of the 64-bit file index, e.g. "305419896:0:42"; any
  // failure above gives an empty string.
  return std::to_string(information.dwVolumeSerialNumber) + ":" +
         std::to_string(information.nFileIndexHigh) + ":" +
         std::to_string(information.nFileIndexLow);
}

std::string readShared(const fs::path& path) {
  // All three share modes let the read succeed while another process still has the file open for
  // writing or deleting it.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Instead of throwing, a missing file reads as "<missing>" and any other failure as "<error
    // N>", e.g. "<error 5>" for access denied.
    return error == ERROR_FILE_NOT_FOUND ? "<missing>" : "<error " + std::to_string(error) + ">";
  }
  std::string content;
  char chunk[4096];
  // Reads 4096-byte chunks until ReadFile fails or reports zero bytes, which marks the end of the
  // file.
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) content.append(chunk, got);
  CloseHandle(file);
  return content;
}

std::size_t openFileCount() {
  std::size_t open = 0;
  // CRT descriptors have no listing to read, so descriptors 0 to 2047 are probed and those that
  // map to an OS handle are counted; anything above 2047 is missed.
  for (int descriptor = 0; descriptor < 2048; ++descriptor) {
    open += _get_osfhandle(descriptor) != -1;
  }
  return open;
}

// GetModuleHandleA finds only a module already loaded and adds no reference, so there is nothing
// to free.
bool moduleIsLoaded() { return GetModuleHandleA(HUSHLINK_MODULE) != nullptr; }

namespace descriptors {

int openTemporaryFile(fs::path& path) {
  wchar_t folder[MAX_PATH];
  wchar_t name[MAX_PATH];
  // With unique number 0, GetTempFileNameW creates an empty file under a fresh "hlc" name, so the
  // file exists before _wopen.
  if (GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, L"hlc", 0, name) == 0) {
    throw std::runtime_error("no temporary file for the capture");
  }
  path = name;
  // _O_TEXT makes each "\n" written through this descriptor land as "\r\n".
  const int file = _wopen(name, _O_WRONLY | _O_TRUNC | _O_TEXT);
  if (file < 0) throw std::runtime_error("cannot open the capture file");
  return file;
}

int openForReading(const fs::path& path) {
  // _O_BINARY hands the bytes over unchanged, "\r\n" included.
  const int file = _wopen(path.c_str(), _O_RDONLY | _O_BINARY);
  if (file < 0) throw std::runtime_error("cannot open " + path.string());
  return file;
}

int duplicate(int descriptor) { return _dup(descriptor); }
void duplicateOnto(int descriptor, int onto) { _dup2(descriptor, onto); }
void close(int descriptor) { _close(descriptor); }

}  // namespace descriptors

LoadedModule::LoadedModule() {
  handle_ = LoadLibraryA(HUSHLINK_MODULE);
  if (handle_ == nullptr) {
    // Concatenating the name into the literal requires HUSHLINK_MODULE to be a string literal.
    throw std::runtime_error("cannot load " HUSHLINK_MODULE ": error " +
                             std::to_string(GetLastError()));
  }
#define HUSHLINK_RESOLVE(name, number, type) name = get<type>(#name);
  HUSHLINK_ENTRY_POINTS(HUSHLINK_RESOLVE)
#undef HUSHLINK_RESOLVE
}

LoadedModule::~LoadedModule() {
  if (shutdownAtUnload_) FWshutdown();
  FreeLibrary(static_cast<HMODULE>(handle_));
}

void* LoadedModule::symbol(const char* name) const {
  // GetProcAddress returns a function pointer type, converted here to the void* that get<type>
  // works from.
  void* address = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
  if (address == nullptr) throw std::runtime_error(std::string("missing entry point ") + name);
  return address;
}

struct ShownMessages::Watch {
  // The hook lives exactly as long as the ShownMessages object that owns this Watch.
  BoxWatch boxes;
};

// No headless switch is needed here: the hook catches each box from construction on.
ShownMessages::ShownMessages() : watch_(new Watch) {}

ShownMessages::~ShownMessages() { delete watch_; }

std::vector<ShownMessage> ShownMessages::shown() const {
  std::vector<ShownMessage> result;
  // Boxes come out in the order they were activated, with caption and UTF-8 text only.
  for (const Box& box : watch_->boxes.boxes()) result.push_back({box.caption, box.text});
  return result;
}

// Windows has no flag that keeps root from a file; the read-only attribute
// is what makes a plain rewrite fail there. A folder's read-only attribute
// refuses nothing.
UnwritableFile::UnwritableFile(const fs::path& path) : path_(path) { ok_ = set(true); }

UnwritableFile::~UnwritableFile() {
  // Removes only an attribute this object added.
  if (ok_) set(false);
}

bool UnwritableFile::set(bool on) {
  const DWORD attributes = GetFileAttributesW(path_.c_str());
  // Folders are refused with false, like a path whose attributes cannot be read.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  const DWORD changed =
      on ? attributes | FILE_ATTRIBUTE_READONLY : attributes & ~FILE_ATTRIBUTE_READONLY;
  return SetFileAttributesW(path_.c_str(), changed) != 0;
}

ScopedEnvironment::ScopedEnvironment(
    std::initializer_list<std::pair<const char*, const char*>> variables) {
  for (const auto& [name, value] : variables) {
    // The old value is copied before _putenv_s can change the memory getenv points into.
    const char* old = std::getenv(name);
    saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
    // _putenv_s with an empty value removes the variable, so a null value unsets it.
    _putenv_s(name, value != nullptr ? value : "");
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  for (auto saved = saved_.rbegin(); saved != saved_.rend(); ++saved) {
    // Names that were unset before are removed again through the same empty value, in reverse
    // order as on POSIX.
    _putenv_s(saved->name.c_str(), saved->wasSet ? saved->value.c_str() : "");
  }
}

// Message boxes on Windows are caught by ShownMessages: nothing to switch off.
void useHeadlessSession() {}

}  // namespace hushlink::testing
