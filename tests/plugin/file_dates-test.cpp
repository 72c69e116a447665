// SPDX-License-Identifier: GPL-2.0-or-later
// Files dated anywhere a file system can date them work as files dated
// today: a restored backup, an unpacked archive, a clock set wrong, and from
// 2038-01-19 every file's change time. A 32-bit time cannot hold such a
// date, so a plugin that asks the system about its files with one takes a
// whole, usable file for a broken one.
#include <cstdint>
#include <filesystem>

#include "tests/support/file_situations.h"
#include "tests/support/test_support.h"

namespace hushlink::testing {
namespace {

namespace fs = std::filesystem;

enum class Dated { SettingsFile, SettingsFolder, LogFile, LogFolder };

struct DateCase {
  const char* name;
  friend void PrintTo(const DateCase& c, std::ostream* os) { *os << c.name; }
  Dated what;
  std::int64_t secondsSince1970;
};

constexpr std::int64_t k2040 = 2208988800;  // 2040-01-01, past a signed 32-bit time
constexpr std::int64_t k2106 = 4295030400;  // 2106-02-08, past an unsigned one
constexpr std::int64_t k1960 = -315619200;  // 1960-01-01

fs::path pathOf(Dated what) {
  switch (what) {
    case Dated::SettingsFile:
      return "inis/Hushlink.ini";
    case Dated::SettingsFolder:
      return "inis";
    case Dated::LogFile:
      return "logs/Hushlink.log";
    case Dated::LogFolder:
      return "logs";
  }
  return {};
}

class FileDateTest : public PluginTest, public ::testing::WithParamInterface<DateCase> {};

// A session with logging on, then Configure: the log holds the session's
// lines, on standard output too, and Configure saves the user's value back
// in its canonical form.
TEST_P(FileDateTest, WorksAsAFileDatedToday) {
  const DateCase& c = GetParam();
  directory.writeSettings("logging=7");
  writeFile(directory.path() / "logs" / "Hushlink.log", "an earlier session\n");
  ASSERT_TRUE(setFileDate(directory.path() / pathOf(c.what), c.secondsSince1970))
      << "this file system refuses the date";

  const std::string out = runExampleSession(plugin, [&] { plugin.FWconfigure(); });
  EXPECT_EQ(directory.log(), exampleSessionLines());
  EXPECT_EQ(out, exampleSessionLines());
  EXPECT_EQ(directory.settingsFile(), lines({"logging = 7"}));
  EXPECT_EQ(messages.texts(), std::vector<std::string>{"This space intentionally left blank."});
}

INSTANTIATE_TEST_SUITE_P(
    Dates, FileDateTest,
    ::testing::Values(DateCase{"SettingsFileIn2040", Dated::SettingsFile, k2040},
                      DateCase{"SettingsFileIn2106", Dated::SettingsFile, k2106},
                      DateCase{"SettingsFileIn1960", Dated::SettingsFile, k1960},
                      DateCase{"SettingsFolderIn2040", Dated::SettingsFolder, k2040},
                      DateCase{"SettingsFolderIn2106", Dated::SettingsFolder, k2106},
                      DateCase{"SettingsFolderIn1960", Dated::SettingsFolder, k1960},
                      DateCase{"LogFileIn2040", Dated::LogFile, k2040},
                      DateCase{"LogFileIn2106", Dated::LogFile, k2106},
                      DateCase{"LogFileIn1960", Dated::LogFile, k1960},
                      DateCase{"LogFolderIn2040", Dated::LogFolder, k2040},
                      DateCase{"LogFolderIn2106", Dated::LogFolder, k2106},
                      DateCase{"LogFolderIn1960", Dated::LogFolder, k1960}),
    [](const ::testing::TestParamInfo<DateCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hushlink::testing
