// SPDX-License-Identifier: GPL-2.0-or-later
#include "fuzz/log_reader_check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "host/formats/log_grammar.h"
#include "host/formats/trace.h"
#include "host/report.h"

namespace hushlink::fuzz {
namespace {

using host::LogRecord;

// The same pieces for the same bytes, so that a finding replays.
class Random {
 public:
  // Folds every byte into the state by xor and then multiply, so equal inputs give equal draws and
  // a finding replays with the same block sizes, thread counts and failure points.
  explicit Random(std::string_view bytes) {
    for (const char byte : bytes)
      state_ = (state_ ^ static_cast<unsigned char>(byte)) * 0x100000001B3u;
  }
  // Steps the state by a fixed constant, then scrambles a copy with shifts and multiplies, so the
  // state alone decides the sequence.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // Gives a draw in [0, bound), and 0 for an empty range rather than a division by zero; e.g. 1 +
  // below(16) picks a block size from 1 to 16.
  std::size_t below(std::size_t bound) { return bound == 0 ? 0 : next() % bound; }

 private:
  std::uint64_t state_ = 0xCBF29CE484222325u;
};

// Bytes handed over as a pipe or a file would: in pieces of the sizes
// `random` draws below `largestPiece` (all that is asked for where it is 0),
// failing for `failure` once `failAt` bytes are read.
class MemorySource final : public host::ByteSource {
 public:
  // `random` is taken by value, so each source draws its piece sizes from its own copy, and
  // checkLogReader's later draws do not depend on how many pieces a source cut.
  MemorySource(std::string_view bytes, std::size_t largestPiece, Random random,
               std::optional<std::size_t> failAt = std::nullopt, std::string failure = {})
      : bytes_(bytes),
        largestPiece_(largestPiece),
        random_(random),
        failAt_(failAt),
        failure_(std::move(failure)) {}

  // With a failure set, the bytes end at failAt: reads run up to it, and the next read there
  // returns 0 with `failure` filled in. Without one, 0 comes only at the end. A piece is capped by
  // `most` and, where largestPiece_ is set, by 1 to largestPiece_ bytes drawn on each call; e.g.
  // most 4096 and largestPiece_ 300 give 1 to 300 bytes.
  std::size_t read(char* into, std::size_t most, std::string& failure) override {
    std::size_t end = bytes_.size();
    if (failAt_) {
      if (at_ == *failAt_) {
        failure = failure_;
        return 0;
      }
      end = *failAt_;
    }
    std::size_t size = std::min(most, end - at_);
    if (largestPiece_ > 0) size = std::min(size, 1 + random_.below(largestPiece_));
    std::memcpy(into, bytes_.data() + at_, size);
    at_ += size;
    return size;
  }

 private:
  std::string_view bytes_;
  std::size_t largestPiece_;
  Random random_;
  std::optional<std::size_t> failAt_;
  std::string failure_;
  // Counts the bytes handed over so far; it never passes failAt_ or the end of bytes_.
  std::size_t at_ = 0;
};

// Names the log in every error message, so that the two readers' messages can be compared as
// strings.
const std::string kName = "fuzz.log";
// Beyond all the threads a reader starts: the reader is tried with each
// number of threads from none to all.
constexpr unsigned kMostThreadsTried = 4;
// Is both what the failing source reports and what readPlainly is told to expect, so the two
// messages match word for word.
const std::string kFailure = "Input/output error";

// Holds the records and error in the plain reader's shape, plus the count of bytes the real reader
// says it consumed.
struct RealReading {
  PlainReading reading;
  std::uintmax_t consumed;
};

// Drives host::PluginLog to its end over `source`. The size is passed only when sizeKnown, so the
// path for a log of unknown length, such as a pipe, is tried too. Records are gathered until
// next() returns false, then the error and the consumed count are taken.
RealReading readReally(host::ByteSource& source, bool sizeKnown, std::size_t size,
                       std::size_t blockSize, unsigned mostThreads = host::PluginLog::kAllThreads) {
  host::PluginLog log;
  log.open(source, kName, sizeKnown ? std::optional<std::uintmax_t>(size) : std::nullopt, blockSize,
           mostThreads);
  RealReading real;
  LogRecord record;
  while (log.next(record)) real.reading.records.push_back(record);
  real.reading.error = log.error();
  real.consumed = log.consumed();
  return real;
}

// Names the kind by its position in LogRecord::Kind (session start, read, write) and prints the
// address and value in hex, for a mismatch's message.
std::string describe(const LogRecord& record) {
  static constexpr const char* kKinds[] = {"session start", "read", "write"};
  std::ostringstream text;
  text << "line " << record.line << ": " << kKinds[static_cast<int>(record.kind)] << " 0x"
       << std::hex << record.address << " 0x" << record.value;
  return text.str();
}

// Session starts match on kind and line alone: readPlainly stores 0 for their address and value,
// so the real reader's fields there go uncompared.
bool operator==(const LogRecord& a, const LogRecord& b) {
  return a.kind == b.kind && a.line == b.line &&
         (a.kind == LogRecord::Kind::SessionStart ||
          (a.address == b.address && a.value == b.value));
}

// Returns the first disagreement, or an empty string. It checks records first, then errors, then,
// only where the plain reader found no error and a length is given, whether every byte was
// consumed. E.g. plain [A, B] against real [A] differ at record 1, reported as B against "none".
std::string compare(const char* way, const PlainReading& plain, const RealReading& real,
                    std::optional<std::size_t> consumedAtTheEnd) {
  const auto& expected = plain.records;
  const auto& got = real.reading.records;
  const auto [first, second] =
      std::mismatch(expected.begin(), expected.end(), got.begin(), got.end(),
                    [](const auto& a, const auto& b) { return a == b; });
  if (first != expected.end() || second != got.end()) {
    return std::string(way) + ": record " + std::to_string(first - expected.begin()) +
           ": the plain reader has " + (first != expected.end() ? describe(*first) : "none") +
           ", the real one " + (second != got.end() ? describe(*second) : "none");
  }
  if (plain.error != real.reading.error) {
    return std::string(way) + ": the plain reader says \"" + plain.error + "\", the real one \"" +
           real.reading.error + "\"";
  }
  if (plain.error.empty() && consumedAtTheEnd && real.consumed != *consumedAtTheEnd) {
    return std::string(way) + ": read " + std::to_string(real.consumed) + " bytes of " +
           std::to_string(*consumedAtTheEnd);
  }
  return {};
}

}  // namespace

PlainReading readPlainly(std::string_view bytes, const std::string& name,
                         std::optional<std::size_t> failAt, const std::string& failure) {
  PlainReading reading;
  bool pluginLines = false;
  std::uint64_t number = 0;
  // Keeps only the bytes before the failure, since no later byte can ever be read.
  if (failAt) bytes = bytes.substr(0, *failAt);
  // A byte-order mark is no part of the first line.
  if (bytes.starts_with(host::kUtf8Mark)) bytes.remove_prefix(host::kUtf8Mark.size());
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    // Where reading fails, a line whose LF never came is no line.
    if (end == std::string_view::npos && failAt) break;
    const std::string_view line = bytes.substr(0, end);
    // A last line without an LF takes the rest, which ends the loop.
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    ++number;
    std::string_view text;
    // The second argument tells readLine whether the line ended in an LF, so a final unterminated
    // line can read differently from the same text with one.
    const host::LineMeaning meaning = host::readLine(line, end != std::string_view::npos, text);
    using Kind = host::LineMeaning::Kind;
    // Every error about this line starts "NAME:NUMBER: ".
    const std::string at = name + ":" + std::to_string(number) + ": ";
    switch (meaning.kind) {
      case Kind::PassedOver:
        break;
      case Kind::SessionStart:
        reading.records.push_back({LogRecord::Kind::SessionStart, 0, 0, number});
        pluginLines = true;
        break;
      case Kind::Read:
      case Kind::Write:
        reading.records.push_back(
            {meaning.kind == Kind::Read ? LogRecord::Kind::Read : LogRecord::Kind::Write,
             meaning.address, meaning.value, number});
        pluginLines = true;
        break;
      case Kind::CutShort:
        reading.error = at + "line is cut short: " + host::printable(text, host::kQuotedBytes);
        return reading;
      case Kind::Garbled:
        reading.error =
            at + "not a register access line: " + host::printable(text, host::kQuotedBytes);
        return reading;
    }
  }
  // A set failAt means the source failed after these bytes, whether or not any plugin line was
  // seen.
  if (failAt) {
    reading.error = name + ": read error after line " + std::to_string(number) + ": " + failure;
  } else if (!pluginLines) {
    reading.error = "no plugin log lines in " + name;
  }
  return reading;
}

// Tries four ways in turn, each only if those before agreed. The first reads whole with the size
// known. The second reads in blocks of 1 to 16 bytes on 0 to kMostThreadsTried threads. The third
// reads in pieces of up to 1 to 300 bytes with the size unknown. The last fails at a drawn offset,
// against a plain reading failing there. All draws come from `random`, seeded by the bytes.
std::string checkLogReader(std::string_view bytes) {
  const PlainReading plain = readPlainly(bytes, kName);
  Random random(bytes);
  std::string problem;
  {
    MemorySource whole(bytes, 0, random);
    problem = compare("whole", plain, readReally(whole, true, bytes.size(), host::kLogBlockSize),
                      bytes.size());
  }
  if (problem.empty()) {
    MemorySource blocks(bytes, 0, random);
    const std::size_t blockSize = 1 + random.below(16);
    const auto threads = static_cast<unsigned>(random.below(kMostThreadsTried + 1));
    problem =
        compare(("in blocks of " + std::to_string(blockSize) + " on " + std::to_string(threads) +
                 " threads")
                    .c_str(),
                plain, readReally(blocks, true, bytes.size(), blockSize, threads), bytes.size());
  }
  if (problem.empty()) {
    MemorySource pieces(bytes, 1 + random.below(300), random);
    problem = compare("in pieces", plain,
                      readReally(pieces, false, bytes.size(), host::kLogBlockSize), bytes.size());
  }
  if (problem.empty()) {
    // below(size + 1) lets the failure fall anywhere, from before the first byte to after the
    // last.
    const std::size_t failAt = random.below(bytes.size() + 1);
    MemorySource failing(bytes, 1 + random.below(64), random, failAt, kFailure);
    // Whether the size is told is drawn, and blocks run from 1 to 64 bytes. The consumed count
    // goes unchecked, since this plain reading always carries the failure as its error.
    problem = compare(("failing after " + std::to_string(failAt) + " bytes").c_str(),
                      readPlainly(bytes, kName, failAt, kFailure),
                      readReally(failing, random.below(2) == 0, bytes.size(), 1 + random.below(64)),
                      std::nullopt);
  }
  return problem;
}

namespace {

// Writes steps back as trace text, one per line: a comment after "# ", a read as "r" and its
// address in hex, and a write as "w", its address in decimal and its value in hex. std::hex stays
// set on the stream, so each write sets std::dec for its address first.
std::string written(const std::vector<host::TraceStep>& steps) {
  std::ostringstream trace;
  for (const host::TraceStep& step : steps) {
    switch (step.kind) {
      case host::TraceStep::Kind::Comment:
        trace << "# " << step.comment << '\n';
        break;
      case host::TraceStep::Kind::Read:
        trace << "r 0x" << std::hex << step.address << '\n';
        break;
      case host::TraceStep::Kind::Write:
        trace << "w " << std::dec << step.address << " 0x" << std::hex << step.value << '\n';
        break;
    }
  }
  return trace.str();
}

// Returns true only when both have the same length and every pair agrees on kind, address, value
// and comment.
bool sameSteps(const std::vector<host::TraceStep>& a, const std::vector<host::TraceStep>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.kind == y.kind && x.address == y.address && x.value == y.value &&
           x.comment == y.comment;
  });
}

// Parses under the name "t", so every error message starts "t:" and checkTraceReader can find its
// line number.
bool parsed(std::string_view text, std::vector<host::TraceStep>& steps, std::string& error) {
  std::istringstream input{std::string(text)};
  return host::parseTrace(input, "t", steps, error);
}

}  // namespace

// Aborting makes the fuzzer record the input as a crash, while the message on standard error says
// which reader failed and how.
void abortOnFinding(const char* reader, const std::string& problem) {
  if (problem.empty()) return;
  std::fprintf(stderr, "%s: %s\n", reader, problem.c_str());
  std::abort();
}

std::string checkTraceReader(std::string_view bytes) {
  std::vector<host::TraceStep> steps;
  std::string error;
  if (parsed(bytes, steps, error)) {
    std::vector<host::TraceStep> again;
    if (!parsed(written(steps), again, error)) return "a trace written out is refused: " + error;
    if (!sameSteps(steps, again)) return "a trace written out reads otherwise";
    return {};
  }
  // "t:N: PROBLEM": the lines before N read, line N alone does not, for the
  // same reason.
  if (error.size() > 200) return "a message of " + std::to_string(error.size()) + " bytes";
  for (const char c : error) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "a control byte in: " + error;
  }
  // The search starts past "t:", so the colon found ends the number; "t:12: why" puts the colon at
  // 4 and gives number 12.
  const std::size_t colon = error.find(':', 2);
  if (error.compare(0, 2, "t:") != 0 || colon == std::string::npos) return "no line in: " + error;
  const std::uint64_t number = std::stoull(error.substr(2, colon - 2));
  std::size_t start = 0;
  // Skips N - 1 LFs to reach the start of line N.
  for (std::uint64_t line = 1; line < number; ++line) start = bytes.find('\n', start) + 1;
  const std::size_t end = bytes.find('\n', start);
  const std::string_view before = bytes.substr(0, start);
  // Takes line N without its LF; the last line runs to the end of the bytes.
  const std::string_view line =
      bytes.substr(start, end == std::string_view::npos ? end : end - start);
  std::vector<host::TraceStep> ignored;
  std::string lineError;
  if (!parsed(before, ignored, lineError)) return "the lines before are refused too: " + lineError;
  if (parsed(line, ignored, lineError)) return "line " + std::to_string(number) + " alone reads";
  if (lineError.substr(lineError.find(':', 2)) != error.substr(colon)) {
    return "line " + std::to_string(number) + " alone: " + lineError + ", in the trace: " + error;
  }
  return {};
}

}  // namespace hushlink::fuzz
