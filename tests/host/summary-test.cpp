// SPDX-License-Identifier: GPL-2.0-or-later
// hushlink-host summary end to end, on fixture logs and on logs made here.
#include <gmock/gmock.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace hushlink::testing {
namespace {

const std::string kFixtures = HUSHLINK_FIXTURES_DIRECTORY;
// Two sessions, CR LF line ends, and a UTF-8 byte-order mark before its
// first line, "Initializing Hushlink": a mark read as text would hide a
// session, a CR left on would hide both and make every access malformed.
const std::string kTwoSessions = kFixtures + "/two-sessions.log";

const std::string kTwoSessionsTable =
    "sessions:            2\n"
    "reads:               6\n"
    "writes:              4\n"
    "offsets:             3\n"
    "fixed-read register: 0x1f808410 read 2 times\n"
    "\n"
    "offset  addresses                     reads  writes  values  first written   last read\n"
    "0x0004  0x1f800004                        1       0       0  -               0x0\n"
    "0x1000  0x1000 0x1f801000 0xffff1000      2       3       2  0x12345678 0x0  0x0\n"
    "0x8410  0x8410 0x1f808410                 3       1       1  0x5             0x5\n";

const std::string kTwoSessionsCsv =
    "offset,addresses,reads,writes,values,first_written,last_read\n"
    "0x0004,0x1f800004,1,0,0,,0x0\n"
    "0x1000,0x1000 0x1f801000 0xffff1000,2,3,2,0x12345678 0x0,0x0\n"
    "0x8410,0x8410 0x1f808410,3,1,1,0x5,0x5\n";

CommandResult summary(const std::string& arguments) {
  return runCommand({"/bin/sh", "-c", std::string(HUSHLINK_HOST) + " summary " + arguments});
}

struct SummaryCase {
  const char* name;
  std::string arguments;  // after "summary", through the shell
  int exitCode;
  std::string out;
  std::string err;
  friend void PrintTo(const SummaryCase& c, std::ostream* os) { *os << c.name; }
};

class SummaryTest : public ::testing::TestWithParam<SummaryCase> {
 protected:
  TempWorkingDirectory directory;
};

TEST_P(SummaryTest, PrintsTheRowsOrSaysWhyNot) {
  const SummaryCase& c = GetParam();
  const CommandResult result = summary(c.arguments);
  EXPECT_EQ(result.exitCode, c.exitCode);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Logs, SummaryTest,
    ::testing::Values(
        SummaryCase{"TwoSessions", kTwoSessions, 0, kTwoSessionsTable, ""},
        SummaryCase{"TwoSessionsAsCsv", "--csv " + kTwoSessions, 0, kTwoSessionsCsv, ""},
        SummaryCase{"FromStandardInput", "- < " + kTwoSessions, 0, kTwoSessionsTable, ""},
        SummaryCase{"NotALog", kFixtures + "/not-a-log.trace", 2, "",
                    "hushlink-host: no plugin log lines in " + kFixtures + "/not-a-log.trace\n"},
        SummaryCase{"NotALogOnStandardInput", "- < " + kFixtures + "/not-a-log.trace", 2, "",
                    "hushlink-host: no plugin log lines in <stdin>\n"},
        // A piece of a line whose rest never reached the log (a full disk)
        // is neither summed up nor passed over: a piece of an access is no
        // evidence, and one of a session start would hide its session.
        SummaryCase{
            "AccessCutShort", kFixtures + "/cut.log", 2, "",
            "hushlink-host: " + kFixtures + "/cut.log:5: line is cut short: FW write mem 0x1f8\n"},
        SummaryCase{"SessionStartCutShortOnStandardInput",
                    "- < " + kFixtures + "/cut-session-start.log", 2, "",
                    "hushlink-host: <stdin>:7: line is cut short: Initializing Hushli\n"},
        SummaryCase{"Missing", "absent.log", 2, "",
                    "hushlink-host: absent.log: cannot read log: No such file or directory\n"},
        SummaryCase{"AFolder", ".", 2, "", "hushlink-host: .: cannot read log: Is a directory\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// One offset reached through six addresses, written six distinct values, and
// a log that begins without its session start: the row lists the lowest
// four addresses and the first four values written, and counts the rest.
TEST(SummaryListsTest, ListTheFirstFewAndCountTheRest) {
  TempWorkingDirectory directory;
  std::string log;
  for (const char* line :
       {"FW write mem 0x50100: 0x6", "FW write mem 0x40100: 0x5", "FW write mem 0x30100: 0x4",
        "FW write mem 0x20100: 0x3", "FW write mem 0x10100: 0x2", "FW write mem 0x100: 0x1",
        "FW write mem 0x100: 0x6", "FW read mem 0x100: 0x6"}) {
    log += std::string(line) + "\n";
  }
  writeFile(directory.path() / "probe.log", log);
  const CommandResult result = summary("--csv probe.log");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out,
            "offset,addresses,reads,writes,values,first_written,last_read\n"
            "0x0100,0x100 0x10100 0x20100 0x30100 +2 more,1,7,6,0x6 0x5 0x4 0x3 +2 more,0x6\n");
  const CommandResult table = summary("probe.log");
  EXPECT_THAT(table.out, ::testing::StartsWith("sessions:            0\nreads:               1\n"
                                               "writes:              7\noffsets:             1\n"
                                               "fixed-read register: 0x1f808410 not read\n"));
}

// The log is read as replay reads it: a line that starts like an access but
// is none stops the summary at its line.
TEST(SummaryListsTest, AGarbledAccessLineIsAnError) {
  TempWorkingDirectory directory;
  writeFile(directory.path() / "bad.log", "Initializing Hushlink\r\nFW read mem 0x10 = 0x0\r\n");
  const CommandResult result = summary("bad.log");
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "hushlink-host: bad.log:2: not a register access line: FW read mem 0x10 = 0x0\n");
}

// The rows of `summary --csv` on `log`, each split at its commas.
std::vector<std::vector<std::string>> csvRows(const std::string& log) {
  const CommandResult result = summary("--csv " + log);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(result.out);
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    std::vector<std::string> cells;
    std::istringstream split(line);
    for (std::string cell; std::getline(split, cell, ',');) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

std::string accessLine(const char* kind, std::uint32_t address, std::uint32_t value) {
  char line[64];
  std::snprintf(line, sizeof line, "FW %s mem 0x%x: 0x%x\n", kind, address, value);
  return line;
}

// A distinct word for each i, scattered: an odd multiplier is a bijection.
std::uint32_t scattered(std::uint32_t i) { return i * 2654435761u; }

// A count as printed, "~N" for an estimate, and whether it was one.
struct Count {
  bool estimated;
  double value;
};

Count parseCount(std::string text) {
  const bool estimated = !text.empty() && text.front() == '~';
  if (estimated) text.erase(0, 1);
  return {estimated, std::strtod(text.c_str(), nullptr)};
}

// The count in a list's "+N more" or "+~N more", with the words listed.
Count listedCount(const std::string& cell) {
  std::istringstream words(cell);
  double listed = 0;
  for (std::string word; words >> word;) {
    if (word.front() != '+') {
      ++listed;
      continue;
    }
    const Count more = parseCount(word.substr(1));
    return {more.estimated, listed + more.value};
  }
  return {false, listed};
}

// Distinct values at one offset, and distinct addresses at another: exact
// up to 32, and past that estimates within 5% of the true count, marked.
struct DistinctCase {
  const char* name;
  std::uint32_t distinct;
  friend void PrintTo(const DistinctCase& c, std::ostream* os) { *os << c.name; }
};

class DistinctCountTest : public ::testing::TestWithParam<DistinctCase> {
 protected:
  TempWorkingDirectory directory;
};

TEST_P(DistinctCountTest, ExactUpToTheLimitThenWithinTheBound) {
  const std::uint32_t n = GetParam().distinct;
  std::string log = "Initializing Hushlink\n";
  std::set<std::uint32_t> addressesUsed;
  for (std::uint32_t i = 0; i < n; ++i) {
    log += accessLine("write", 0x1F800100, scattered(i));
    log += accessLine("read", scattered(i) << 16 | 0x200, 0);
    addressesUsed.insert(scattered(i) << 16 | 0x200);
  }
  // The lowest four, as the row lists them.
  std::string lowest;
  auto address = addressesUsed.begin();
  for (int listed = 0; listed < 4 && address != addressesUsed.end(); ++listed, ++address) {
    char word[16];
    std::snprintf(word, sizeof word, "%s0x%x", listed == 0 ? "" : " ", *address);
    lowest += word;
  }
  writeFile(directory.path() / "distinct.log", log);
  const auto rows = csvRows("distinct.log");
  ASSERT_EQ(rows.size(), 2u);
  const Count values = parseCount(rows[0][4]);
  const Count addresses = listedCount(rows[1][1]);
  for (const Count& count : {values, addresses}) {
    EXPECT_EQ(count.estimated, n > 32) << rows[0][4] << " / " << rows[1][1];
    if (n <= 32) {
      EXPECT_EQ(count.value, n);
    } else {
      EXPECT_NEAR(count.value, n, 0.05 * n);
    }
  }
  // Whatever the counts, the first values and the lowest addresses are exact.
  EXPECT_THAT(rows[0][5], ::testing::StartsWith("0x0 0x9e3779b1 0x3c6ef362 0xdaa66d13"));
  EXPECT_EQ(rows[1][1].substr(0, rows[1][1].find(" +")), lowest);
}

INSTANTIATE_TEST_SUITE_P(Counts, DistinctCountTest,
                         ::testing::Values(DistinctCase{"Four", 4}, DistinctCase{"AtTheLimit", 32},
                                           DistinctCase{"OnePast", 33},
                                           DistinctCase{"AThousand", 1000},
                                           DistinctCase{"TenThousand", 10000},
                                           DistinctCase{"SixtyThousand", 60000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Past 4,096 estimated counts the sketches share their memory: each keeps
// half its registers, and the bound widens to 7% up to 8,192.
TEST(DistinctCountBudgetTest, ManyEstimatedCountsStayWithinTheirBound) {
  TempWorkingDirectory directory;
  constexpr std::uint32_t kOffsets = 5000;
  constexpr std::uint32_t kValues = 300;
  std::string log;
  for (std::uint32_t v = 0; v < kValues; ++v) {
    for (std::uint32_t offset = 0; offset < kOffsets; ++offset) {
      log += accessLine("write", offset * 4, scattered(offset * kValues + v));
    }
  }
  writeFile(directory.path() / "wide.log", log);
  const auto rows = csvRows("wide.log");
  ASSERT_EQ(rows.size(), kOffsets);
  double worst = 0;
  for (const auto& row : rows) {
    const Count values = parseCount(row[4]);
    EXPECT_TRUE(values.estimated) << row[0];
    worst = std::max(worst, std::abs(values.value - kValues) / kValues);
  }
  EXPECT_LE(worst, 0.07);
}

// Logs longer than the blocks the reader parses apart: lines keep their
// numbers across blocks and from standard input, and a line longer than a
// block is kept whole when it may be a plugin line, else passed over.
struct LongLogCase {
  const char* name;
  std::string log;
  std::string arguments;  // after "summary", through the shell
  std::string out;        // the start of it
  std::string err;
  friend void PrintTo(const LongLogCase& c, std::ostream* os) { *os << c.name; }
};

std::string accesses(int count, const char* lineEnd) {
  std::string log;
  for (int i = 0; i < count; ++i) {
    log += accessLine(i % 3 == 0 ? "write" : "read", 0x1F800000 | (i % 256) * 4, 0);
    log.insert(log.size() - 1, lineEnd);
  }
  return log;
}

const std::string kManyBlocks = "Initializing Hushlink\r\n" + accesses(150000, "\r");
const std::string kLong(3 << 20, 'x');
const std::string kLongCrs(3 << 20, '\r');

class LongLogTest : public ::testing::TestWithParam<LongLogCase> {
 protected:
  TempWorkingDirectory directory;
};

TEST_P(LongLogTest, KeepsItsLinesAndTheirNumbers) {
  const LongLogCase& c = GetParam();
  writeFile(directory.path() / "long.log", c.log);
  const CommandResult result = summary(c.arguments);
  EXPECT_EQ(result.exitCode, c.err.empty() ? 0 : 2);
  EXPECT_THAT(result.out, ::testing::StartsWith(c.out));
  EXPECT_EQ(result.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Logs, LongLogTest,
    ::testing::Values(
        LongLogCase{"ManyBlocks", kManyBlocks, "long.log",
                    "sessions:            1\nreads:               100000\n"
                    "writes:              50000\noffsets:             256\n",
                    ""},
        LongLogCase{"ManyBlocksGarbledAtTheEnd", kManyBlocks + "FW read mem 0x4 = 0x0\r\n",
                    "long.log", "",
                    "hushlink-host: long.log:150002: not a register access line: FW read mem "
                    "0x4 = 0x0\n"},
        LongLogCase{"ManyBlocksCutOnStandardInput", kManyBlocks + "FW write mem 0x1f8",
                    "- < long.log", "",
                    "hushlink-host: <stdin>:150002: line is cut short: FW write mem 0x1f8\n"},
        LongLogCase{"ALongLinePassedOver",
                    "FW read mem 0x4: 0x0\n" + kLong + "\nFW read mem 0x8: 0x0\nFW rea\n",
                    "long.log", "", "hushlink-host: long.log:4: line is cut short: FW rea\n"},
        LongLogCase{"ALongLineAtTheEnd", "Hushlink plugin version 0,6\n" + kLong, "- < long.log",
                    "", "hushlink-host: no plugin log lines in <stdin>\n"},
        LongLogCase{"AnAccessWithALongLineEnd", "FW read mem 0x10: 0x5" + kLongCrs + "\n",
                    "long.log", "sessions:            0\nreads:               1\n", ""},
        LongLogCase{"ASessionStartCutWithALongLineEnd",
                    "\xEF\xBB\xBFInitializing Hushli" + kLongCrs + "\nFW read mem 0x4: 0x0\n",
                    "long.log", "",
                    "hushlink-host: long.log:1: line is cut short: Initializing Hushli\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The address and value as written: 1 to 8 hex digits in either case, with
// anything else after them on the line making it garbled. Each line is
// read alone and then in the middle of a longer log.
struct HexCase {
  const char* name;
  std::string line;
  std::string row;  // the CSV row, or empty when the line is garbled
  friend void PrintTo(const HexCase& c, std::ostream* os) { *os << c.name; }
};

class HexTest : public ::testing::TestWithParam<HexCase> {
 protected:
  TempWorkingDirectory directory;
};

TEST_P(HexTest, ReadsTheDigitsOrRefusesTheLine) {
  const HexCase& c = GetParam();
  for (const std::string& after : {std::string(), std::string("FW read mem 0x4: 0x0\n")}) {
    writeFile(directory.path() / "hex.log", c.line + "\n" + after);
    const CommandResult result = summary("--csv hex.log");
    if (c.row.empty()) {
      EXPECT_EQ(result.exitCode, 2);
      EXPECT_EQ(result.err,
                "hushlink-host: hex.log:1: not a register access line: " + c.line + "\n");
    } else {
      EXPECT_EQ(result.exitCode, 0) << result.err;
      EXPECT_THAT(result.out, ::testing::HasSubstr("\n" + c.row + "\n"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Digits, HexTest,
    ::testing::Values(HexCase{"OneDigit", "FW write mem 0x8: 0x5", "0x0008,0x8,0,1,1,0x5,"},
                      HexCase{"EightDigits", "FW write mem 0x1f808400: 0xfedcba98",
                              "0x8400,0x1f808400,0,1,1,0xfedcba98,"},
                      HexCase{"UpperCase", "FW read mem 0x1F80ABCD: 0xABCDEF01",
                              "0xabcd,0x1f80abcd,1,0,0,,0xabcdef01"},
                      HexCase{"LeadingZeros", "FW read mem 0x00000010: 0x0000000A",
                              "0x0010,0x10,1,0,0,,0xa"},
                      HexCase{"SevenDigitsThenALetter", "FW read mem 0x10: 0x1234567g", ""},
                      HexCase{"NineDigitAddress", "FW read mem 0x1f8084000: 0x1", ""},
                      HexCase{"NineDigitValue", "FW write mem 0x4: 0x123456789", ""},
                      HexCase{"SpaceAfterTheValue", "FW write mem 0x4: 0x12345678 ", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hushlink::testing
