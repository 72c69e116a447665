// SPDX-License-Identifier: GPL-2.0-or-later
#include <filesystem>

#include "tests/expected.h"
#include "tests/support/file_situations.h"
#include "tests/support/test_support.h"

namespace hushlink::testing {
namespace {

// The example session's lines, with the platform's line ends (CR LF on
// Windows, in the file and on standard output alike).
const std::string kSixLines = exampleSessionLines();
// The two lines every log starts with after init: tests below compare the whole log with these
// plus the lines that came after them.
const std::string kStartLines = lines({"Hushlink plugin version 0,6", "Initializing Hushlink"});

class LogTest : public PluginTest {
 protected:
  // The session of the log's own example: init, open, read, write, close, shutdown.
  std::string runExampleSession() { return testing::runExampleSession(plugin); }
};

TEST_F(LogTest, ExampleSessionWritesSixLinesToTheFileAndToStandardOutput) {
  directory.writeSettings("logging = 1\n");
  EXPECT_EQ(runExampleSession(), kSixLines);
  EXPECT_EQ(directory.log(), kSixLines);
}

// A negative value such as -2 gives the same six lines as 1, so the check is for non-zero, not for
// positive.
TEST_F(LogTest, AnyNonZeroSettingLogs) {
  directory.writeSettings("logging = -2\n");
  EXPECT_EQ(runExampleSession(), kSixLines);
  EXPECT_EQ(directory.log(), kSixLines);
}

TEST_F(LogTest, LoggingOffLeavesAnEmptyLogAndASilentConsole) {
  directory.writeSettings("logging = 0\n");
  EXPECT_EQ(runExampleSession(), "");
  EXPECT_EQ(directory.log(), "");
}

// No zero padding and lower case: 0x0000BEEF prints as 0xbeef and 0 as 0x0. The read at 0xef00
// expects 0xbeef, the value written at 0xabcdef00.
TEST_F(LogTest, AccessLinesPrintTheFullAddressInLowerCaseHexWithoutLeadingZeros) {
  initWithLogging(1);
  // Capture starts after init, so the init lines land in the log but not in out.text(), which is
  // why the log check alone adds kStartLines.
  CapturedOutput out(1);
  plugin.FWwrite32(0xABCDEF00, 0x0000BEEF);
  plugin.FWread32(0x0000EF00);
  plugin.FWwrite32(0, 0);
  plugin.FWread32(0xFFFFFFFF);
  const std::string expected =
      lines({"FW write mem 0xabcdef00: 0xbeef", "FW read mem 0xef00: 0xbeef",
             "FW write mem 0x0: 0x0", "FW read mem 0xffffffff: 0x0"});
  EXPECT_EQ(out.text(), expected);
  EXPECT_EQ(directory.log(), kStartLines + expected);
}

// The earlier read line is gone after the second init: the log is truncated, not appended to.
TEST_F(LogTest, EachInitTruncatesTheLog) {
  initWithLogging(1);
  plugin.FWread32(0x10);
  plugin.FWshutdown();
  ASSERT_EQ(plugin.FWinit(), 0);
  plugin.FWclose();
  EXPECT_EQ(directory.log(), kStartLines + lines({"Closing Hushlink."}));
}

// After FWshutdown, open, read and close add nothing to the console or the log, which keeps only
// the init lines.
TEST_F(LogTest, LinesAfterShutdownGoNowhere) {
  initWithLogging(1);
  plugin.FWshutdown();
  CapturedOutput out(1);
  plugin.FWopen(nullptr);
  plugin.FWread32(expected::kFixedReadAddress);
  plugin.FWclose();
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(directory.log(), kStartLines);
}

// Only the inis folder exists; the plugin must still store and return 0x55, print nothing, and not
// create the logs folder.
TEST(LogWithoutLogsDirectory, PluginWorksSilently) {
  ShownMessages messages;
  TempWorkingDirectory directory(TempWorkingDirectory::kInis);
  LoadedModule plugin;
  directory.writeSettings("logging = 1\n");
  CapturedOutput out(1);
  ASSERT_EQ(plugin.FWinit(), 0);
  plugin.FWwrite32(0x20, 0x55);
  EXPECT_EQ(plugin.FWread32(0x20), 0x55u);
  plugin.FWclose();
  plugin.FWshutdown();
  EXPECT_EQ(out.text(), "");
  EXPECT_FALSE(std::filesystem::exists(directory.path() / "logs"));
}

struct LogPathCase {
  const char* name;
  bool folderInPlace;  // else a file nobody may write
  friend void PrintTo(const LogPathCase& c, std::ostream* os) { *os << c.name; }
};

class UnwritableLogTest : public PluginTest, public ::testing::WithParamInterface<LogPathCase> {};

// A log that cannot be opened: the plugin works, silently, and an old log
// stays as it was.
TEST_P(UnwritableLogTest, ThePluginRunsSilently) {
  const std::filesystem::path log = directory.path() / "logs/Hushlink.log";
  Arranged locked;
  if (GetParam().folderInPlace) {
    // A folder at the log's own path makes opening it as a file fail.
    std::filesystem::create_directory(log);
  } else {
    writeFile(log, "old log\n");
    locked = makeUnwritable(log);
    // Where makeUnwritable cannot lock a file, notHere gives the reason and the case is skipped
    // rather than failed.
    if (!locked.notHere.empty()) GTEST_SKIP() << "Not on this platform: " << locked.notHere;
  }
  directory.writeSettings("logging = 1\n");
  CapturedOutput out(1);
  ASSERT_EQ(plugin.FWinit(), 0);
  plugin.FWwrite32(0x30, 3);
  EXPECT_EQ(plugin.FWread32(0x30), 3u);
  plugin.FWshutdown();
  EXPECT_EQ(out.text(), "");
  // Only the file case has an old log to compare; in the folder case the path is a directory.
  if (!GetParam().folderInPlace) {
    EXPECT_EQ(readFile(log), "old log\n");
  }
}

// Each case's name becomes the test's suffix, for example
// Paths/UnwritableLogTest.ThePluginRunsSilently/Folder.
INSTANTIATE_TEST_SUITE_P(Paths, UnwritableLogTest,
                         ::testing::Values(LogPathCase{"Folder", true},
                                           LogPathCase{"FileNobodyMayWrite", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hushlink::testing
