// SPDX-License-Identifier: GPL-2.0-or-later
// Every call the module makes for files, memory and processes, failed once
// in turn, in each way that fits it, in a few fixed scenarios
// (fault_scenarios.h). A scenario runs once unfaulted to number its calls;
// then once more for every call and every mode, with that call failing,
// each run judged by the rules in fault_judge.cpp. Where the scenario loads
// and saves the settings file, each failure's cleanup is failed as well, in
// pairs.
//
// A failing run is reported with its call, mode and number. To repeat it
// alone, set HUSHLINK_FAULT=NUMBER:MODE (a pair: NUMBER:MODE+NUMBER:MODE) and
// run only its scenario; HUSHLINK_FAULT=list lists each scenario's calls
// instead.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/plugin/fault_injection/fault_scenarios.h"
#include "tests/support/test_support.h"

namespace hushlink::testing::sweep {
namespace {

std::string faultAsked() {
  const char* asked = std::getenv("HUSHLINK_FAULT");
  return asked != nullptr ? asked : "";
}

// HUSHLINK_FAULT=list: each scenario's calls, numbered, with the modes each
// is failed in, instead of the runs.
bool listingCalls() { return faultAsked() == "list"; }

// The run HUSHLINK_FAULT asks for alone, NUMBER:MODE or, for a pair,
// NUMBER:MODE+NUMBER:MODE; false when it is unset.
bool onlyRun(Plan& plan) {
  const std::string text = faultAsked();
  if (text.empty()) return false;
  const auto parse = [&](const std::string& part, Fault& fault) {
    const std::size_t colon = part.find(':');
    if (colon == std::string::npos || colon == 0 || part.find_first_not_of("0123456789") != colon ||
        !faults::modeNamed(part.substr(colon + 1), fault.mode)) {
      throw std::invalid_argument(
          "HUSHLINK_FAULT is NUMBER:MODE or NUMBER:MODE+NUMBER:MODE, as a report names them");
    }
    fault.k = std::stol(part.substr(0, colon));
  };
  const std::size_t plus = text.find('+');
  Fault first;
  parse(text.substr(0, plus), first);
  plan.k = first.k;
  plan.mode = first.mode;
  if (plus != std::string::npos) parse(text.substr(plus + 1), plan.second);
  return true;
}

void printCalls(const Scenario& s, const std::vector<Call>& calls) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    std::printf("%s %zu %s", s.name, i + 1, calls[i].detail.c_str());
    for (const Mode mode : calls[i].modes) std::printf(" %s", faults::nameOf(mode));
    std::printf("\n");
  }
}

// Each call failed alone, in each way that fits it.
std::vector<Planned> everySingleRun(const std::vector<Call>& calls) {
  std::vector<Planned> runs;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    for (const Mode mode : calls[i].modes) {
      runs.push_back(single(calls, static_cast<long>(i) + 1, mode));
    }
  }
  return runs;
}

class FaultSweep : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultSweep, EveryCallFailedOnceLeavesEveryOutcomeWhole) {
  const Scenario& s = GetParam();
  const std::string why = faults::unavailable();
  ASSERT_EQ(why, "");
  if (kOnWindows && s.notOnWindows != nullptr) {
    GTEST_SKIP() << "Not on this platform: " << s.notOnWindows;
  }
  const Reference reference = referenceRun(s);
  if (!reference.outcome.notHere.empty()) {
    GTEST_SKIP() << "Not on this platform: " << reference.outcome.notHere;
  }
  ASSERT_EQ(reference.outcome.problems, "") << "the unfaulted run";
  const std::vector<Call>& calls = reference.outcome.calls;
  ASSERT_FALSE(calls.empty()) << "the scenario makes no call to fail";
  if (s.after != s.before) {
    ASSERT_EQ(reference.outcome.seen.settings, s.after) << "the unfaulted run saves";
  }

  if (listingCalls()) {
    printCalls(s, calls);
    return;
  }
  std::vector<Planned> runs;
  Plan only;
  const bool asked = onlyRun(only);
  if (asked) {
    const bool fits =
        only.k >= 1 && only.k <= static_cast<long>(calls.size()) &&
        std::count(calls[only.k - 1].modes.begin(), calls[only.k - 1].modes.end(), only.mode) > 0;
    if (!fits) GTEST_SKIP() << "HUSHLINK_FAULT names no call of this scenario that fails so";
    Planned run = single(calls, only.k, only.mode);
    run.plan.second = only.second;
    if (only.second.k > 0) run.secondDetail = "(as the run with the first failure made it)";
    runs.push_back(run);
  } else {
    runs = everySingleRun(calls);
  }
  // Pairs only where the settings file is loaded and saved (and, in rows, a
  // log line taken back): each pair is a run of its own, and the session's
  // hundreds of calls would take minutes.
  const bool pairs = s.pairs && !asked && !shortSweep();
  if (s.pairs && !asked && !pairs) {
    std::printf("HUSHLINK_FAULT_SWEEP=short: %s's pairs are left out\n", s.name);
  }
  const Seconds seconds = pairs ? Seconds([](const Call&, const Call&) { return true; }) : nullptr;
  const Swept swept = runPlanned(s, reference, runs, seconds, nullptr);
  EXPECT_EQ(swept.failed, 0u) << "runs that left something broken (" << swept.runs
                              << " runs: every call of " << calls.size()
                              << " failed in each way that fits it, and " << swept.pairs
                              << " pairs of a failure and one of its cleanup's calls):\n"
                              << swept.failures;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweep, ::testing::ValuesIn(scenarios()),
                         [](const auto& info) { return std::string(info.param.name); });

// The list of calls stood in for follows the module: a call it starts to
// import is either failed here or named as left alone, with why.
TEST(FaultCalls, EveryImportIsFailedOrLeftAloneForAReason) {
  ASSERT_EQ(faults::unavailable(), "");
  const std::vector<std::string> imports = faults::moduleImports();
  ASSERT_FALSE(imports.empty());
  const std::vector<std::string> wrapped = faults::wrappedCalls();
  const std::set<std::string> stoodIn(wrapped.begin(), wrapped.end());
  std::vector<std::string> unaccounted;
  for (const std::string& name : imports) {
    if (stoodIn.count(name) == 0 && faults::callsLeftAlone().count(name) == 0) {
      unaccounted.push_back(name);
    }
  }
  EXPECT_EQ(unaccounted, std::vector<std::string>{})
      << "imported, but neither failed by these tests nor left alone for a reason";
  const std::set<std::string> imported(imports.begin(), imports.end());
  std::vector<std::string> stale;
  for (const std::string& name : wrapped) {
    if (imported.count(name) == 0) stale.push_back(name);
  }
  EXPECT_EQ(stale, std::vector<std::string>{}) << "stood in for, but no longer imported";
}

}  // namespace
}  // namespace hushlink::testing::sweep
