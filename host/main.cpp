// SPDX-License-Identifier: GPL-2.0-or-later
// hushlink-host: loads a FireWire plugin module and drives it the way the
// emulator does, so the plugin can be run and checked without the emulator.
// This file only reads the command line and hands it to the command named.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "host/check/check_runner.h"
#include "host/commands/command.h"
#include "host/commands/command_line.h"
#include "host/commands/help.h"
#include "host/report.h"
#include "host/system/platform.h"

namespace hushlink::host {
namespace {

// findCommand walks this array and takes the first name that matches, and the help pages are
// handed the array whole.
constexpr const Command* kCommands[] = {
    &kInfoCommand,    &kRunCommand,   &kCheckCommand,     &kReplayCommand,
    &kSummaryCommand, &kAboutCommand, &kConfigureCommand,
};

const Command* findCommand(const std::string& name) {
  for (const Command* command : kCommands) {
    if (name == command->name) return command;
  }
  return nullptr;
}

// No operand lists the commands, one shows that command's help, and more is a usage error naming
// the second: "help run x" reports unexpected operand 'x'.
int help(const std::vector<std::string>& arguments) {
  if (arguments.size() > 1) return usageError("unexpected operand '" + arguments[1] + "'");
  if (arguments.empty()) {
    printHelp(kCommands, HelpDepth::CommandList);
    return kExitSuccess;
  }
  const Command* command = findCommand(arguments[0]);
  if (command == nullptr) return usageError("unknown command '" + arguments[0] + "'");
  printCommandHelp(*command);
  return kExitSuccess;
}

int dispatch(const std::vector<std::string>& arguments, const Command*& command) {
  // A process started with the check child variable set goes straight to runAsCheckChild with all
  // its arguments, before any command word is looked at.
  if (const auto token = environmentVariable(kCheckChildVariable)) {
    return runAsCheckChild(arguments, *token);
  }
  if (arguments.empty()) return usageError("no command given");
  const std::string& name = arguments[0];
  const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
  // These words count only in first place; after a command name, "--help" goes to parseCommandLine
  // instead.
  if (name == "--help" || name == "-h") return help({});
  if (name == "--help-all") {
    if (!rest.empty()) return usageError("unexpected operand '" + rest[0] + "'");
    printHelp(kCommands, HelpDepth::EveryCommand);
    return kExitSuccess;
  }
  if (name == "help") return help(rest);
  if (name == "--version") {
    printVersion();
    return kExitSuccess;
  }
  // `command` is set only here, so main can pick this command's trouble status for anything that
  // fails from now on.
  command = findCommand(name);
  if (command == nullptr) return usageError("unknown command '" + name + "'");
  Invocation invocation;
  std::string error;
  switch (parseCommandLine(*command, rest, invocation, error)) {
    case Parsed::Help:
      printCommandHelp(*command);
      return kExitSuccess;
    case Parsed::Error:
      return usageError(error, command->name);
    case Parsed::Run:
      break;
  }
  return command->run(invocation);
}

}  // namespace
}  // namespace hushlink::host

int main(int argc, char** argv) {
  using namespace hushlink::host;
  const Command* command = nullptr;
  // Read when called, not when made, so an exception after findCommand yields the command's
  // troubleStatus and one before it kExitFailure.
  const auto trouble = [&] { return command != nullptr ? command->troubleStatus : kExitFailure; };
  int status;
  try {
    status = dispatch(commandLineArguments(argc, argv), command);
  } catch (const std::bad_alloc&) {
    // Said without asking for memory, which may still be short.
    std::fflush(stdout);
    // Standard output was flushed just before, so what it already holds comes out ahead of this
    // line.
    std::fputs("hushlink-host: out of memory\n", stderr);
    status = trouble();
  } catch (const std::exception& error) {
    status = fail(error.what(), trouble());
  }
  // Even a success becomes the trouble status when standard output cannot be flushed or closed.
  return finishOutput(status, trouble());
}
