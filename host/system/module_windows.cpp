// SPDX-License-Identifier: GPL-2.0-or-later
#include <windows.h>

#include "host/system/module.h"
#include "host/system/platform.h"
#include "host/system/windows_text.h"

namespace hushlink::host {

namespace {

// The system's message for the last error, with its "%1" (where it has one)
// filled in with the module's path.
std::string lastErrorText(const std::filesystem::path& path) {
  const DWORD code = GetLastError();
  std::string message = systemErrorText(code);
  const std::string name = toUtf8(path);
  for (std::size_t insert; (insert = message.find("%1")) != std::string::npos;) {
    message.replace(insert, 2, name);
  }
  const std::string number = "error " + std::to_string(code);
  return message == number ? number : number + ": " + message;
}

}  // namespace

ModuleHandle loadModule(const std::filesystem::path& path, std::string& error) {
  // A bare name would be looked up along the DLL search path; a user means the file.
  const std::filesystem::path file = path.has_parent_path() ? path : L"." / path;
  HMODULE module = LoadLibraryW(file.c_str());
  if (module == nullptr) error = lastErrorText(file);
  return module;
}

void* findEntryPoint(ModuleHandle module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

bool modulesHaveExportNumbers() { return true; }

void* findEntryPointByNumber(ModuleHandle module, int number) {
  return reinterpret_cast<void*>(
      GetProcAddress(static_cast<HMODULE>(module), MAKEINTRESOURCEA(number)));
}

void unloadModule(ModuleHandle module) { FreeLibrary(static_cast<HMODULE>(module)); }

}  // namespace hushlink::host
