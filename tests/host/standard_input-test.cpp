// SPDX-License-Identifier: GPL-2.0-or-later
// Every log of the log reader's corpus, given to summary and replay on
// standard input, reads as the file itself does: standard input is read as
// bytes (a Ctrl-Z is no end, a CR LF stays as it is, a NUL is a byte), and
// a log without a size is read as one with. The commands run here, in this
// process, as the harness's main runs them: the program itself takes the
// logs whose bytes a text-mode read would change (standard_input.cmake,
// under Wine), which shows that it hands its standard input over as this
// does.
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "host/commands/command.h"
#include "host/commands/command_line.h"
#include "host/report.h"
#include "tests/support/test_support.h"

namespace hushlink::testing {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> corpusLogs() {
  std::vector<fs::path> logs;
  for (const auto& entry :
       fs::directory_iterator(fs::path(HUSHLINK_CORPUS_DIRECTORY) / "log_reader")) {
    logs.push_back(entry.path());
  }
  std::sort(logs.begin(), logs.end());
  return logs;
}

// The command run as main runs it, in a working directory of its own, with
// what it wrote to standard output and standard error.
CommandResult runInProcess(const host::Command& command,
                           const std::vector<std::string>& arguments) {
  TempWorkingDirectory directory;
  // Replay runs the module headless, as the harness's tests run it.
  ScopedEnvironment desktop{{"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}};
  CapturedOutput out(1);
  CapturedOutput err(2);
  host::Invocation invocation;
  std::string error;
  int status;
  if (host::parseCommandLine(command, arguments, invocation, error) != host::Parsed::Run) {
    status = -1;
    ADD_FAILURE() << "the command line does not parse: " << error;
  } else {
    try {
      status = command.run(invocation);
    } catch (const std::exception& thrown) {
      status = host::fail(thrown.what(), command.troubleStatus);
    }
  }
  return {status, out.text(), err.text()};
}

std::string replaced(std::string text, const std::string& what, const std::string& by) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + by.size())) {
    text.replace(at, what.size(), by);
  }
  return text;
}

TEST(StandardInput, EveryLogReadsAsTheFileItselfDoes) {
  const auto logs = corpusLogs();
  ASSERT_FALSE(logs.empty());
  for (const fs::path& log : logs) {
    for (const host::Command* command : {&host::kSummaryCommand, &host::kReplayCommand}) {
      SCOPED_TRACE(std::string(command->name) + " " + log.filename().string());
      std::vector<std::string> arguments;
      if (command == &host::kReplayCommand) arguments.push_back(HUSHLINK_MODULE);
      arguments.push_back(log.string());
      CommandResult fromFile = runInProcess(*command, arguments);
      // Messages name the log as given: the file's path, or <stdin>.
      fromFile.out = replaced(fromFile.out, log.string(), "<stdin>");
      fromFile.err = replaced(fromFile.err, log.string(), "<stdin>");
      arguments.back() = "-";
      CommandResult fromInput;
      {
        StandardInputFrom input(log);
        fromInput = runInProcess(*command, arguments);
      }
      EXPECT_EQ(fromInput.exitCode, fromFile.exitCode);
      EXPECT_EQ(fromInput.out, fromFile.out);
      EXPECT_EQ(fromInput.err, fromFile.err);
    }
  }
}

}  // namespace
}  // namespace hushlink::testing
