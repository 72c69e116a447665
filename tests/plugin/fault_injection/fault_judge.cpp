// SPDX-License-Identifier: GPL-2.0-or-later
// The judge of what a run left, whichever calls failed in it:
//
//   the process    lives: no signal, no hang
//   registers      read back as written (as 0 after an FWinit whose store
//                  could not be had, the one failure FWinit reports)
//   settings file  holds its old line or its new one, whole, with the same
//                  permissions, owner, names and attributes; a save that
//                  did not happen left it untouched and said so in the log
//   log            holds no NUL byte and only lines the plugin wrote, in
//                  order; a line is missing only where its own write
//                  failed (one cut short is taken back), cut short on a
//                  line of its own only where its take-back failed too,
//                  and the log is empty only where the failure came before
//                  it was begun
//   messages       each shown once (lost only where its own output failed)
//   afterwards     nothing left open or locked after FWshutdown and unload;
//                  at most one file left beside the settings file; later
//                  calls work: FWinit again on a fresh log, a register
//                  written and read back, FWconfigure saving and showing its
//                  notice, FWshutdown twice
//
// An interrupted call and a short transfer are the caller's to finish:
// after one, everything is exactly as after the unfaulted run.
//
// A failure in a pair is judged by the same rules (a log line's piece may
// stay only where both its write and its take-back failed).
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "host/report.h"
#include "plugin/register_store.h"
#include "tests/plugin/fault_injection/fault_scenarios.h"
#include "tests/support/test_support.h"

namespace hushlink::testing::sweep {

namespace fs = std::filesystem;
using host::visible;

std::string accessLine(const char* text, std::uint32_t address, std::uint32_t value) {
  char line[64];
  std::snprintf(line, sizeof line, "%s0x%x: 0x%x", text, address, value);
  return line;
}

std::string joined(const Lines& lines, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to; ++i) text += lines[i] + kLineEnd;
  return text;
}

bool startsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::string firstDifference(const std::string& log, const Lines& expected) {
  const std::string wanted = joined(expected, 0, expected.size());
  std::size_t at = 0;
  while (at < log.size() && at < wanted.size() && log[at] == wanted[at]) ++at;
  const std::size_t lineStart = log.rfind('\n', at == 0 ? 0 : at - 1);
  const std::size_t from = lineStart == std::string::npos || at == 0 ? 0 : lineStart + 1;
  return "from byte " + std::to_string(at) + " the log holds " + visible(log.substr(from, 90)) +
         " where " + visible(wanted.substr(from, 90)) + " was written";
}

std::string listed(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i > 0 ? ", " : "") + visible(texts[i]);
  return out + "]";
}

std::string listed(const std::vector<std::uint32_t>& values) {
  std::ostringstream out;
  out << std::hex << "[";
  for (std::size_t i = 0; i < values.size(); ++i) out << (i > 0 ? " " : "") << values[i];
  out << "]";
  return out.str();
}

std::string laterLog() {
  return lines({"Hushlink plugin version 0,6", "Initializing Hushlink",
                accessLine("FW write mem ", kLaterAddress, kLaterValue),
                accessLine("FW read mem ", kLaterAddress, kLaterValue)});
}

namespace {

// The About text as stored, each byte beyond ASCII shown as "?".
constexpr const char* kAboutUnconverted = "Hushlink????????????????";
constexpr const char* kSaveFailed = "Failed to open inis//Hushlink.ini";

std::vector<std::uint32_t> expectedReads(Steps steps, bool storeHeld) {
  std::vector<std::uint32_t> reads;
  if (steps == Steps::Session) {
    for (int i = 0; i < writesInSession(); ++i) reads.push_back(storeHeld ? valueOf(i) : 0);
    reads.push_back(kFixedReadValue);
  }
  if (steps == Steps::InitAlone) reads.push_back(storeHeld ? kInitAloneValue : 0);
  return reads;
}

// The logs a run may leave, before any line is lost: `saved` whether its
// save happened (`unsure`: a save that happened may have said it failed),
// `silent` whether the failure may have kept the log from ever being begun
// (or logging from being switched on).
std::vector<Lines> expectedLogs(Steps steps, const Seen& seen, bool saved, bool unsure,
                                bool silent) {
  const Lines start = {"Hushlink plugin version 0,6", "Initializing Hushlink"};
  std::vector<Lines> logs;
  if (silent) logs.push_back({});
  switch (steps) {
    case Steps::Session: {
      Lines lines = start;
      lines.push_back("Opening Hushlink.");
      const std::vector<std::uint32_t> reads = expectedReads(steps, seen.init == 0);
      for (int i = 0; i < writesInSession(); ++i) {
        lines.push_back(accessLine("FW write mem ", addressOf(i), valueOf(i)));
        lines.push_back(accessLine("FW read mem ", addressOf(i), reads[i]));
      }
      lines.push_back(accessLine("FW read mem ", kFixedReadAddress, kFixedReadValue));
      lines.push_back("Closing Hushlink.");
      logs.push_back(lines);
      break;
    }
    case Steps::Configure: {
      // A save that did not happen says so; a load that could not read the
      // file says so too, and then no save is tried.
      std::vector<Lines> ends =
          saved ? std::vector<Lines>{{}}
                : std::vector<Lines>{{kSaveFailed, ""}, {kSaveFailed, kSaveFailed, ""}};
      if (saved && unsure) ends.push_back({kSaveFailed, ""});
      for (const Lines& begun :
           silent ? std::vector<Lines>{start, {}} : std::vector<Lines>{start}) {
        for (const Lines& end : ends) {
          Lines lines = begun;
          lines.insert(lines.end(), end.begin(), end.end());
          logs.push_back(lines);
        }
      }
      break;
    }
    case Steps::InitAlone:  // logging stays off
    case Steps::About:      // the log is never opened
      logs.push_back({});
      break;
  }
  return logs;
}

// What a write that failed was handed: one line or more (a line and the
// empty one after it). It may be missing and, where `mayBeCut`, stand cut
// short, the piece on a line of its own or ending the file.
struct LostLine {
  std::string written;  // the bytes its write was handed, line ends and all
  bool mayBeCut = false;
};

// Whether the log from byte `at` holds exactly the expected lines from `j`
// on, but for the lost writes (each used once at most).
bool matchFrom(const std::string& log, std::size_t at, const Lines& expected, std::size_t j,
               const std::vector<LostLine>& lost, std::vector<bool>& used) {
  if (j == expected.size()) return at == log.size();
  const std::string line = expected[j] + kLineEnd;
  if (log.compare(at, line.size(), line) == 0 &&
      matchFrom(log, at + line.size(), expected, j + 1, lost, used)) {
    return true;
  }
  for (std::size_t i = 0; i < lost.size(); ++i) {
    if (used[i]) continue;
    // The expected lines the lost write held, from j on.
    std::string held;
    std::size_t after = j;
    while (after < expected.size() && held.size() < lost[i].written.size()) {
      held += expected[after++] + kLineEnd;
    }
    if (held != lost[i].written) continue;
    used[i] = true;
    bool matched = matchFrom(log, at, expected, after, lost, used);
    for (std::size_t piece = 1; !matched && lost[i].mayBeCut && piece < held.size(); ++piece) {
      if (at + piece > log.size() || log.compare(at, piece, held, 0, piece) != 0) break;
      if (at + piece == log.size()) {
        matched = after == expected.size();
      } else if (log.compare(at + piece, kLineEnd.size(), kLineEnd) == 0) {
        matched = matchFrom(log, at + piece + kLineEnd.size(), expected, after, lost, used);
      }
    }
    used[i] = false;
    if (matched) return true;
  }
  return false;
}

// Whether the log holds exactly `expected`, but for the lines whose own
// writes failed.
bool matchLog(const std::string& log, const Lines& expected, const std::vector<LostLine>& lost) {
  std::vector<bool> used(lost.size(), false);
  return matchFrom(log, 0, expected, 0, lost, used);
}

// The alert that FWinit failed shows only while the log file is open,
// whether logging is on or off.
std::vector<std::string> expectedShown(const Scenario& s, const Seen& seen) {
  std::vector<std::string> texts;
  if (seen.init != 0 && s.logsFolder) texts.push_back(kAllocationAlert);
  if (s.steps == Steps::Configure) texts.push_back(kConfigureNotice);
  if (s.steps == Steps::About) texts.push_back(kAboutText);
  return texts;
}

std::vector<std::string> namesBeside(const std::string& file) {
  std::vector<std::string> names = folderEntries(fs::path(file).parent_path());
  names.erase(std::remove(names.begin(), names.end(), fs::path(file).filename().string()),
              names.end());
  return names;
}

// Whether `content` is `old` with `written` written over it from its start,
// whole or in part, cut to length or not.
bool overwritten(const std::string& content, const std::string& old, const std::string& written) {
  if (content.size() > std::max(old.size(), written.size())) return false;
  for (std::size_t i = 0; i < content.size(); ++i) {
    const bool fromOld = i < old.size() && content[i] == old[i];
    const bool fromWritten = i < written.size() && content[i] == written[i];
    if (!fromOld && !fromWritten) return false;
  }
  return true;
}

// The names and links a scenario's file must keep.
void checkNames(const Scenario& s, Problems& problems) {
  if (s.secondName != nullptr) {
    problems.expect(fileIdentity(s.secondName) == fileIdentity(s.file) &&
                        readFile(s.secondName) == readFile(s.file),
                    std::string(s.secondName) + " no longer names the settings file");
  }
  if (s.link != nullptr) {
    problems.expect(
        fs::is_symlink("inis/Hushlink.ini") && fs::read_symlink("inis/Hushlink.ini") == s.link,
        std::string("inis/Hushlink.ini is no longer a link to ") + s.link);
  }
}

// A call that failed, as the run made it.
struct Failed {
  const Call* call;
  Fault fault;
};
using Failures = std::vector<Failed>;

// A failure that did something: an interruption or a short transfer is
// the caller's to finish.
bool told(const Failed& f) {
  return f.fault.mode == Mode::Error || f.fault.mode == Mode::ShortThenFull;
}

bool failedAs(const Failures& failures, Role role) {
  return std::any_of(failures.begin(), failures.end(),
                     [&](const Failed& f) { return f.call->role == role && told(f); });
}

// The calls that failed, as this run made them; the first is the
// unfaulted run's call of that number.
Failures failedCalls(const Plan& plan, const Reference* reference, const Outcome& outcome,
                     Problems& problems) {
  Failures failures;
  for (const Fault& fault : {Fault{plan.k, plan.mode}, plan.second}) {
    if (fault.k <= 0) continue;
    if (fault.k > static_cast<long>(outcome.calls.size())) {
      problems.expect(false, "call " + std::to_string(fault.k) +
                                 " never came: the calls differ from run to run");
      continue;
    }
    const Call& call = outcome.calls[fault.k - 1];
    problems.expect(failures.size() > 0 || reference == nullptr ||
                        call.name == reference->outcome.calls[fault.k - 1].name,
                    "call " + std::to_string(fault.k) + " was " + call.detail +
                        ": the calls differ from run to run");
    failures.push_back({&call, fault});
  }
  return failures;
}

// After failures that were the caller's to finish, everything is as in the
// unfaulted run.
void expectAsUnfaulted(const Seen& seen, const Seen& unfaulted, Problems& problems) {
  problems.expect(seen.init == unfaulted.init && seen.reads == unfaulted.reads,
                  "FWinit or the registers are not as in the unfaulted run");
  problems.expect(seen.log == unfaulted.log,
                  "the log is not as in the unfaulted run: " + visible(seen.log.substr(0, 200)));
  problems.expect(
      seen.shown == unfaulted.shown && seen.stray == unfaulted.stray,
      "the messages are not as in the unfaulted run: " + listed(seen.shown) + visible(seen.stray));
  problems.expect(seen.settings == unfaulted.settings,
                  "the settings file is not as in the unfaulted run: " + visible(seen.settings));
}

// Registers: FWinit fails only for want of its store.
void judgeRegisters(const Scenario& s, const Seen& seen, const Failures& failures,
                    Problems& problems) {
  const bool storeLost = std::any_of(failures.begin(), failures.end(), [&](const Failed& f) {
    return f.call->role == Role::Allocation && f.call->size == kStoreSize && told(f);
  });
  if (s.steps != Steps::About) {
    problems.expect(seen.init == (storeLost ? -1 : 0),
                    "FWinit returned " + std::to_string(seen.init));
  }
  const std::vector<std::uint32_t> reads = expectedReads(s.steps, seen.init == 0);
  problems.expect(seen.reads == reads,
                  "the registers read " + listed(seen.reads) + ", not " + listed(reads));
}

// The settings file: old or new, whole, and what it carries kept. A
// rewrite in place (a file with a second name) that failed twice is the
// exception: one whose old content could not be read first, and so cannot
// be put back, or whose putting back failed as well, may leave the new
// content written over the old, whole or in part; and one whose new
// content is there but could not be synced says the save failed. The
// README lists it among what the plugin cannot promise.
void judgeSettingsFile(const Scenario& s, const Seen& seen, const std::string& identity,
                       const std::string& metadata, bool twiceInPlace, Problems& problems) {
  problems.expect(
      seen.settings == s.before || seen.settings == s.after ||
          (twiceInPlace && overwritten(seen.settings, s.before, s.after)),
      "the settings file holds neither its old line nor the new one: " + visible(seen.settings));
  if (s.before != "<missing>") {
    const std::string carried = fileMetadata(s.file);
    problems.expect(carried == metadata,
                    "the settings file carries " + carried + ", not " + metadata);
    if (seen.settings == s.before) {
      problems.expect(fileIdentity(s.file) == identity, "a save that failed replaced the file");
    }
  }
  checkNames(s, problems);
  const std::vector<std::string> beside = namesBeside(s.file);
  problems.expect(
      beside.empty() ||
          beside == std::vector<std::string>{fs::path(s.file).filename().string() + ".new"},
      "beside the settings file: " + listed(beside));
}

// The number of the log's first write; LONG_MAX when there is none.
long firstLogWriteOf(const std::vector<Call>& calls) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].role == Role::LogWrite) return static_cast<long>(i) + 1;
  }
  return LONG_MAX;
}

// A line whose write failed may be missing: one cut short is taken back.
// Only where its take-back failed as well may its piece stay: the other
// failure of a pair came after the write and before the log's next one
// (the take-back's own calls), or before the log's first write, while the
// log was set up (on Windows the take-back needs the appenders' turn,
// which such a failure can leave the session without).
std::vector<LostLine> lostLines(const Failures& failures, const std::vector<Call>& calls,
                                long firstLogWrite) {
  std::vector<LostLine> lost;
  for (const Failed& f : failures) {
    if (f.call->role != Role::LogWrite || !told(f)) continue;
    LostLine line{f.call->written, false};
    for (const Failed& other : failures) {
      if (f.fault.mode != Mode::ShortThenFull || &other == &f) continue;
      if (other.fault.k < f.fault.k) {
        line.mayBeCut = line.mayBeCut || other.fault.k < firstLogWrite;
        continue;
      }
      bool beforeTheNextWrite = true;
      for (long k = f.fault.k + 1; k < other.fault.k; ++k) {
        if (calls[k - 1].role == Role::LogWrite) beforeTheNextWrite = false;
      }
      line.mayBeCut = line.mayBeCut || beforeTheNextWrite;
    }
    lost.push_back(line);
  }
  return lost;
}

void judgeLog(const Scenario& s, const Outcome& outcome, const Failures& failures, bool saved,
              bool twiceInPlace, Problems& problems) {
  const Seen& seen = outcome.seen;
  problems.expect(seen.log.find('\0') == std::string::npos, "the log holds a NUL byte");
  // A failure before the log's first write may have kept it from being
  // begun.
  const long firstLogWrite = firstLogWriteOf(outcome.calls);
  const bool silent = std::any_of(failures.begin(), failures.end(), [&](const Failed& f) {
    return f.fault.mode == Mode::Error && f.fault.k < firstLogWrite;
  });
  const std::vector<LostLine> lost = lostLines(failures, outcome.calls, firstLogWrite);
  const std::vector<Lines> logs = expectedLogs(s.steps, seen, saved, twiceInPlace, silent);
  const bool logMatches = std::any_of(logs.begin(), logs.end(), [&](const Lines& expected) {
    return matchLog(seen.log, expected, lost);
  });
  problems.expect(logMatches, "the log is not what the plugin wrote: " +
                                  firstDifference(seen.log, logs.back()));
}

// Messages: each shown once.
void judgeMessages(const Scenario& s, const Seen& seen, const Failures& failures,
                   Problems& problems) {
  // Without the converter, or the memory to convert, the text shows as it
  // is stored.
  const std::vector<std::string> shown = expectedShown(s, seen);
  std::vector<std::string> unconverted = shown;
  std::replace(unconverted.begin(), unconverted.end(), std::string(kAboutText),
               std::string(kAboutUnconverted));
  const bool mayBeUnconverted =
      failedAs(failures, Role::Conversion) || failedAs(failures, Role::Allocation);
  // A message whose own output failed may be lost.
  std::vector<std::vector<std::string>> mayShow = {shown};
  if (mayBeUnconverted) mayShow.push_back(unconverted);
  for (const Failed& f : failures) {
    if (f.call->role != Role::Message || !told(f)) continue;
    for (std::size_t v = 0, count = mayShow.size(); v < count; ++v) {
      std::vector<std::string> without = mayShow[v];
      const auto lost = std::find_if(without.begin(), without.end(), [&](const std::string& text) {
        return f.call->written.find(text) != std::string::npos;
      });
      if (lost == without.end()) continue;
      without.erase(lost);
      mayShow.push_back(without);
    }
  }
  const auto cutMessage = [&](const std::string& stray) {
    return std::any_of(failures.begin(), failures.end(), [&](const Failed& f) {
      return f.call->role == Role::Message && f.fault.mode == Mode::ShortThenFull &&
             stray.size() < f.call->written.size() && startsWith(f.call->written, stray);
    });
  };
  problems.expect(std::find(mayShow.begin(), mayShow.end(), seen.shown) != mayShow.end(),
                  "shown " + listed(seen.shown) + ", not " + listed(shown));
  problems.expect(seen.stray.empty() || cutMessage(seen.stray),
                  "beside the messages: " + visible(seen.stray));
}

}  // namespace

// What the run left, judged by the rules at the top of this file.
void judge(const Scenario& s, const Plan& plan, const Reference* reference,
           const std::string& identity, const std::string& metadata, const Outcome& outcome,
           Problems& problems) {
  const Seen& seen = outcome.seen;
  problems.expect(faults::turnIsFree(s.file),
                  "another saver cannot have its turn: a lock is still held");
  const Failures failures = failedCalls(plan, reference, outcome, problems);
  if (reference != nullptr && !failures.empty() &&
      std::none_of(failures.begin(), failures.end(), told)) {
    expectAsUnfaulted(seen, reference->outcome.seen, problems);
  }
  judgeRegisters(s, seen, failures, problems);
  // A rewrite in place (a file with a second name) that failed twice may
  // leave what no other save may: see judgeSettingsFile().
  const bool twiceInPlace = s.secondName != nullptr && plan.second.k > 0;
  judgeSettingsFile(s, seen, identity, metadata, twiceInPlace, problems);
  const bool saved = seen.settings == s.after && s.after != s.before;
  judgeLog(s, outcome, failures, saved, twiceInPlace, problems);
  judgeMessages(s, seen, failures, problems);
}

void judgeLater(const Scenario& s, const std::string& metadata, const Later& later,
                Problems& problems) {
  problems.expect(later.init == 0 && later.read == kLaterValue,
                  "a later FWinit returned " + std::to_string(later.init) +
                      " and a register written after it read " + std::to_string(later.read));
  const std::string expectedLog = s.logging != 0 && s.logsFolder ? laterLog() : "";
  problems.expect(later.log == expectedLog,
                  "after a later FWinit the log holds " + visible(later.log.substr(0, 300)));
  problems.expect(later.shown == std::vector<std::string>{kConfigureNotice},
                  "a later FWconfigure showed " + listed(later.shown));
  const std::string saved = lines({s.logging != 0 ? "logging = 1" : "logging = 0"});
  const std::string content = readFile(s.file);
  problems.expect(content == saved,
                  "a later FWconfigure left the settings file holding " + visible(content));
  if (s.before != "<missing>") {
    const std::string carried = fileMetadata(s.file);
    problems.expect(carried == metadata, "after a later FWconfigure the settings file carries " +
                                             carried + ", not " + metadata);
  }
  checkNames(s, problems);
  const std::vector<std::string> beside = namesBeside(s.file);
  problems.expect(beside.empty(),
                  "after a later FWconfigure, beside the settings file: " + listed(beside));
}

}  // namespace hushlink::testing::sweep
