// SPDX-License-Identifier: GPL-2.0-or-later
// hushlink-host summary: what a game did with the controller, from the
// plugin's log, one row per register offset instead of one line per access.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "host/commands/command.h"
#include "host/formats/log_summary.h"
#include "host/formats/plugin_log.h"
#include "host/report.h"
#include "plugin/hushlink.h"

namespace hushlink::host {
namespace {

// An estimated count is marked as one: "~1234".
std::string counted(std::uint64_t count, bool estimated) {
  // An estimated count of 1234 comes out as "~1234"; an exact one has no mark.
  std::string text = estimated ? "~" : "";
  text += std::to_string(count);
  return text;
}

// The listed values, and how many more there are.
std::string listed(const std::vector<std::uint32_t>& values, std::uint64_t count, bool estimated) {
  // Each value is written with hex(), one space between them. When the count is more than the
  // values listed, the rest follow with the same mark. For example, two values with an exact count
  // of 5 end in " +3 more". An estimate below the number listed adds no tail, and the check keeps
  // the unsigned subtraction from wrapping.
  std::string text;
  for (const std::uint32_t value : values) {
    if (!text.empty()) text += ' ';
    text += hex(value);
  }
  if (count > values.size()) {
    text += " +";
    text += counted(count - values.size(), estimated);
    text += " more";
  }
  return text;
}

using Row = std::vector<std::string>;

// The columns of cells() must keep this order. printTable right-aligns columns 2 to 4 by their
// position here.
const Row kHeader = {"offset", "addresses",     "reads",    "writes",
                     "values", "first written", "last read"};

Row cells(const OffsetSummary& offset) {
  // A missing last read gives an empty cell. The table shows it as "-"; the CSV leaves it empty.
  return {hex(offset.offset, 4),
          listed(offset.addresses, offset.addressCount, offset.addressCountEstimated),
          std::to_string(offset.reads),
          std::to_string(offset.writes),
          counted(offset.valueCount, offset.valueCountEstimated),
          listed(offset.valuesWritten, offset.valueCount, offset.valueCountEstimated),
          offset.lastRead ? hex(*offset.lastRead) : std::string()};
}

// Only the header and one row per offset are printed: the totals appear in the table alone.
void printCsv(const LogSummary& summary) {
  // No cell holds a comma or a quote: none needs quoting.
  const auto print = [](const Row& row) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      std::printf("%s%s", i == 0 ? "" : ",", row[i].c_str());
    }
    std::printf("\n");
  };
  // The header is copied because kHeader is const and printTable also uses it unchanged. Spaces
  // become underscores, so "first written" prints as "first_written".
  Row header = kHeader;
  for (std::string& name : header) {
    for (char& c : name) c = c == ' ' ? '_' : c;
  }
  print(header);
  for (const OffsetSummary& offset : summary.offsets) print(cells(offset));
}

void printTable(const LogSummary& summary) {
  // The totals come first, above a blank line and the rows.
  std::printf("sessions:            %" PRIu64 "\n", summary.sessions);
  std::printf("reads:               %" PRIu64 "\n", summary.reads);
  std::printf("writes:              %" PRIu64 "\n", summary.writes);
  std::printf("offsets:             %zu\n", summary.offsets.size());
  // The register's address is printed in both cases. The count takes "time" for 1 and "times" for
  // any other number.
  if (summary.fixedRegisterReads == 0) {
    std::printf("fixed-read register: %s not read\n", hex(HUSHLINK_FIXED_READ_ADDRESS).c_str());
  } else {
    std::printf("fixed-read register: %s read %" PRIu64 " time%s\n",
                hex(HUSHLINK_FIXED_READ_ADDRESS).c_str(), summary.fixedRegisterReads,
                summary.fixedRegisterReads == 1 ? "" : "s");
  }
  // The header is row 0, so the column widths also fit its names.
  std::vector<Row> rows = {kHeader};
  for (const OffsetSummary& offset : summary.offsets) rows.push_back(cells(offset));
  for (Row& row : rows) {
    for (std::string& cell : row) {
      // Dashes replace empty cells before the widths are measured, so a column of empty cells is
      // still one wide.
      if (cell.empty()) cell.assign(1, '-');
    }
  }
  // Each column is as wide as its longest cell. This is why the padding below never goes negative.
  std::vector<std::size_t> widths(kHeader.size(), 0);
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  // Counts line up on the right, lists on the left; the last column is not
  // padded, so no row ends in blanks.
  const auto isCount = [](std::size_t column) { return column >= 2 && column <= 4; };
  std::printf("\n");
  for (const Row& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += "  ";
      const std::string padding(widths[i] - row[i].size(), ' ');
      if (isCount(i)) {
        // A count is right-aligned: in a column 6 wide, "42" gets four spaces before it.
        line += padding + row[i];
      } else {
        // The last column gets no padding after it.
        line += row[i] + (i + 1 < row.size() ? padding : "");
      }
    }
    std::printf("%s\n", line.c_str());
  }
}

int summarize(const Invocation& invocation) {
  PluginLog log;
  std::string error;
  // The log named by the single operand is opened. If it cannot be opened, the command exits with
  // the trouble status.
  if (!log.open(invocation.operands[0], error)) return fail(error, kExitTrouble);
  // A log of unknown size, such as standard input, gives the progress a total of 0.
  Progress progress("summing up", log.name(), log.size().value_or(0));
  log.showProgress(progress);
  LogSummary summary;
  const bool read = summarizeLog(log, summary, error);
  // The progress is finished whether or not the log was read, before either the error or the
  // summary is printed.
  progress.finish();
  if (!read) return fail(error, kExitTrouble);
  // Only --csv changes the output, and only its form: both forms come from the same summary.
  if (invocation.has("--csv")) {
    printCsv(summary);
  } else {
    printTable(summary);
  }
  return kExitSuccess;
}

// Built once, before the command: it names the fixed-read register as the
// log prints it.
const std::string kDescription =
    "The rows come in the order of the offsets touched, under the totals of the whole log. The "
    "offset is the address's low 16 bits. Sessions are counted by their "
    "\"" HUSHLINK_SESSION_START_LINE
    "\" lines. A row shows the addresses that reached the offset "
    "(the lowest four, and how many more), the reads and the writes, how many distinct values were "
    "written and the first four of them, and the last value read. The totals count the sessions, "
    "reads, writes and offsets, and say whether the fixed-read register " +
    hex(HUSHLINK_FIXED_READ_ADDRESS) +
    " was read. A count of distinct addresses or values is exact up to 32; past that it is an "
    "estimate, marked with a ~ (\"~1234\", \"+~1230 more\"). An estimate's standard error is "
    "1.6% (99.7% of estimates are within 5%) while the log holds at most 4,096 of them; past "
    "that they share a fixed memory, and the error grows 1.4 times each time their number "
    "doubles, to 9.2% for the most a log can hold (two at each of the 65,536 offsets). Reads, "
    "writes, sessions, offsets, the lowest addresses, the first values written and the last value "
    "read are always exact, and the summary takes under 64 MiB of memory however many lines the "
    "log holds. LOG is read as replay reads it, and may be - for standard input. It is an error "
    "when the log holds no plugin line at all, when an access line is garbled (\"LOG:N: not a "
    "register access line\"), and when an access or \"" HUSHLINK_SESSION_START_LINE
    "\" line stops partway, its rest never written (\"LOG:N: line is cut short\"): a summary of "
    "what is left would miscount. On a terminal, a long log shows its progress on standard error. "
    "Exit status: 0 with the summary, 2 for trouble (a log that cannot be read, a garbled or cut "
    "line).";

constexpr Option kOptions[] = {
    {"--csv", nullptr, "print the rows alone, as comma-separated values under a header line"},
};

}  // namespace

// kDescription is defined earlier in this file, so it is built before this object takes its
// c_str(). The pointer stays valid because the string lives for the whole program.
const Command kSummaryCommand = {"summary",
                                 "LOG",
                                 kOptions,
                                 "Sum up a plugin's log, one row per register offset.",
                                 kDescription.c_str(),
                                 nullptr,
                                 summarize,
                                 kExitTrouble};

}  // namespace hushlink::host
