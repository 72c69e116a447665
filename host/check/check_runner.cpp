// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/check/check_runner.h"

#include <cstdio>
#include <fstream>
#include <random>

#include "host/report.h"
#include "host/system/platform.h"
#include "host/system/scratch_directory.h"

namespace hushlink::host {
namespace {

// Holds "pass", or "fail" followed by the expected and the got text, one per line. The child
// writes it in its working directory, and runCheckInChild reads it from the scratch folder.
constexpr const char* kVerdictFile = "verdict.txt";
// Made by the parent in each scratch folder, holding a token that only it and
// its child know: the child mode runs nowhere else.
constexpr const char* kMarkerFile = ".hushlink-check";
// Receives the child's standard error, kept in the scratch folder.
constexpr const char* kErrorFile = "stderr.txt";

// A Verdict with no value is a pass; only a failure carries text.
void writeVerdict(const Verdict& verdict) {
  std::ofstream file(kVerdictFile, std::ios::binary | std::ios::trunc);
  if (!verdict) {
    file << "pass\n";
  } else {
    file << "fail\n" << verdict->expected << "\n" << verdict->got << "\n";
  }
}

// Turns milliseconds into seconds for a message; 1500 ms gives "1.5 s".
std::string seconds(std::chrono::milliseconds limit) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(limit.count()) / 1000);
  return text;
}

// Joins two draws from std::random_device as decimal text.
std::string newToken() {
  std::random_device random;
  return std::to_string(random()) + std::to_string(random());
}

}  // namespace

// Writes the marker with a new token, passes the token in kCheckChildVariable, and runs the check
// in a child with a fresh scratch folder. The outcome is chosen in this order: not started, timed
// out, a failing verdict the child wrote, an end without exit, a nonzero status, no verdict at
// all. Only a clean exit with "pass" passes.
Verdict runCheckInChild(const std::string& modulePath, const Check& check,
                        std::chrono::milliseconds limit) {
  const ScratchDirectory directory(std::string("check-") + check.name);
  const std::string token = newToken();
  std::ofstream(directory.path() / kMarkerFile, std::ios::binary) << token;
  const ChildResult child = runChild(
      ownPath(), {modulePath, check.name}, {{kCheckChildVariable, token}}, directory.path(),
      directory.path() / kCheckOutputFile, directory.path() / kErrorFile, limit);
  std::ifstream file(directory.path() / kVerdictFile);
  std::string outcome;
  const bool hasVerdict = static_cast<bool>(std::getline(file, outcome));
  const std::string cleanExit = "a clean exit after FWshutdown and unloading";
  if (!child.started) return Failure{"the check to run", "its process could not be started"};
  if (child.timedOut) return Failure{"the check to finish within " + seconds(limit), "timed out"};
  // Reports a written failure with its own expected and got lines, ahead of how the process ended.
  if (hasVerdict && outcome != "pass") {
    Failure failure;
    std::getline(file, failure.expected);
    std::getline(file, failure.got);
    return failure;
  }
  if (!child.exited) return Failure{cleanExit, child.ending};
  if (child.exitCode != 0) {
    return Failure{cleanExit, "exit status " + std::to_string(child.exitCode)};
  }
  if (!hasVerdict) return Failure{"a verdict", "none"};
  return {};
}

// Refuses to run unless the marker file in the working directory holds `token`. It then expects
// exactly the module's path and a check's name.
int runAsCheckChild(const std::vector<std::string>& arguments, const std::string& token) {
  std::ifstream marker(kMarkerFile, std::ios::binary);
  std::string found;
  if (token.empty() || !std::getline(marker, found) || found != token) {
    return usageError("a check's process runs only in a folder that 'hushlink-host check' made");
  }
  marker.close();
  const Check* check = arguments.size() == 2 ? findCheck(arguments[1]) : nullptr;
  if (check == nullptr) return usageError("a check's process needs a module and a check's name");
  dismissMessageBoxes();
  Verdict verdict;
  {
    // plugin and session live in this block, so the module is unloaded at its end, before the
    // verdict is written.
    HostedModule plugin;
    CheckSession session{plugin, {}};
    std::string error;
    // Checks needing a session load through loadForSession, which fills session.fw; the others
    // only load the module.
    const bool loaded = check->needsSession
                            ? loadForSession(arguments[0], plugin, session.fw, error)
                            : plugin.load(arguments[0], error);
    verdict = loaded ? check->run(session) : Failure{"a module with the entry points", error};
    if (check->needsSession && loaded) session.fw.shutdown();
  }
  // Only now, with the module shut down and unloaded: a crash on the way
  // leaves no verdict, and the parent reports how the process ended.
  writeVerdict(verdict);
  return kExitSuccess;
}

}  // namespace hushlink::host
