// SPDX-License-Identifier: GPL-2.0-or-later
// How summary and replay read a log that no one meant to write: a zero-filled
// tail after a power cut, lines that quote escape sequences or run to
// megabytes, a disk that fails partway, a pipe that stays open, a terminal.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace hushlink::testing {
namespace {

using namespace std::string_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kFixtures = HUSHLINK_FIXTURES_DIRECTORY;

class LogReadingTest : public HarnessTest {};

// ASAN_OPTIONS that let a sanitized harness take a library preloaded after
// its runtime, beside the options the run already has.
std::string afterSanitizerRuntime() {
  const char* options = std::getenv("ASAN_OPTIONS");
  return (options != nullptr && *options != '\0' ? options + ":"s : ""s) +
         "verify_asan_link_order=0";
}

// What follows a line's text (NULs, CRs, anything after a NUL, no line end
// at all) is one rule for every kind of line: a session start with a NUL
// tail starts a session as an access with one is an access, and a piece of
// either is cut short. A line whose end was lost (NULs after its text, or
// the log's end before its LF) may have lost digits of its value: it counts
// only where all eight are there or a CR shows where it ended. One whose
// bytes go on after NULs lost its middle.
struct TailCase {
  const char* name;
  std::string log;  // or, when it starts with "fixture:", that fixture
  int exitCode;
  std::string out;  // the start of it
  std::string err;  // "LOG" stands for the log's name
  friend void PrintTo(const TailCase& c, std::ostream* os) { *os << c.name; }
};

class LineTailTest : public LogReadingTest, public ::testing::WithParamInterface<TailCase> {};

TEST_P(LineTailTest, SumsUpOrNamesTheCutLine) {
  const TailCase& c = GetParam();
  std::string log = "tail.log";
  if (c.log.rfind("fixture:", 0) == 0) {
    log = kFixtures + "/" + c.log.substr(8);
  } else {
    writeFile(directory.path() / log, c.log);
  }
  const CommandResult result = runHost({"summary", log});
  EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
  EXPECT_THAT(result.out, StartsWith(c.out));
  std::string err = c.err;
  if (const auto at = err.find("LOG"); at != std::string::npos) err.replace(at, 3, log);
  EXPECT_EQ(result.err, err);
}

std::string totals(int sessions, int reads, int writes) {
  return "sessions:            " + std::to_string(sessions) +
         "\nreads:               " + std::to_string(reads) +
         "\nwrites:              " + std::to_string(writes) + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Logs, LineTailTest,
    ::testing::Values(
        TailCase{"SessionStartWithANulTail",
                 "Initializing Hushlink\0\0\0\nFW write mem 0x4: 0x1\nInitializing Hushlink\n"s, 0,
                 totals(2, 0, 1), ""},
        TailCase{"AccessWithANulTail", "FW read mem 0x4: 0x12345678\0\0\n"s, 0, totals(0, 1, 0),
                 ""},
        TailCase{"ValueThatMayHaveLostDigitsToNuls", "FW read mem 0x4: 0x1234\0\0\n"s, 2, "",
                 "hushlink-host: LOG:1: line is cut short: FW read mem 0x4: 0x1234\n"},
        TailCase{"ValueThatMayHaveLostDigitsToTheEnd",
                 "FW write mem 0x4: 0x1\nFW read mem 0x4: 0x1"s, 2, "",
                 "hushlink-host: LOG:2: line is cut short: FW read mem 0x4: 0x1\n"},
        TailCase{"ACrShowsWhereTheLineEnded", "FW write mem 0x4: 0x1\r\0\nFW read mem 0x4: 0x1\r"s,
                 0, totals(0, 1, 1), ""},
        TailCase{"BytesAfterTheNulsLostTheMiddle",
                 "FW read mem 0x4: 0x12345678\0: 0x5\nFW read mem 0x8: 0x0\n"s, 2, "",
                 "hushlink-host: LOG:1: line is cut short: FW read mem 0x4: 0x12345678\n"},
        TailCase{"CrsAroundNuls", "Initializing Hushlink\r\0\0\r\nFW write mem 0x4: 0x1\r\0\n"s, 0,
                 totals(1, 0, 1), ""},
        TailCase{"SessionStartCutWithANulTail", "FW read mem 0x4: 0x0\nInitializ\0\0\0\n"s, 2, "",
                 "hushlink-host: LOG:2: line is cut short: Initializ\n"},
        TailCase{"AccessWordsCutWithNuls", "FW read mem 0x4: 0x0\nFW re\0\0\0"s, 2, "",
                 "hushlink-host: LOG:2: line is cut short: FW re\n"},
        TailCase{"AddressCutWithNuls", "FW read mem 0x4: 0x0\nFW read mem 0x12\0\0"s, 2, "",
                 "hushlink-host: LOG:2: line is cut short: FW read mem 0x12\n"},
        TailCase{"CutAfterTheSeparator", "FW read mem 0x4: 0x0\nFW read mem 0x12: 0x\n"s, 2, "",
                 "hushlink-host: LOG:2: line is cut short: FW read mem 0x12: 0x\n"},
        // Any other byte after the text is part of it: the line is no longer
        // what it began as.
        TailCase{"StrayByteAfterASessionStart", "Initializing Hushlink.\nFW read mem 0x4: 0x0\n"s,
                 0, totals(0, 1, 0), ""},
        TailCase{"StrayByteAfterAnAccess", "FW read mem 0x4: 0x0.\n"s, 2, "",
                 "hushlink-host: LOG:1: not a register access line: FW read mem 0x4: 0x0.\n"},
        // As a file system can leave a log after a power cut: the blocks
        // past the last one written come back as zeros, after a whole line
        // or inside one.
        TailCase{"ZeroFilledAfterAWholeLine", "fixture:zeroed-after-a-line.log", 0, totals(1, 2, 2),
                 ""},
        TailCase{"ZeroFilledInsideALine", "fixture:zeroed-inside-a-line.log", 2, "",
                 "hushlink-host: LOG:6: line is cut short: FW write mem 0x1f80\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A session start with a NUL tail starts a fresh store for replay too: a
// read after it sees zero, not what the session before wrote.
TEST_F(LogReadingTest, ReplayStartsAFreshStoreAtASessionStartWithANulTail) {
  writeFile(directory.path() / "tail.log",
            "FW write mem 0x10: 0x5\nInitializing Hushlink\0\0\0\nFW read mem 0x10: 0x0\n"s);
  const CommandResult result = runHost({"replay", HUSHLINK_MODULE, "tail.log"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out,
            "replayed 2 accesses (1 reads, 1 writes) from tail.log: every read matched\n");
}

// A message quotes at most 80 bytes of its line, with control bytes,
// backslashes and bytes that are no UTF-8 escaped: a log cannot clear or
// retitle the terminal, nor flood it.
struct QuoteCase {
  const char* name;
  std::string line;
  std::string quoted;
  friend void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }
};

class QuoteTest : public LogReadingTest, public ::testing::WithParamInterface<QuoteCase> {};

TEST_P(QuoteTest, QuotesTheLineShortAndSafe) {
  const QuoteCase& c = GetParam();
  writeFile(directory.path() / "bad.log", "Initializing Hushlink\n" + c.line + "\n");
  for (const char* command : {"summary", "replay"}) {
    const CommandResult result = command == "summary"s
                                     ? runHost({command, "bad.log"})
                                     : runHost({command, HUSHLINK_MODULE, "bad.log"});
    EXPECT_EQ(result.exitCode, 2) << command;
    EXPECT_EQ(result.err,
              "hushlink-host: bad.log:2: not a register access line: " + c.quoted + "\n")
        << command;
  }
}

const std::string kSixty(60, 'x');

INSTANTIATE_TEST_SUITE_P(
    Lines, QuoteTest,
    ::testing::Values(QuoteCase{"AGarbledLineOf300Kilobytes",
                                "FW read mem 0x4: 0x0" + std::string(300000, 'x'),
                                "FW read mem 0x4: 0x0" + kSixty + "..."},
                      QuoteCase{"EscapeSequences", "FW read mem 0x4\x1b]0;pwned\x07: 0x0\x1b[2J",
                                "FW read mem 0x4\\x1b]0;pwned\\x07: 0x0\\x1b[2J"},
                      QuoteCase{"Utf8KeptTheRestEscaped",
                                "FW write mem 0x\xc3\xa9\xff\xc2\x9b\xed\xa0\x80\\",
                                "FW write mem 0x\xc3\xa9\\xff\\xc2\\x9b\\xed\\xa0\\x80\\\\"},
                      QuoteCase{"ACharacterTheCutWouldSplit",
                                "FW read mem 0x4: 0x0" + std::string(59, 'x') + "\xc3\xa9" + kSixty,
                                "FW read mem 0x4: 0x0" + std::string(59, 'x') + "..."}),
    [](const auto& info) { return std::string(info.param.name); });

// A log on a disk that fails partway: the lines whole before the failure
// are read, the piece of the line it cut is no evidence, and the failure is
// named with the system's reason, whichever block it falls in.
struct ReadErrorCase {
  const char* name;
  std::size_t failAfter;
  friend void PrintTo(const ReadErrorCase& c, std::ostream* os) { *os << c.name; }
};

class ReadErrorTest : public LogReadingTest, public ::testing::WithParamInterface<ReadErrorCase> {};

TEST_P(ReadErrorTest, NamesTheFailureNotALine) {
  // 400,000 bytes of a session whose reads all match, in lines of 30
  // bytes: the failure falls inside one.
  std::string log = "Initializing Hushlink\n";
  while (log.size() < 400000) log += "FW write mem 0x1f800100: 0x1\nFW read mem 0x1f800100: 0x1\n";
  writeFile(directory.path() / "disk.log", log);
  const std::size_t failAfter = GetParam().failAfter;
  const std::string linesBefore =
      std::to_string(std::count(log.begin(), log.begin() + failAfter, '\n'));
  const std::string after = std::to_string(failAfter);
  const std::string asanOptions = afterSanitizerRuntime();
  const ScopedEnvironment failing({{"LD_PRELOAD", HUSHLINK_FAILING_CALLS},
                                   {"HUSHLINK_FAIL_READ_AFTER", after.c_str()},
                                   {"ASAN_OPTIONS", asanOptions.c_str()}});
  for (const auto& arguments : {std::vector<std::string>{"summary", "disk.log"},
                                std::vector<std::string>{"replay", HUSHLINK_MODULE, "disk.log"}}) {
    const CommandResult result = runHost(arguments);
    EXPECT_EQ(result.exitCode, 2) << arguments[0];
    EXPECT_EQ(result.out, "") << arguments[0];
    EXPECT_EQ(result.err, "hushlink-host: disk.log: read error after line " + linesBefore +
                              ": Input/output error\n")
        << arguments[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, ReadErrorTest,
                         ::testing::Values(ReadErrorCase{"InTheFirstBlock", 1000},
                                           ReadErrorCase{"InALaterBlock", 200000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Threads the system will not start, or will not join: the reader does
// their work on the caller's thread and reads the log the same with none of
// its threads, one, two or all of them, and with none of them joined. The
// log takes several blocks, and its last line is at fault.
struct ThreadCase {
  const char* name;
  const char* threadsStarted;  // how many the system starts, or all
  const char* failJoin;
  friend void PrintTo(const ThreadCase& c, std::ostream* os) { *os << c.name; }
};

class ThreadFailureTest : public LogReadingTest,
                          public ::testing::WithParamInterface<ThreadCase> {};

TEST_P(ThreadFailureTest, ReadsTheLogTheSame) {
  std::string log = "Initializing Hushlink\n";
  int pairs = 0;
  for (; log.size() < 600000; ++pairs) {
    log += "FW write mem 0x1f800100: 0x1\nFW read mem 0x1f800100: 0x1\n";
  }
  writeFile(directory.path() / "whole.log", log);
  writeFile(directory.path() / "garbled.log", log + "FW read mem 0x4 = 0x0\n");
  const std::string garbledLine = std::to_string(2 + 2 * pairs);
  const std::string asanOptions = afterSanitizerRuntime();
  const ScopedEnvironment failing({{"LD_PRELOAD", HUSHLINK_FAILING_CALLS},
                                   {"HUSHLINK_THREADS_STARTED", GetParam().threadsStarted},
                                   {"HUSHLINK_FAIL_JOIN", GetParam().failJoin},
                                   {"ASAN_OPTIONS", asanOptions.c_str()}});
  const CommandResult summed = runHost({"summary", "whole.log"});
  EXPECT_EQ(summed.exitCode, 0) << summed.err;
  EXPECT_THAT(summed.out, StartsWith(totals(1, pairs, pairs)));
  EXPECT_EQ(summed.err, "");
  const CommandResult replayed = runHost({"replay", HUSHLINK_MODULE, "whole.log"});
  EXPECT_EQ(replayed.exitCode, 0) << replayed.err;
  EXPECT_EQ(replayed.out, "replayed " + std::to_string(2 * pairs) + " accesses (" +
                              std::to_string(pairs) + " reads, " + std::to_string(pairs) +
                              " writes) from whole.log: every read matched\n");
  EXPECT_EQ(replayed.err, "");
  for (const std::string command : {"summary", "replay"}) {
    const CommandResult refused = runHost(
        command == "summary" ? std::vector<std::string>{"summary", "garbled.log"}
                             : std::vector<std::string>{"replay", HUSHLINK_MODULE, "garbled.log"});
    EXPECT_EQ(refused.exitCode, 2) << command;
    EXPECT_EQ(refused.err, "hushlink-host: garbled.log:" + garbledLine +
                               ": not a register access line: FW read mem 0x4 = 0x0\n")
        << command;
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, ThreadFailureTest,
                         ::testing::Values(ThreadCase{"All", nullptr, nullptr},
                                           ThreadCase{"None", "0", nullptr},
                                           ThreadCase{"One", "1", nullptr},
                                           ThreadCase{"Two", "2", nullptr},
                                           ThreadCase{"NoneJoined", nullptr, "1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A pipe that stays open: each line is handled as it arrives, so an error
// or a mismatch is reported while the writer is still there (tail -f). The
// script holds the pipe open for as long as the harness runs; a harness
// that waits for its end is stopped after two minutes and fails.
struct PipeCase {
  const char* name;
  std::string command;
  std::string log;
  int exitCode;
  std::string err;
  friend void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.name; }
};

class OpenPipeTest : public LogReadingTest, public ::testing::WithParamInterface<PipeCase> {};

TEST_P(OpenPipeTest, ReportsWhileThePipeStaysOpen) {
  const PipeCase& c = GetParam();
  writeFile(directory.path() / "lines.log", c.log);
  const std::string script = "mkfifo pipe && exec 3<>pipe && cat lines.log >&3 && timeout 120 " +
                             std::string(HUSHLINK_HOST) + " " + c.command + " - <pipe 3>&-";
  const CommandResult result = runCommand({"/bin/bash", "-c", script});
  EXPECT_EQ(result.exitCode, c.exitCode);
  EXPECT_EQ(result.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Pipes, OpenPipeTest,
    ::testing::Values(PipeCase{"SummaryCutLine", "summary",
                               "Initializing Hushlink\nFW read mem 0x1\n", 2,
                               "hushlink-host: <stdin>:2: line is cut short: FW read mem 0x1\n"},
                      PipeCase{"ReplayMismatch", "replay "s + HUSHLINK_MODULE,
                               "Initializing Hushlink\nFW write mem 0x4: 0x5\n"
                               "FW read mem 0x4: 0x6\n",
                               1,
                               "hushlink-host: <stdin>:3: FW read mem 0x4: logged 0x6, the module "
                               "read 0x5\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Progress shows on standard error where that is a terminal, counts every
// byte read (those of lines passed over too) and ends at 100%; elsewhere
// nothing but the result is printed.
TEST_F(LogReadingTest, ProgressCountsEveryByteOnATerminalOnly) {
  std::string log;
  while (log.size() < (3u << 20)) log += "an emulator's own line, passed over\n";
  log += "Initializing Hushlink\nFW read mem 0x4: 0x0\n";
  writeFile(directory.path() / "long.log", log);
  const CommandResult plain = runHost({"summary", "long.log"});
  EXPECT_EQ(plain.exitCode, 0);
  EXPECT_EQ(plain.err, "");
  if (!std::filesystem::exists("/usr/bin/script")) {
    GTEST_SKIP() << "no script(1) to give it a terminal";
  }
  const CommandResult terminal = runCommand(
      {"/usr/bin/script", "-qec", std::string(HUSHLINK_HOST) + " summary long.log", "/dev/null"});
  EXPECT_EQ(terminal.exitCode, 0);
  EXPECT_TRUE(std::regex_search(terminal.out, std::regex("\rsumming up long.log: +[1-9][0-9]?%")))
      << "no progress while lines are passed over";
  EXPECT_THAT(terminal.out, HasSubstr("\rsumming up long.log: 100%"));
  EXPECT_THAT(terminal.out, HasSubstr("sessions:            1"));
}

// Each log in fixtures/logs-with-outputs reads as the outputs kept beside
// it say, byte for byte: summed up as a table and as CSV, and replayed where
// every read matches.
std::vector<std::string> logsWithOutputs() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(kFixtures + "/logs-with-outputs")) {
    if (entry.path().extension() == ".log") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class KeptOutputTest : public LogReadingTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(KeptOutputTest, StaysByteForByte) {
  const std::string base = kFixtures + "/logs-with-outputs/" + GetParam();
  const std::string log = GetParam() + ".log";
  writeFile(directory.path() / log, readFile(base + ".log"));
  struct Output {
    std::vector<std::string> arguments;
    std::string expected;
  };
  std::vector<Output> outputs = {{{"summary", log}, ".summary"},
                                 {{"summary", "--csv", log}, ".csv"}};
  if (std::filesystem::exists(base + ".replay")) {
    outputs.push_back({{"replay", HUSHLINK_MODULE, log}, ".replay"});
  }
  for (const Output& output : outputs) {
    const CommandResult result = runHost(output.arguments);
    EXPECT_EQ(result.exitCode, 0) << output.expected << ": " << result.err;
    EXPECT_EQ(result.err, "") << output.expected;
    EXPECT_EQ(result.out, readFile(base + output.expected)) << output.expected;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, KeptOutputTest, ::testing::ValuesIn(logsWithOutputs()),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace hushlink::testing
