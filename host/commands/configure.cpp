// SPDX-License-Identifier: GPL-2.0-or-later
// hushlink-host configure: the plugin's Configure, as the emulator's menu
// calls it, in the current directory.
#include "host/commands/menu_item.h"
#include "plugin/hushlink.h"

namespace hushlink::host {
namespace {

int configure(const Invocation& invocation) {
  return callMenuItem(invocation, &EntryPoints::FWconfigure, "FWconfigure");
}

}  // namespace

const Command kConfigureCommand = menuItemCommand(
    "configure", "Show the plugin's Configure notice and save its setting.",
    "Calls FWconfigure once, in the current directory: the plugin shows its notice, then reads "
    "and rewrites " HUSHLINK_SETTINGS_PATH ".",
    configure);

}  // namespace hushlink::host
