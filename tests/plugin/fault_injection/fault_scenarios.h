// SPDX-License-Identifier: GPL-2.0-or-later
// What the fault-injection tests are built on: a few fixed scenarios, each
// run in a fresh working folder with the module loaded afresh and its calls
// numbered (fault_scenarios.cpp); the judge of what a run left
// (fault_judge.cpp); and the runs that fail those calls, one or a pair at a
// time, shared out among processes (fault_runner.cpp). The tests: every call
// of every scenario failed in turn (fault_sweep-test.cpp), failures once
// mishandled that stay mended (fault_rows-test.cpp), and the order of the
// save's calls (save_order-test.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/plugin/fault_injection/faults.h"
#include "tests/support/file_situations.h"

namespace hushlink::testing::sweep {

using faults::Call;
using faults::Fault;
using faults::Mode;
using faults::Plan;
using faults::Role;

// HUSHLINK_FAULT_SWEEP=short: the sweep for an emulated processor, where a
// run costs many times what it costs natively (the 32-bit module in a QEMU
// guest). It leaves the pairs out: they try the save's and the log's
// cleanup, the same code in every build, which the native builds sweep
// whole. Its session makes 6 accesses, not 200: a write after a write, a
// read after a write and a read after a read; past those, every access is
// logged through the same calls in the same state.
bool shortSweep();

// Each read back, and one read of the fixed register after them.
int writesInSession();
std::uint32_t addressOf(int i);
std::uint32_t valueOf(int i);
inline constexpr std::uint32_t kInitAloneAddress = 0x40;
inline constexpr std::uint32_t kInitAloneValue = 0x1234;
inline constexpr std::uint32_t kLaterAddress = 0x8;
inline constexpr std::uint32_t kLaterValue = 0x77;

extern const std::string kLineEnd;
inline constexpr const char* kConfigureNotice = "This space intentionally left blank.";
inline constexpr const char* kAboutText = "Hushlink：纯粹的空插件。";
inline constexpr const char* kAllocationAlert = "Error allocating Memory";

enum class Steps {
  Session,    // init, open, the accesses, close, shutdown
  Configure,  // init, configure, shutdown
  InitAlone,  // init, one access, shutdown
  About,
};

struct Scenario {
  const char* name;
  friend void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }
  Steps steps;
  // Lays the scenario out in a fresh working folder that has inis/ and logs/.
  std::function<Arranged()> arrange;
  std::string before;                      // the settings file's content before
  std::string after;                       // and after a save
  int logging = 1;                         // the setting the file holds, or 0 by default
  bool logsFolder = true;                  // arrange leaves logs/ there
  const char* file = "inis/Hushlink.ini";  // the file a save writes
  const char* secondName = nullptr;        // a hard link that must go on naming it
  const char* link = nullptr;              // inis/Hushlink.ini stays a link to this
  bool desktop = false;                    // a stand-in dialog program shows the boxes
  const char* notOnWindows = nullptr;
  bool pairs = false;  // each failure's cleanup failed as well, in pairs
};

// Every scenario, and one by its name.
std::span<const Scenario> scenarios();
const Scenario& scenarioNamed(std::string_view name);

// What the calls made after a run showed: FWinit, a register written and
// read back, FWconfigure, FWshutdown twice, none of them failed.
struct Later {
  std::int32_t init = 0;
  std::uint32_t read = 0;
  std::string log;
  std::vector<std::string> shown;
};

// What a run saw through the entry points, and found afterwards.
struct Seen {
  std::int32_t init = 0;
  std::vector<std::uint32_t> reads;
  std::string log;
  std::vector<std::string> shown;
  std::string stray;
  std::string settings;
  bool operator==(const Seen&) const = default;
};

struct Outcome {
  std::string notHere;
  Seen seen;
  Later later;
  std::vector<Call> calls;
  std::string problems;  // one line each; empty when everything held
};

// The unfaulted run, which the faulted ones are judged against.
struct Reference {
  Outcome outcome;
};

// One run of the scenario in a fresh working folder, the module loaded
// afresh, judged; `reference` is null for the unfaulted run that numbers the
// calls.
Outcome runScenario(const Scenario& s, const Plan& plan, const Reference* reference);
Reference referenceRun(const Scenario& s);

// What went wrong in a run, one line each.
class Problems {
 public:
  void expect(bool holds, const std::string& otherwise) {
    if (!holds) text_ += otherwise + "\n";
  }
  std::string text() const { return text_; }

 private:
  std::string text_;
};

// What the run left, judged (the file as the run found it: `identity`,
// `metadata`); and what the calls made after it left.
void judge(const Scenario& s, const Plan& plan, const Reference* reference,
           const std::string& identity, const std::string& metadata, const Outcome& outcome,
           Problems& problems);
void judgeLater(const Scenario& s, const std::string& metadata, const Later& later,
                Problems& problems);
// The log a later FWinit begins, with the later access in it.
std::string laterLog();

// ---- texts, as the judge and the reports put them ----

using Lines = std::vector<std::string>;

std::string accessLine(const char* text, std::uint32_t address, std::uint32_t value);
// The lines from `from` to `to`, each with its line end.
std::string joined(const Lines& lines, std::size_t from, std::size_t to);
bool startsWith(std::string_view text, std::string_view start);
bool endsWith(std::string_view text, std::string_view end);
// Where the log first parts from what was expected, for a report.
std::string firstDifference(const std::string& log, const Lines& expected);
std::string listed(const std::vector<std::string>& texts);
std::string listed(const std::vector<std::uint32_t>& values);

// ---- the runs that fail calls ----

// A run to make, with what its failing calls are, for its report.
struct Planned {
  Plan plan;
  std::string firstDetail;   // as the unfaulted run made it
  std::string secondDetail;  // as the run with the first failure made it
};

// The run in which call `k` of `calls` fails as `mode`, alone.
Planned single(const std::vector<Call>& calls, long k, Mode mode);

// Which second failures a pair adds to a first one; null: none.
using Seconds = std::function<bool(const Call& first, const Call& second)>;

// What one run must show beyond the sweep's rules; empty when it does.
using Shows = std::function<std::string(const Outcome& run, const Planned& planned)>;

// What the runs came to.
struct Swept {
  std::size_t runs = 0;
  std::size_t pairs = 0;
  std::size_t failed = 0;
  std::string failures;  // the first failed runs, each described, with what broke
};

// Makes each run, each judged; with `seconds`, each pair that follows from a
// single run is made right after it by whoever made the single run (its
// process on POSIX, the one of the two processes under Wine), so the pairs
// are shared out with the singles.
Swept runPlanned(const Scenario& s, const Reference& reference, const std::vector<Planned>& runs,
                 const Seconds& seconds, const Shows& shows);

}  // namespace hushlink::testing::sweep
