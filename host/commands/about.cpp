// SPDX-License-Identifier: GPL-2.0-or-later
// hushlink-host about: the plugin's About box, as the emulator's menu shows it.
#include "host/commands/menu_item.h"
#include "plugin/hushlink.h"

namespace hushlink::host {
namespace {

int about(const Invocation& invocation) {
  return callMenuItem(invocation, &EntryPoints::FWabout, "FWabout");
}

}  // namespace

const Command kAboutCommand =
    menuItemCommand("about", "Show the plugin's About box.",
                    "Calls FWabout once. On a desktop the box appears and the command returns when "
                    "it is closed; without one, the "
                    "plugin's own \"" HUSHLINK_MESSAGE_CAPTION ":\" line shows on standard error.",
                    about);

}  // namespace hushlink::host
