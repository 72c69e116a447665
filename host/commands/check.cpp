// SPDX-License-Identifier: GPL-2.0-or-later
// hushlink-host check: the conformance checks against a module of this
// interface, ours or another, one row per check.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "host/check/check_runner.h"
#include "host/check/check_table.h"
#include "host/commands/command.h"
#include "host/hosted_module.h"
#include "host/report.h"
#include "host/system/platform.h"

namespace hushlink::host {
namespace {

// A positive number of seconds, fractions allowed.
bool parseTimeout(const std::string& text, std::chrono::milliseconds& limit) {
  // Starts at zero so that a failed parse leaves nothing usable. The function only writes the
  // limit after every test below has passed.
  double seconds = 0;
  const char* end = text.data() + text.size();
  // std::from_chars reads a plain decimal or exponent form. It takes no leading whitespace or plus
  // sign, so " 5" and "+5" are refused.
  const auto [stopped, error] = std::from_chars(text.data(), end, seconds);
  // Refuses trailing text ("30s"), zero, negatives and NaN (for NaN, !(seconds > 0) holds). It
  // also refuses anything over one year of seconds, which keeps the millisecond product far inside
  // long long.
  if (error != std::errc() || stopped != end || !(seconds > 0) || seconds > 86400 * 365) {
    return false;
  }
  // Rounds to the nearest millisecond: "1.5" gives 1500.5, which becomes 1500 ms, and "0.0004"
  // gives 0.9, which becomes 0 ms.
  limit = std::chrono::milliseconds(static_cast<long long>(seconds * 1000 + 0.5));
  // Any positive value under half a millisecond rounds to 0 ms, so it is refused here even though
  // the parse accepted it.
  return limit.count() > 0;
}

int check(const Invocation& invocation) {
  // Used whenever --timeout is absent.
  std::chrono::milliseconds limit = kDefaultCheckLimit;
  if (invocation.has("--timeout")) {
    // The options map keeps only the last value, so "--timeout 5 --timeout 9" gives 9.
    const std::string& value = invocation.options.at("--timeout");
    if (!parseTimeout(value, limit)) {
      return usageError("--timeout takes a positive number of seconds, not '" + value + "'",
                        "check");
    }
  }
  // Relies on at least one operand being present.
  const std::string& modulePath = invocation.operands[0];
  std::string error;
  {
    // A single load here reports an unloadable module once, as one error, instead of as every
    // check failing. The probe lives only in this block, so it is gone before any check starts.
    HostedModule probe;
    if (!probe.load(modulePath, error)) return fail(error);
  }
  // Each check runs in its own process inside a fresh folder, where a relative path would no
  // longer point at the module.
  const std::string absolute = toUtf8(std::filesystem::absolute(toPath(modulePath)));
  const bool terminal = outputIsTerminal();
  int failed = 0;
  for (const Check& check : allChecks()) {
    if (terminal) {
      // The trailing \r puts the cursor back, so the PASS or FAIL row overwrites this placeholder.
      // Output that is not a terminal gets only the final rows.
      std::printf("  ....  %s\r", check.name);
      std::fflush(stdout);
    }
    // A Verdict that tests false means the check passed. Otherwise it carries the expected and
    // observed texts.
    const Verdict verdict = runCheckInChild(absolute, check, limit);
    if (!verdict) {
      std::printf("  PASS  %s\n", check.name);
    } else {
      ++failed;
      // The name is padded to 18 columns so that the "expected" texts line up.
      std::printf("  FAIL  %-18s expected %s, got %s\n", check.name,
                  forConsole(verdict->expected).c_str(), forConsole(verdict->got).c_str());
    }
    // Flushes so that each row appears as its check finishes, even when standard output is a pipe.
    std::fflush(stdout);
  }
  const int total = static_cast<int>(allChecks().size());
  // The passed count is derived: with 12 checks and 3 failures, this prints "12 checks: 9 passed,
  // 3 failed".
  std::printf("%d checks: %d passed, %d failed\n", total, total - failed, failed);
  return failed == 0 ? kExitSuccess : kExitFailure;
}

// Only the help reads this table.
constexpr Option kOptions[] = {
    {"--timeout", "SECONDS",
     "stop a check that runs longer than SECONDS (default 30, fractions allowed); it fails as "
     "timed out"},
};

}  // namespace

// There is no help section of its own, and the trouble status stays at its default of 1.
const Command kCheckCommand = {
    "check",
    "MODULE",
    kOptions,
    "Check a module against the plugin interface.",
    "Runs the conformance checks against MODULE and prints a row per check, with what was "
    "expected and what came back when it fails. Each check runs in a process of its own with a "
    "freshly loaded module, in a fresh folder under "
    "the temporary folder, so your own files are never touched; message boxes are answered by "
    "themselves. A check passes only when its process then shuts the module down, unloads it and "
    "exits cleanly within the time limit.",
    nullptr,
    check};

}  // namespace hushlink::host
