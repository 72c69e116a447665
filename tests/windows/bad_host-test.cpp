// SPDX-License-Identifier: GPL-2.0-or-later
// The plugin in a Windows host in a bad state: one that unloads the module
// without shutting it down, two that share one folder, one that dies
// without exiting. The last two play the host in child processes of this
// program (windows-test.cpp starts them).
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/hushlink.h"
#include "tests/support/test_support.h"
#include "tests/support/windows_support.h"
#include "tests/windows/windows_tests.h"

namespace hushlink::testing {

// One session of two that share a folder, run as a child process: FWinit
// (first, or after the other's signal), 2000 logged writes at `base`, with a
// signal to the other after 200.
int runSharedSession(std::uint32_t base, bool initFirst) {
  const HANDLE firstReady = CreateEventW(nullptr, TRUE, FALSE, L"hushlink-first-ready");
  const HANDLE secondReady = CreateEventW(nullptr, TRUE, FALSE, L"hushlink-second-ready");
  LoadedModule plugin;
  if (!initFirst) WaitForSingleObject(firstReady, INFINITE);
  if (plugin.FWinit() != 0) return 2;
  for (std::uint32_t i = 0; i < 2000; ++i) {
    if (i == 200) {
      SetEvent(initFirst ? firstReady : secondReady);
      if (initFirst) WaitForSingleObject(secondReady, INFINITE);
    }
    plugin.FWwrite32(base + i, i);
  }
  plugin.FWshutdown();
  return 0;
}

int crashAfterLogging() {
  LoadedModule plugin;
  plugin.FWinit();
  plugin.FWopen(nullptr);
  TerminateProcess(GetCurrentProcess(), 3);
  return 0;
}

namespace {

// The memory the process has committed for itself.
std::size_t privateKilobytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.PagefileUsage / 1024;
}

// A host that unloads the module without FWshutdown, 300 times: the files
// and the memory it holds stay flat (270 stores kept would be 17 MiB), and
// the log can still be opened.
TEST(BadHost, UnloadingWithoutShutdownReleasesTheLogAndTheStore) {
  TempWorkingDirectory directory;
  directory.writeSettings("logging = 1\n");
  CapturedOutput out(1);
  const auto round = [] {
    const HMODULE handle = LoadLibraryA(HUSHLINK_MODULE);
    if (handle == nullptr) return false;
    const auto init =
        reinterpret_cast<FWinitFn>(reinterpret_cast<void*>(GetProcAddress(handle, "FWinit")));
    const auto write32 =
        reinterpret_cast<FWwrite32Fn>(reinterpret_cast<void*>(GetProcAddress(handle, "FWwrite32")));
    const bool initialised = init() == 0;
    write32(0x100, 1);
    FreeLibrary(handle);
    return initialised;
  };
  for (int i = 0; i < 30; ++i) round();
  const std::size_t files = openFileCount();
  const std::size_t committed = privateKilobytes();
  bool everyInit = true;
  for (int i = 30; i < 300; ++i) everyInit &= round();
  EXPECT_TRUE(everyInit);
  EXPECT_EQ(openFileCount(), files);
  EXPECT_LT(privateKilobytes(), committed + 1024) << "from " << committed << " KiB";
  EXPECT_EQ(directory.log(), kStartLines + lines({"FW write mem 0x100: 0x1"}))
      << "the last round's log, and nothing written at unload";
}

// Two sessions overlap in one folder: the second FWinit empties the log while
// the first goes on writing. Every line stays whole, no NUL bytes appear, and
// every line of the second session is there.
TEST(BadHost, TwoSessionsInOneFolderKeepEveryLineWhole) {
  TempWorkingDirectory directory;
  directory.writeSettings("logging = 1\n");
  std::vector<HANDLE> children;
  for (const wchar_t* role : {L"first", L"second"}) {
    children.push_back(
        startProcess(quotedArgument(ownPath()) + L" shared-session " + role, nullptr, L"NUL"));
  }
  for (const HANDLE child : children) EXPECT_EQ(exitCodeOf(child), 0u);
  const std::string log = directory.log();
  EXPECT_EQ(log.find('\0'), std::string::npos) << "NUL bytes in the log";
  std::istringstream logged(log);
  std::size_t fromSecond = 0;
  std::string last;
  for (std::string line; std::getline(logged, line);) {
    const bool whole =
        !line.empty() && line.back() == '\r' &&
        (line == "Hushlink plugin version 0,6\r" || line == "Initializing Hushlink\r" ||
         line.rfind("FW write mem 0xa0", 0) == 0 || line.rfind("FW write mem 0xb0", 0) == 0);
    EXPECT_TRUE(whole) << "a torn line: " << line;
    if (line.rfind("FW write mem 0xb0", 0) == 0) {
      ++fromSecond;
      last = line;
    }
  }
  EXPECT_EQ(fromSecond, 2000u);
  EXPECT_EQ(last, "FW write mem 0xb07cf: 0x7cf\r");
}

// A logged session in a child whose process then dies without exiting: each
// line reached standard output when it was logged.
TEST(BadHost, ConsoleLinesReachTheOutputBeforeACrash) {
  TempWorkingDirectory directory;
  directory.writeSettings("logging = 1\n");
  exitCodeOf(
      startProcess(quotedArgument(ownPath()) + L" crash-after-logging", nullptr, L"stdout.txt"));
  EXPECT_EQ(readFile("stdout.txt"), kStartLines + lines({"Opening Hushlink."}));
}

}  // namespace
}  // namespace hushlink::testing
