// SPDX-License-Identifier: GPL-2.0-or-later
// hushlink-host summary and replay against `wc -l` on the same logs, in the
// same run: the time of each as a multiple of the time wc takes to read the
// file, and the peak memory of each.
//
//   log_pace_bench [--runs N] [--host PATH] LOG...
//
// Each command runs N times (3 by default) with its output thrown away; the
// median time counts, and the largest peak. --host times another build of
// hushlink-host. The logs come from log_generator. A log the harness
// refuses (exit status 2: no plugin line in a file of NULs) is timed all the
// same; a crash, a signal or a replay's mismatch fails the run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Measure {
  double seconds = 0;  // median
  double peakMiB = 0;  // largest
  bool failed = false;
};

// One run: wall time and peak resident memory, or a failure.
bool runOnce(const std::vector<std::string>& command, double& seconds, double& peakMiB) {
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t child;
  int status = 0;
  rusage usage{};
  const bool ran = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
                   ::wait4(child, &status, 0, &usage) == child;
  posix_spawn_file_actions_destroy(&actions);
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return ran && WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2);
}

Measure measure(const std::vector<std::string>& command, int runs) {
  Measure result;
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    double seconds = 0;
    double peak = 0;
    if (!runOnce(command, seconds, peak)) {
      std::fprintf(stderr, "failed: %s\n", command[1].c_str());
      result.failed = true;
      return result;
    }
    times.push_back(seconds);
    result.peakMiB = std::max(result.peakMiB, peak);
  }
  std::sort(times.begin(), times.end());
  result.seconds = times[times.size() / 2];
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::string host = HUSHLINK_HOST;
  std::vector<std::string> logs;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (argument == "--host" && i + 1 < argc) {
      host = argv[++i];
    } else {
      logs.push_back(argument);
    }
  }
  if (logs.empty()) {
    std::fprintf(stderr, "usage: log_pace_bench [--runs N] [--host PATH] LOG...\n");
    return 2;
  }
  std::printf("%-24s %9s %9s %9s %8s %9s %8s %11s %11s\n", "log", "MB", "wc -l s", "summary s",
              "x wc", "replay s", "x wc", "summary MiB", "replay MiB");
  bool failed = false;
  for (const std::string& log : logs) {
    std::error_code unknown;
    const double megabytes = static_cast<double>(std::filesystem::file_size(log, unknown)) / 1e6;
    const Measure wc = measure({"wc", "-l", log}, runs);
    const Measure summary = measure({host, "summary", log}, runs);
    const Measure replay = measure({host, "replay", HUSHLINK_MODULE, log}, runs);
    failed = failed || wc.failed || summary.failed || replay.failed;
    std::printf("%-24s %9.0f %9.3f %9.3f %8.2f %9.3f %8.2f %11.1f %11.1f\n",
                std::filesystem::path(log).filename().c_str(), megabytes, wc.seconds,
                summary.seconds, summary.seconds / wc.seconds, replay.seconds,
                replay.seconds / wc.seconds, summary.peakMiB, replay.peakMiB);
    std::fflush(stdout);
  }
  return failed ? 1 : 0;
}
