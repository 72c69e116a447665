// SPDX-License-Identifier: GPL-2.0-or-later
// The plugin in a host that is in a bad state: standard output a pipe whose
// reader has gone or closed altogether, a host that unloads the module
// without shutting it down, two hosts sharing one folder, a desktop whose
// dialog programs fail. Each case plays the host in a child process of its
// own, with logging on, and the plugin must neither kill it, leak from it nor
// corrupt what it shares.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace hushlink::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStartLines = "Hushlink plugin version 0,6\nInitializing Hushlink\n";

// Runs `host` in a child process; its exit status, or 128 plus the signal
// that ended it. What the child reports goes to its standard error.
int asChildProcess(const std::function<int()>& host) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int status = host();
    ::_exit(status);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) result.push_back(line);
  return result;
}

// ---- SIGPIPE ----

// What the host's process knows of SIGPIPE: whether this thread blocks it,
// whether one is pending, and what it does on delivery.
struct SigpipeState {
  bool blocked;
  bool pending;
  void (*handler)(int);
  int flags;

  static SigpipeState now() {
    sigset_t mask;
    sigset_t pending;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    ::sigpending(&pending);
    struct sigaction action = {};
    ::sigaction(SIGPIPE, nullptr, &action);
    return {sigismember(&mask, SIGPIPE) == 1, sigismember(&pending, SIGPIPE) == 1,
            action.sa_handler, action.sa_flags};
  }
  bool operator==(const SigpipeState&) const = default;
};

struct BrokenPipeCase {
  const char* name;
  bool hostBlocksSigpipe;  // the host's own mask holds SIGPIPE back
  bool alreadyPending;     // and one of its own is pending
  bool logIsAFifo;         // else standard output is the broken pipe
  friend void PrintTo(const BrokenPipeCase& c, std::ostream* os) { *os << c.name; }
};

class BrokenPipeTest : public ::testing::TestWithParam<BrokenPipeCase> {
 protected:
  BrokenPipeTest() { useHeadlessSession(); }
  TempWorkingDirectory directory;
};

// 300 logged writes into a pipe with no reader: the host lives on, its
// SIGPIPE state is exactly as it was after every call, and the log file
// (when it is not the broken pipe itself) holds every line.
TEST_P(BrokenPipeTest, TheHostSurvivesWithItsSignalStateUnchanged) {
  const BrokenPipeCase& c = GetParam();
  directory.writeSettings("logging = 1\n");
  if (c.logIsAFifo) {
    ASSERT_EQ(::mkfifo("logs/Hushlink.log", 0600), 0);
  }
  CapturedOutput err(2);
  const int status = asChildProcess([&] {
    ::signal(SIGPIPE, SIG_DFL);
    if (c.hostBlocksSigpipe) {
      sigset_t sigpipe;
      sigemptyset(&sigpipe);
      sigaddset(&sigpipe, SIGPIPE);
      ::pthread_sigmask(SIG_BLOCK, &sigpipe, nullptr);
      if (c.alreadyPending) ::raise(SIGPIPE);
    }
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return 10;
    ::close(pipeEnds[0]);
    int fifoReader = -1;
    if (c.logIsAFifo) {
      // A reader is there when the log opens, and leaves right after.
      fifoReader = ::open("logs/Hushlink.log", O_RDONLY | O_NONBLOCK);
      if (fifoReader < 0) return 11;
      if (std::freopen("/dev/null", "w", stdout) == nullptr) return 15;
    } else {
      ::dup2(pipeEnds[1], 1);
    }
    LoadedModule plugin;
    const SigpipeState before = SigpipeState::now();
    if (plugin.FWinit() != 0) return 12;
    if (fifoReader >= 0) ::close(fifoReader);
    for (std::uint32_t i = 0; i < 300; ++i) {
      plugin.FWwrite32(i * 4, i);
      if (!(SigpipeState::now() == before)) {
        std::fprintf(stderr, "SIGPIPE state changed after write %u\n", i);
        return 13;
      }
    }
    plugin.FWshutdown();
    std::fflush(stdout);  // as the host's exit would
    return SigpipeState::now() == before ? 0 : 14;
  });
  EXPECT_EQ(status, 0) << err.text();
  if (!c.logIsAFifo) {
    const std::vector<std::string> logged = lines(directory.log());
    ASSERT_EQ(logged.size(), 302u);
    EXPECT_EQ(logged.back(), "FW write mem 0x4ac: 0x12b");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, BrokenPipeTest,
    ::testing::Values(BrokenPipeCase{"DefaultDisposition", false, false, false},
                      BrokenPipeCase{"HostBlocksSigpipe", true, false, false},
                      BrokenPipeCase{"HostHasOneOfItsOwnPending", true, true, false},
                      BrokenPipeCase{"LogIsAFifoWhoseReaderWent", false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- standard output closed ----

TEST(BadHost, WithStandardOutputClosedTheLogHoldsEachLineOnce) {
  useHeadlessSession();
  TempWorkingDirectory directory;
  directory.writeSettings("logging = 1\n");
  const int status = asChildProcess([] {
    ::close(1);
    LoadedModule plugin;
    if (plugin.FWinit() != 0) return 1;
    for (std::uint32_t i = 0; i < 300; ++i) plugin.FWwrite32(i, i);
    std::printf("the host's own line\n");
    std::fflush(stdout);
    plugin.FWshutdown();
    return 0;
  });
  EXPECT_EQ(status, 0);
  const std::vector<std::string> logged = lines(directory.log());
  EXPECT_EQ(logged.size(), 302u);
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "the host's own line"), 0);
}

// ---- unloading without FWshutdown ----

std::size_t openDescriptors() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// What the C library's allocator has handed out and not had back, in
// KiB: the module's memory, whatever runs the process (an emulator's own
// memory grows with the code it translates).
long heapInUseKilobytes() {
  const struct mallinfo2 heap = ::mallinfo2();
  return static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
}

TEST(BadHost, UnloadingWithoutShutdownReleasesTheLogAndTheStore) {
  useHeadlessSession();
  TempWorkingDirectory directory;
  directory.writeSettings("logging = 1\n");
  auto round = [] {
    LoadedModule plugin;
    ASSERT_EQ(plugin.FWinit(), 0);
    plugin.FWwrite32(0x100, 1);
    plugin.skipShutdownAtUnload();
  };
  CapturedOutput out(1);
  for (int i = 0; i < 30; ++i) round();
  const std::size_t descriptors = openDescriptors();
  const long inUse = heapInUseKilobytes();
  for (int i = 30; i < 300; ++i) round();
  EXPECT_EQ(openDescriptors(), descriptors);
  // 270 stores kept would be 17 MiB. (AddressSanitizer keeps its own
  // account of the heap, and finds leaks itself.)
  if (!HUSHLINK_SANITIZED) {
    EXPECT_LT(heapInUseKilobytes() - inUse, 1024);
  }
  EXPECT_EQ(directory.log(), std::string(kStartLines) + "FW write mem 0x100: 0x1\n")
      << "unloading writes nothing";
}

// ---- two hosts in one folder ----

// A start-up line, or an access line of one of the two sessions below: its
// address and value agree, as each session writes value i at base + i.
bool isWholeLine(const std::string& line) {
  if (line == "Hushlink plugin version 0,6" || line == "Initializing Hushlink") return true;
  unsigned address = 0;
  unsigned value = 0;
  char end = 0;
  if (std::sscanf(line.c_str(), "FW write mem 0x%x: 0x%x%c", &address, &value, &end) != 2) {
    return false;
  }
  char expected[64];
  std::snprintf(expected, sizeof expected, "FW write mem 0x%x: 0x%x", address, value);
  return line == expected && (address & 0xFFFF) == value &&
         (address >> 16 == 0xA || address >> 16 == 0xB);
}

// Two sessions overlap in one folder: the second FWinit empties the log while
// the first goes on writing. Every line stays whole, no NUL bytes appear, and
// every line of the second session is there in order.
TEST(BadHost, TwoSessionsInOneFolderKeepEveryLineWhole) {
  useHeadlessSession();
  TempWorkingDirectory directory;
  directory.writeSettings("logging = 1\n");
  int firstStarted[2];
  int secondStarted[2];
  ASSERT_EQ(::pipe(firstStarted), 0);
  ASSERT_EQ(::pipe(secondStarted), 0);
  auto session = [](std::uint32_t base, int waitFor, int announce, bool initFirst) {
    return [=] {
      if (std::freopen("/dev/null", "w", stdout) == nullptr) return 5;
      LoadedModule plugin;
      char byte = 0;
      if (!initFirst && ::read(waitFor, &byte, 1) != 1) return 1;
      if (plugin.FWinit() != 0) return 2;
      for (std::uint32_t i = 0; i < 2000; ++i) {
        if (i == 200 && ::write(announce, "x", 1) != 1) return 3;
        if (initFirst && i == 200 && ::read(waitFor, &byte, 1) != 1) return 4;
        plugin.FWwrite32(base + i, i);
      }
      plugin.FWshutdown();
      return 0;
    };
  };
  int first = -1;
  int second = -1;
  {
    // The two children run side by side; each waits for the other's signal.
    std::fflush(nullptr);
    const pid_t a = ::fork();
    if (a == 0) ::_exit(session(0xA0000, secondStarted[0], firstStarted[1], true)());
    const pid_t b = ::fork();
    if (b == 0) ::_exit(session(0xB0000, firstStarted[0], secondStarted[1], false)());
    int status = 0;
    ::waitpid(a, &status, 0);
    first = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    ::waitpid(b, &status, 0);
    second = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  const std::string log = directory.log();
  EXPECT_EQ(log.find('\0'), std::string::npos) << "NUL bytes in the log";
  std::vector<std::string> fromSecond;
  for (const std::string& line : lines(log)) {
    EXPECT_TRUE(isWholeLine(line)) << "torn line: " << line;
    if (line.rfind("FW write mem 0xb", 0) == 0) fromSecond.push_back(line);
  }
  ASSERT_EQ(fromSecond.size(), 2000u);
  EXPECT_EQ(fromSecond.back(), "FW write mem 0xb07cf: 0x7cf");
}

// ---- a desktop whose dialog programs fail ----

// A stale DISPLAY: every dialog program exits with a failure of its own.
// The message is not lost: it reaches standard error, after each program
// has been tried once.
TEST(BadHost, ADialogProgramThatFailsDoesNotSwallowTheMessage) {
  TempWorkingDirectory directory(TempWorkingDirectory::kEmpty);
  fs::create_directory("bin");
  for (const char* program : {"zenity", "kdialog", "xmessage"}) {
    writeFile(directory.path() / "bin" / program,
              "#!/bin/sh\necho \"$0\" >> " + (directory.path() / "tried").string() +
                  "\necho \"cannot open display\" >&2\nexit 1\n");
    fs::permissions(directory.path() / "bin" / program, fs::perms::owner_all);
  }
  const CommandResult result = [&] {
    ScopedEnvironment environment(
        {{"PATH", (directory.path() / "bin").c_str()}, {"DISPLAY", ":97"}});
    LoadedModule plugin;
    CapturedOutput err(2);
    plugin.FWabout();
    return CommandResult{0, "", err.text()};
  }();
  EXPECT_EQ(result.err,
            "cannot open display\ncannot open display\ncannot open display\n"
            "Message: Hushlink：纯粹的空插件。\n");
  const std::string bin = (directory.path() / "bin/").string();
  EXPECT_EQ(readFile(directory.path() / "tried"),
            bin + "zenity\n" + bin + "kdialog\n" + bin + "xmessage\n");
}

}  // namespace
}  // namespace hushlink::testing
