// SPDX-License-Identifier: GPL-2.0-or-later
// hushlink-host's help and version, on standard output. The general help is
// also the source of the manual page (help2man reads it).
#pragma once

#include <span>

#include "host/commands/command.h"

namespace hushlink::host {

// The general help lists each command in one line; the whole help, as the
// manual page has it, adds every command's details.
enum class HelpDepth { CommandList, EveryCommand };
void printHelp(std::span<const Command* const> commands, HelpDepth depth);
void printCommandHelp(const Command& command);
void printVersion();

}  // namespace hushlink::host
