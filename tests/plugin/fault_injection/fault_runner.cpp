// SPDX-License-Identifier: GPL-2.0-or-later
// The runs that fail a scenario's calls, shared out among processes by
// faults::runEach, each judged, and what they came to. Where the settings
// file is loaded and saved, and where a log line is taken back, failures
// also come in pairs: a first failure, then one of the calls its cleanup
// makes, judged by the same rules.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/plugin/fault_injection/fault_scenarios.h"

namespace hushlink::testing::sweep {

namespace {

std::string faultNamed(const Fault& fault) {
  return std::to_string(fault.k) + ":" + faults::nameOf(fault.mode);
}

std::string describe(const Scenario& s, const Planned& run) {
  const Plan& plan = run.plan;
  std::string text = std::string(s.name) + ": call " + std::to_string(plan.k) + ", " +
                     run.firstDetail + ", failed as " + faults::nameOf(plan.mode);
  std::string asked = faultNamed({plan.k, plan.mode});
  if (plan.second.k > 0) {
    text += ", then call " + std::to_string(plan.second.k) + ", " + run.secondDetail +
            ", failed as " + faults::nameOf(plan.second.mode);
    asked += "+" + faultNamed(plan.second);
  }
  return text + " [HUSHLINK_FAULT=" + asked + "]";
}

// The pairs that follow from the run in which `first` failed alone: each
// call that the first failure's cleanup makes after it, within the same
// entry point, failed in each way that fits it and tells: its usual error,
// or a short write that then finds the disk full. An interruption or a
// short transfer is retried where it happens, which the single runs show
// changes nothing, so neither is tried as a first failure (it has no
// cleanup) nor as a second one.
//
// Left out: a second failure that is an allocation. A failed allocation
// throws bad_alloc from the module's operator new; where that is the first
// C++ exception of a thread in a host written in C, the C++ runtime has no
// memory for its per-thread exception data, and the dynamic loader ends the
// process ("cannot allocate memory for thread-local data", status 127).
// Under Wine the runtime linked into the DLL also takes a handle to the
// thread (DuplicateHandle of the current thread's pseudo-handle) the first
// time the thread throws, and aborts where it cannot: left out as well.
// Both are the runtime's failures, not the module's (see the README's list
// of what the plugin cannot promise).
bool throwsMachinery(const Call& call) {
  return call.name == "DuplicateHandle" && endsWith(call.object, "fffffffe");
}

std::vector<Planned> pairsAfter(const Planned& first, const std::vector<Call>& calls,
                                const Seconds& seconds) {
  std::vector<Planned> pairs;
  const Plan& plan = first.plan;
  if (plan.mode != Mode::Error && plan.mode != Mode::ShortThenFull) return pairs;
  if (plan.k < 1 || plan.k > static_cast<long>(calls.size())) return pairs;
  const Call& failed = calls[plan.k - 1];
  for (std::size_t i = static_cast<std::size_t>(plan.k); i < calls.size(); ++i) {
    const Call& call = calls[i];
    if (call.entry != failed.entry) break;
    if (call.role == Role::Allocation || throwsMachinery(call) || !seconds(failed, call)) continue;
    for (const Mode mode : call.modes) {
      if (mode != Mode::Error && mode != Mode::ShortThenFull) continue;
      Planned pair = first;
      pair.plan.second = {static_cast<long>(i) + 1, mode};
      pair.secondDetail = call.detail;
      pairs.push_back(pair);
    }
  }
  return pairs;
}

// A run's report: "PAIRS FAILED", this mark, and the failures described.
constexpr char kReportFollows = '\x1e';
constexpr std::size_t kMostReported = 25;

// Each run's description, appended to the file HUSHLINK_FAULT_TRACE names
// before the run is made, so that a run that takes its process down can be
// found.
void trace(const Scenario& s, const Planned& planned) {
  const char* path = std::getenv("HUSHLINK_FAULT_TRACE");
  if (path == nullptr) return;
  if (std::FILE* out = std::fopen(path, "a")) {
    std::fprintf(out, "%s\n", describe(s, planned).c_str());
    std::fclose(out);
  }
}

// The single run, and with `seconds` the pairs that follow from it, each
// judged: "PAIRS FAILED", kReportFollows, and the failures described.
std::string runWithItsPairs(const Scenario& s, const Reference& reference, const Planned& single,
                            const Seconds& seconds, const Shows& shows) {
  std::size_t pairs = 0;
  std::size_t failed = 0;
  std::string failures;
  const auto judged = [&](const Planned& planned) {
    trace(s, planned);
    Outcome run = runScenario(s, planned.plan, &reference);
    const std::string report = run.problems + (shows ? shows(run, planned) : "");
    if (!report.empty() && ++failed <= kMostReported) {
      failures += describe(s, planned) + "\n" + report;
    }
    return run;
  };
  const Outcome first = judged(single);
  if (seconds && single.plan.second.k == 0) {
    for (const Planned& pair : pairsAfter(single, first.calls, seconds)) {
      ++pairs;
      judged(pair);
    }
  }
  return std::to_string(pairs) + " " + std::to_string(failed) + kReportFollows + failures;
}

// The runs' reports added up; a report without its mark is what a run that
// died or hung left, and counts as one failure.
Swept tallied(const Scenario& s, const std::vector<Planned>& runs,
              const std::vector<std::string>& reports) {
  Swept swept;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::string& report = reports[i];
    const std::size_t mark = report.find(kReportFollows);
    std::size_t pairs = 0;
    std::size_t failed = 1;
    std::string failures =
        describe(s, runs[i]) + " (with the pairs that follow from it)\n" + report;
    if (mark != std::string::npos) {
      std::istringstream(report.substr(0, mark)) >> pairs >> failed;
      failures = report.substr(mark + 1);
    }
    swept.runs += 1 + pairs;
    swept.pairs += pairs;
    if (failed > 0 && swept.failed < kMostReported) swept.failures += failures;
    swept.failed += failed;
  }
  return swept;
}

}  // namespace

Planned single(const std::vector<Call>& calls, long k, Mode mode) {
  const std::string detail = k >= 1 && k <= static_cast<long>(calls.size())
                                 ? calls[k - 1].detail
                                 : std::string("(no such call)");
  return {Plan{k, mode, {}}, detail, {}};
}

Swept runPlanned(const Scenario& s, const Reference& reference, const std::vector<Planned>& runs,
                 const Seconds& seconds, const Shows& shows) {
  const std::vector<std::string> reports = faults::runEach(
      runs.size(),
      [&](std::size_t i) { return runWithItsPairs(s, reference, runs[i], seconds, shows); },
      [&](std::size_t i) { return describe(s, runs[i]); });
  return tallied(s, runs, reports);
}

}  // namespace hushlink::testing::sweep
