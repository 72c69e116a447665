// SPDX-License-Identifier: GPL-2.0-or-later
// hushlink-host run: a session of register accesses, from a trace, against
// the module in the current directory, as the emulator would run it.
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/commands/command.h"
#include "host/formats/trace.h"
#include "host/hosted_module.h"
#include "host/report.h"
#include "host/system/input_file.h"

namespace hushlink::host {
namespace {

// The whole trace, read as bytes (standard input too, on every platform),
// then parsed.
bool readTrace(const std::string& source, std::vector<TraceStep>& steps, std::string& error) {
  // With no TRACE operand, the built-in demo is parsed, and errors in it are named "demo".
  if (source.empty()) {
    std::istringstream demo(kDemoTrace);
    return parseTrace(demo, "demo", steps, error);
  }
  // "-" is standard input and is named "<stdin>" in messages.
  const std::string name = source == "-" ? "<stdin>" : source;
  InputFile file;
  std::string failure;
  if (!file.open(source, failure)) {
    error = source + ": cannot open trace: " + failure;
    return false;
  }
  std::string text;
  // Reads in 64 KiB blocks. A read of zero bytes ends the loop, at end of file or on error.
  char block[1 << 16];
  while (const std::size_t got = file.read(block, sizeof block, failure)) text.append(block, got);
  // A non-empty failure tells a read error apart from the end of the file.
  if (!failure.empty()) {
    error = name + ": read error: " + failure;
    return false;
  }
  // The whole trace is parsed at once, so a bad line is found before the module is loaded.
  std::istringstream trace(std::move(text));
  return parseTrace(trace, name, steps, error);
}

// The callback takes no context, so the count lives in a global.
int interruptsRaised = 0;
void HUSHLINK_CALL countInterrupt(void) { ++interruptsRaised; }

int run(const Invocation& invocation) {
  const std::string& path = invocation.operands[0];
  std::vector<TraceStep> steps;
  std::string error;
  // TRACE is optional. Without it, an empty source selects the demo.
  if (!readTrace(invocation.operands.size() > 1 ? invocation.operands[1] : std::string(), steps,
                 error)) {
    return fail(error);
  }

  HostedModule plugin;
  SessionEntryPoints fw;
  if (!loadForSession(path, plugin, fw, error)) return fail(error);

  const std::int32_t initResult = fw.init();
  std::printf("FWinit -> %d\n", initResult);
  // The module is shut down even after a failed FWinit, and nothing after it runs.
  if (initResult != 0) {
    fw.shutdown();
    return fail("FWinit failed with " + std::to_string(initResult));
  }
  // FWirqCallback is optional. Interrupts are counted only when the module exports it.
  if (const FWirqCallbackFn irqCallback = plugin.entryPoints().FWirqCallback) {
    irqCallback(countInterrupt);
  }
  // FWopen's result is printed but does not stop the session.
  std::printf("FWopen -> %d\n", fw.open(nullptr));
  for (const TraceStep& step : steps) {
    switch (step.kind) {
      case TraceStep::Kind::Comment:
        std::printf("# %s\n", step.comment.c_str());
        break;
      case TraceStep::Kind::Read:
        // The read happens inside the print, so each result is shown as it happens.
        std::printf("read  %s -> %s\n", hex(step.address, 8).c_str(),
                    hex(fw.read32(step.address), 8).c_str());
        break;
      case TraceStep::Kind::Write:
        // The write goes first and is printed afterwards.
        fw.write32(step.address, step.value);
        std::printf("write %s <- %s\n", hex(step.address, 8).c_str(), hex(step.value, 8).c_str());
        break;
    }
  }
  fw.close();
  fw.shutdown();
  // The count covers every interrupt raised from FWopen through FWshutdown.
  std::printf("FWclose, FWshutdown; interrupts raised: %d\n", interruptsRaised);
  return kExitSuccess;
}

// This table and the next are only shown in the help.
constexpr HelpEntry kTraceLines[] = {
    {"r ADDRESS", "read the register at ADDRESS"},
    {"w ADDRESS VALUE", "write VALUE to the register at ADDRESS"},
    {"# TEXT", "a comment, shown as the session runs; it may also end an access line"},
};

// The help prints this paragraph after the trace-line list.
constexpr HelpSection kTraceFormat = {
    "Trace lines", kTraceLines,
    "Numbers are hex with 0x or decimal, at most 32 bits. Blank lines are passed over."};

}  // namespace

// MODULE is required and TRACE optional.
const Command kRunCommand = {
    "run",
    "MODULE [TRACE]",
    {},
    "Run a session of register accesses in this folder.",
    "Calls FWinit, FWopen, one register access per trace line, FWclose and FWshutdown in the "
    "current directory, printing each read's result. Without TRACE, run a short demo session; "
    "TRACE may be - for standard input. The whole trace "
    "is checked before the module is loaded, and a bad line is named with its number.",
    &kTraceFormat,
    run};

}  // namespace hushlink::host
