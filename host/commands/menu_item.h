// SPDX-License-Identifier: GPL-2.0-or-later
// What the about and configure commands share: each calls one of the
// plugin's menu items once, as the emulator's menu does.
#pragma once

#include <string>

#include "host/commands/command.h"
#include "host/hosted_module.h"
#include "host/report.h"

namespace hushlink::host {

// Loads MODULE, the command's operand, and calls its entry point `name`
// once, through a pointer of that entry point's own type.
template <typename EntryPoint>
int callMenuItem(const Invocation& invocation, EntryPoint EntryPoints::*entry, const char* name) {
  const std::string& path = invocation.operands[0];
  HostedModule plugin;
  std::string error;
  if (!plugin.load(path, error)) return fail(error);
  const EntryPoint call = plugin.entryPoints().*entry;
  if (call == nullptr) return fail(path + ": missing entry point: " + name);
  call();
  return kExitSuccess;
}

// A command that takes the module as its one operand, and no option.
constexpr Command menuItemCommand(const char* name, const char* summary, const char* description,
                                  int (*run)(const Invocation&)) {
  return {name, "MODULE", {}, summary, description, nullptr, run};
}

}  // namespace hushlink::host
