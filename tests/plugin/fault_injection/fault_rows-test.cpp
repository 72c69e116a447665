// SPDX-License-Identifier: GPL-2.0-or-later
// Failures easy to mishandle, each a row: the calls of a scenario to fail,
// how, and what each such run must show beyond the sweep's rules, which
// would let the mishandling pass.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/report.h"
#include "plugin/register_store.h"
#include "tests/plugin/fault_injection/fault_scenarios.h"
#include "tests/support/test_support.h"

namespace hushlink::testing::sweep {
namespace {

using host::visible;

// What each run of a row must show beyond the sweep's rules; empty when it
// does.
using RowShows =
    std::function<std::string(const Outcome& run, const Outcome& unfaulted, const Call& failed)>;

struct Row {
  const char* name;
  friend void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }
  const char* scenario;
  // The calls to fail, each in a run of its own: those of the unfaulted run
  // that this matches.
  std::function<bool(const Call&)> calls;
  Mode mode;
  RowShows shows;
  const char* notOnWindows = nullptr;
  // Pairs: after each run, a second run for each call among those that the
  // first failure's cleanup makes that this lets through, failed as well.
  Seconds then = nullptr;
};

// The lines of a log, each without its line end.
Lines logLines(const std::string& log) {
  Lines result;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (endsWith(line, "\r")) line.pop_back();
    result.push_back(line);
  }
  return result;
}

// The store's own allocation, the one failure FWinit reports.
bool storeAllocation(const Call& c) {
  return c.entryPoint == "FWinit" && c.role == Role::Allocation && c.size == kStoreSize;
}

bool holdsLine(const std::string& log, const std::string& line) {
  const Lines all = logLines(log);
  return std::find(all.begin(), all.end(), line) != all.end();
}

// The log's write of the session's first access line.
bool writesTheFirstAccessLine(const Call& c) {
  return c.role == Role::LogWrite && startsWith(c.written, "FW write mem 0x100:");
}

// The line a log write was handed, without its line end.
std::string lineWritten(const Call& write) {
  return write.written.substr(0, write.written.size() - kLineEnd.size());
}

// The check of a run in which FWinit failed and showed exactly `texts`.
RowShows initFailedShowing(std::vector<std::string> texts) {
  return [texts](const Outcome& run, const Outcome&, const Call&) -> std::string {
    return run.seen.init == -1 && run.seen.shown == texts
               ? ""
               : "FWinit returned " + std::to_string(run.seen.init) + ", shown " +
                     listed(run.seen.shown);
  };
}

const Row kRows[] = {
    // Without memory for its store, FWinit fails and says so while its log
    // is open; every access is still logged, reads 0 and stores nothing, and
    // the fixed register still reads 8.
    {.name = "WithoutItsStoreFWinitFailsAlertsAndLogsEveryAccess",
     .scenario = "Session",
     .calls = storeAllocation,
     .mode = Mode::Error,
     .shows = [](const Outcome& run, const Outcome&, const Call&) -> std::string {
       std::string wrong;
       if (run.seen.init != -1) wrong += "FWinit returned " + std::to_string(run.seen.init) + "\n";
       if (run.seen.shown != std::vector<std::string>{kAllocationAlert}) {
         wrong += "shown " + listed(run.seen.shown) + "\n";
       }
       std::vector<std::uint32_t> reads(writesInSession(), 0);
       reads.push_back(kFixedReadValue);
       if (run.seen.reads != reads) wrong += "the registers read " + listed(run.seen.reads) + "\n";
       for (const std::string& line :
            {accessLine("FW write mem ", addressOf(0), valueOf(0)),
             accessLine("FW read mem ", addressOf(0), 0),
             accessLine("FW read mem ", kFixedReadAddress, kFixedReadValue)}) {
         if (!holdsLine(run.seen.log, line)) wrong += "the log lacks " + visible(line) + "\n";
       }
       return wrong;
     }},
    // With logging off the log file is open all the same, and the alert shows.
    {.name = "WithoutItsStoreAndWithLoggingOffFWinitStillAlerts",
     .scenario = "InitWithoutSettingsFile",
     .calls = storeAllocation,
     .mode = Mode::Error,
     .shows = initFailedShowing({kAllocationAlert})},
    // Without a logs folder there is no log file, and no alert.
    {.name = "WithoutItsStoreOrALogsFolderFWinitFailsWithoutAlert",
     .scenario = "InitWithoutALogsFolder",
     .calls = storeAllocation,
     .mode = Mode::Error,
     .shows = initFailedShowing({})},
    // A retry that gets its memory works, on a fresh log; shutting down twice
    // after it does no harm.
    {.name = "AfterFWinitFailedForItsStoreARetrySucceeds",
     .scenario = "Session",
     .calls = storeAllocation,
     .mode = Mode::Error,
     .shows = [](const Outcome& run, const Outcome&, const Call&) -> std::string {
       return run.later.init == 0 && run.later.read == kLaterValue && run.later.log == laterLog()
                  ? ""
                  : "the retried FWinit returned " + std::to_string(run.later.init) +
                        ", the register read " + std::to_string(run.later.read) +
                        ", the log holds " + visible(run.later.log);
     }},
    // A write cut short by a full disk leaves a piece whose rest never
    // comes: the next line would run on from it, or it would stand on a line
    // of its own, a line the plugin never wrote. It is taken back.
    {.name = "ALogLineCutShortIsTakenBack",
     .scenario = "Session",
     .calls = writesTheFirstAccessLine,
     .mode = Mode::ShortThenFull,
     .shows = [](const Outcome& run, const Outcome& unfaulted, const Call& failed) -> std::string {
       const std::string text = lineWritten(failed);
       Lines expected = logLines(unfaulted.seen.log);
       const auto cut = std::find(expected.begin(), expected.end(), text);
       if (cut == expected.end()) return "the unfaulted log has no line " + visible(text);
       expected.erase(cut);
       if (run.seen.log == joined(expected, 0, expected.size())) return "";
       return "the cut line is not simply absent: " + firstDifference(run.seen.log, expected);
     }},
    // Where taking the cut line back fails too (each call the take-back
    // makes, failed in turn), its piece is ended on a line of its own, and
    // every other line stays whole: the judge's rule for the log.
    {.name = "ALogLineCutShortWhoseTakeBackFailsLeavesOnlyItsPiece",
     .scenario = "Session",
     .calls = writesTheFirstAccessLine,
     .mode = Mode::ShortThenFull,
     .shows = [](const Outcome& run, const Outcome&, const Call& failed) -> std::string {
       const std::string text = lineWritten(failed);
       return holdsLine(run.seen.log, text) ? "the cut line is whole in the log" : "";
     },
     .then = [](const Call&, const Call&) { return true; }},
    // An interrupted open of the log is the caller's to retry; taken for a
    // failure, it would cost the session its whole log.
    {.name = "AnInterruptedLogOpenIsRetried",
     .scenario = "Session",
     .calls =
         [](const Call& c) {
           return c.name == "open" && c.detail.find("logs/Hushlink.log") != std::string::npos;
         },
     .mode = Mode::Interrupted,
     .shows = [](const Outcome& run, const Outcome& unfaulted, const Call&) -> std::string {
       return !run.seen.log.empty() && run.seen.log == unfaulted.seen.log ? "" : "the log was lost";
     },
     .notOnWindows = "Windows calls are not interrupted by signals"},
    // A host that ignores SIGCHLD, or reaps its children itself, takes the
    // dialog program's status before the plugin can: the box was shown all
    // the same, so the message must not follow on standard error too.
    {.name = "AHostThatReapsItsChildrenSeesTheMessageOnce",
     .scenario = "AboutThroughADialogProgram",
     .calls = [](const Call& c) { return c.name == "waitpid"; },
     .mode = Mode::Error,
     .shows = [](const Outcome& run, const Outcome&, const Call&) -> std::string {
       return run.seen.shown == std::vector<std::string>{kAboutText} && run.seen.stray.empty()
                  ? ""
                  : "shown " + listed(run.seen.shown);
     },
     .notOnWindows = "Windows shows its own message box, with no program to wait for"},
    // Without memory for the log's wide name (on Windows), FWinit goes on
    // without its log: only the store's allocation fails FWinit, and no
    // failure may leave the log file held open for good.
    {.name = "FWinitWithoutMemoryForANameSucceeds",
     .scenario = "Session",
     .calls =
         [](const Call& c) {
           return c.entryPoint == "FWinit" && c.role == Role::Allocation && c.size != kStoreSize;
         },
     .mode = Mode::Error,
     .shows = [](const Outcome& run, const Outcome&, const Call&) -> std::string {
       return run.seen.init == 0 ? "" : "FWinit returned " + std::to_string(run.seen.init);
     }},
    // Without memory for the notice's text, FWconfigure still shows its
    // notice and saves: neither may be skipped, least of all silently.
    {.name = "ConfigureWithoutMemoryShowsItsNoticeAndSaves",
     .scenario = "ConfigurePlainFile",
     .calls =
         [](const Call& c) { return c.entryPoint == "FWconfigure" && c.role == Role::Allocation; },
     .mode = Mode::Error,
     .shows = [](const Outcome& run, const Outcome&, const Call&) -> std::string {
       return run.seen.shown.size() == 1 ? "" : "shown " + listed(run.seen.shown);
     }},
};

class FaultRow : public ::testing::TestWithParam<Row> {};

TEST_P(FaultRow, StaysMended) {
  const Row& row = GetParam();
  ASSERT_EQ(faults::unavailable(), "");
  if (kOnWindows && row.notOnWindows != nullptr) {
    GTEST_SKIP() << "Not on this platform: " << row.notOnWindows;
  }
  const Scenario& s = scenarioNamed(row.scenario);
  const Reference reference = referenceRun(s);
  ASSERT_EQ(reference.outcome.notHere, "");
  const std::vector<Call>& calls = reference.outcome.calls;
  std::vector<Planned> runs;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (!row.calls(calls[i])) continue;
    ASSERT_NE(std::find(calls[i].modes.begin(), calls[i].modes.end(), row.mode),
              calls[i].modes.end())
        << calls[i].detail << " cannot fail as " << faults::nameOf(row.mode);
    runs.push_back(single(calls, static_cast<long>(i) + 1, row.mode));
  }
  ASSERT_FALSE(runs.empty()) << "the scenario no longer makes such a call";
  const Swept swept =
      runPlanned(s, reference, runs, row.then, [&](const Outcome& run, const Planned& planned) {
        return row.shows(run, reference.outcome, calls[planned.plan.k - 1]);
      });
  EXPECT_EQ(swept.failed, 0u) << swept.failures;
  if (row.then) {
    EXPECT_GT(swept.pairs, 0u) << "no pair: the first failure's cleanup makes no such call";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultRow, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hushlink::testing::sweep
