// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/hosted_module.h"

#include <cstring>

#include "host/report.h"
#include "host/system/module_image.h"
#include "host/system/platform.h"

namespace hushlink::host {

// Only a load that got a handle has anything to unload; a failed or never-called load leaves
// module_ null.
HostedModule::~HostedModule() {
  if (module_ != nullptr) unloadModule(module_);
}

bool HostedModule::load(const std::string& path, std::string& error) {
  const std::filesystem::path file = toPath(path);
  // A module for another machine is named as such, and never handed to the
  // loader.
  const std::string mismatch = machineMismatch(file);
  if (!mismatch.empty()) {
    error = path + ": cannot load module: " + mismatch;
    return false;
  }
  // The loader puts its own reason in `error`, which the next line prefixes with the path in the
  // same wording as a machine mismatch.
  module_ = loadModule(file, error);
  if (module_ == nullptr) {
    error = path + ": cannot load module: " + error;
    return false;
  }
  // One slot per kEntryPoints entry, in its order, so address() can pair index i with
  // kEntryPoints[i].name.
  for (const EntryPointInfo& entry : kEntryPoints) {
    addresses_.push_back(findEntryPoint(module_, entry.name));
  }
// Expands once per entry point, casting its looked-up address to that entry's own pointer type; it
// must follow the loop above, since address() reads addresses_.
#define HUSHLINK_RESOLVE_ENTRY_POINT(name, number, type) \
  entryPoints_.name = reinterpret_cast<type>(address(#name));
  HUSHLINK_ENTRY_POINTS(HUSHLINK_RESOLVE_ENTRY_POINT)
#undef HUSHLINK_RESOLVE_ENTRY_POINT
  return true;
}

void* HostedModule::address(const char* name) const {
  for (std::size_t i = 0; i < addresses_.size(); ++i) {
    if (std::strcmp(kEntryPoints[i].name, name) == 0) return addresses_[i];
  }
  return nullptr;
}

void* HostedModule::addressByNumber(int number) const {
  // Asks the loaded module itself rather than addresses_, so numbers that carry no entry point can
  // be probed too.
  return findEntryPointByNumber(module_, number);
}

std::vector<std::string> HostedModule::missing(const std::vector<const char*>& names) const {
  std::vector<std::string> absent;
  for (const char* name : names) {
    if (address(name) == nullptr) absent.push_back(name);
  }
  return absent;
}

bool loadForSession(const std::string& path, HostedModule& plugin, SessionEntryPoints& entryPoints,
                    std::string& error) {
  if (!plugin.load(path, error)) return false;
  // Every absent name is gathered before failing, so one error lists them all: a module lacking
  // FWopen and FWclose gives "PATH: missing entry points: FWopen, FWclose".
  const auto absent =
      plugin.missing({"FWinit", "FWshutdown", "FWopen", "FWclose", "FWread32", "FWwrite32"});
  if (!absent.empty()) {
    error = path + ": missing entry points: " + joined(absent);
    return false;
  }
  const EntryPoints& fw = plugin.entryPoints();
  // Positional: the order here must match the fields of SessionEntryPoints.
  entryPoints = {fw.FWinit, fw.FWshutdown, fw.FWopen, fw.FWclose, fw.FWread32, fw.FWwrite32};
  return true;
}

}  // namespace hushlink::host
