// SPDX-License-Identifier: GPL-2.0-or-later
// hushlink-host replay: a plugin's log replayed against a fresh module, every
// read compared with the value logged.
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string>

#include "host/commands/command.h"
#include "host/formats/plugin_log.h"
#include "host/hosted_module.h"
#include "host/report.h"
#include "host/system/platform.h"
#include "host/system/scratch_directory.h"
#include "plugin/hushlink.h"

namespace hushlink::host {
namespace {

// The counters are 64 bits wide, so a very long log cannot wrap them.
struct Counts {
  std::uint64_t reads = 0;
  std::uint64_t writes = 0;
  std::string text() const {
    char line[96];
    // 96 bytes hold three 20-digit numbers plus the 27 characters of text and the terminator.
    std::snprintf(line, sizeof line, "%" PRIu64 " accesses (%" PRIu64 " reads, %" PRIu64 " writes)",
                  reads + writes, reads, writes);
    return line;
  }
};

// Trouble exits with kExitTrouble, so it stays distinct from status 1, which replay uses for a
// mismatch.
int trouble(const std::string& message) { return fail(message, kExitTrouble); }

int replay(const Invocation& invocation) {
  PluginLog log;
  std::string error;
  // The log is the second operand and the module the first. The log is opened first, so an
  // unreadable log is reported before any module is loaded.
  if (!log.open(invocation.operands[1], error)) return trouble(error);
  HostedModule plugin;
  SessionEntryPoints fw;
  if (!loadForSession(invocation.operands[0], plugin, fw, error)) return trouble(error);
  // Done before the first entry point runs.
  dismissMessageBoxes();
  // Logging off in a folder of its own: neither the user's settings nor the
  // log being replayed are touched.
  ScratchDirectory scratch("replay");
  // The settings file is written before the module is entered and initialised, so the module finds
  // logging off in the folder it runs in.
  std::ofstream(scratch.path() / HUSHLINK_SETTINGS_FOLDER / HUSHLINK_SETTINGS_FILE_NAME)
      << HUSHLINK_LOGGING_KEY " = 0\n";
  scratch.enter();
  // This first FWinit gives the session's shutdown calls something to shut down, even for a log
  // without a session-start line.
  if (fw.init() != 0) return trouble("FWinit failed");

  // A log of unknown size, such as standard input or a pipe, is passed to Progress as size 0.
  Progress progress("replaying", log.name(), log.size().value_or(0));
  log.showProgress(progress);
  Counts counts;
  LogRecord record;
  // next returns false both at the end of the log and at a garbled or cut line. The two cases are
  // told apart after the loop.
  while (log.next(record)) {
    switch (record.kind) {
      case LogRecord::Kind::SessionStart:
        // Each session of the log, the first too, starts on a fresh store:
        // logs joined together hold several, and one may begin mid-session.
        fw.shutdown();
        // The module is shut down and initialised again, so registers written in earlier sessions
        // cannot leak into this one.
        if (fw.init() != 0) return trouble("FWinit failed");
        break;
      case LogRecord::Kind::Write:
        fw.write32(record.address, record.value);
        ++counts.writes;
        break;
      case LogRecord::Kind::Read:
        // The value is read once and kept for both the comparison and the message.
        if (const std::uint32_t value = fw.read32(record.address); value != record.value) {
          // Progress is finished before printing, so the progress line on standard error does not
          // mix with the report.
          progress.finish();
          fw.shutdown();
          // The mismatching read itself is not counted.
          std::printf("replayed %s before the mismatch\n", counts.text().c_str());
          std::fflush(stdout);
          // This names the first mismatch as LOG:LINE, for example "trace.log:42: ...: logged 0x1,
          // the module read 0x2". It exits with fail's default status, 1.
          return fail(log.name() + ":" + std::to_string(record.line) + ": " +
                      std::string(accessLineStart(record.kind)) + hex(record.address) +
                      ": logged " + hex(record.value) + ", the module read " + hex(value));
        }
        ++counts.reads;
        break;
    }
  }
  progress.finish();
  // At the end of the log the module is closed and then shut down. At a mismatch it is only shut
  // down.
  fw.close();
  fw.shutdown();
  // Checked only after the module is shut down. A garbled or cut line ends the loop like the end
  // of the log, and only this check turns it into trouble.
  if (!log.error().empty()) return trouble(log.error());
  std::printf("replayed %s from %s: every read matched\n", counts.text().c_str(),
              forConsole(log.name()).c_str());
  return kExitSuccess;
}

}  // namespace

const Command kReplayCommand = {
    "replay",
    "MODULE LOG",
    {},
    "Replay a plugin's log against a fresh module.",
    "Every read must give the value logged. The module runs in a temporary folder with logging "
    "off, so the log being replayed is left "
    "alone. The log's \"" HUSHLINK_READ_LINE_PREFIX "\" and \"" HUSHLINK_WRITE_LINE_PREFIX
    "\" lines are replayed, with LF, CR LF or doubled CR line ends and an optional UTF-8 "
    "byte-order mark. A line whose end was lost (its text runs into NULs, as a power cut leaves "
    "a log, or the log ends before its line end) is read only where nothing of it can be "
    "missing, and is cut short otherwise; "
    "other lines are passed over, and each \"" HUSHLINK_SESSION_START_LINE
    "\" starts a fresh store. LOG may be - for standard input, or a pipe: each line is replayed "
    "as it arrives, so a log being written can be followed (tail -f LOG | hushlink-host replay "
    "MODULE -). It is an error when the log holds no plugin line at all, when an access line is "
    "garbled (\"LOG:N: not a register access line\"), and when an access or "
    "\"" HUSHLINK_SESSION_START_LINE
    "\" line stops partway, its rest never written (\"LOG:N: line is cut short\"): neither is "
    "evidence, and nothing is replayed past it. Prints the accesses replayed, or names the line "
    "of the first mismatch. On a terminal, a long log shows its progress on standard error. Exit "
    "status: 0 when every read matched, 1 at a mismatch, 2 for trouble (a log or module that "
    "cannot be read, a garbled or cut line).",
    nullptr,
    replay,
    kExitTrouble};

}  // namespace hushlink::host
