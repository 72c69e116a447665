// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/formats/plugin_log.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string_view>

#include "host/system/platform.h"
#include "plugin/hushlink.h"

namespace hushlink::host {
namespace {

namespace fs = std::filesystem;

// The lines read, as the plugin writes them (plugin/hushlink.h): an access,
// its prefix then "0xADDRESS: 0xVALUE", and a session's start.
constexpr std::string_view kReadPrefix = HUSHLINK_READ_LINE_PREFIX " 0x";
constexpr std::string_view kWritePrefix = HUSHLINK_WRITE_LINE_PREFIX " 0x";
constexpr std::string_view kSeparator = ": 0x";  // between the address and the value
constexpr std::string_view kInitLine = HUSHLINK_SESSION_START_LINE;
constexpr std::string_view kHexMark = "0x";
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
// Big enough that reading, not the system calls, sets the pace.
constexpr std::size_t kBlockSize = std::size_t{1} << 20;

// Each byte's value as a hex digit, or -1: the accesses are most of a log,
// and their digits are most of each access.
constexpr auto kHexDigits = [] {
  std::array<signed char, 256> digits{};
  digits.fill(-1);
  for (int i = 0; i < 10; ++i) digits['0' + i] = static_cast<signed char>(i);
  for (int i = 0; i < 6; ++i) {
    digits['a' + i] = static_cast<signed char>(10 + i);
    digits['A' + i] = static_cast<signed char>(10 + i);
  }
  return digits;
}();

int hexDigit(char c) { return kHexDigits[static_cast<unsigned char>(c)]; }

// 1 to 8 hex digits at the start of `text`, taking them off it: no more than
// a 32-bit value takes, as the plugin prints it.
bool parseHex(std::string_view& text, std::uint32_t& value) {
  std::uint32_t parsed = 0;
  std::size_t digits = 0;
  for (; digits < text.size() && digits <= 8; ++digits) {
    const int digit = hexDigit(text[digits]);
    if (digit < 0) break;
    parsed = parsed << 4 | static_cast<std::uint32_t>(digit);
  }
  if (digits == 0 || digits > 8) return false;
  value = parsed;
  text.remove_prefix(digits);
  return true;
}

bool startsWith(std::string_view line, std::string_view prefix) {
  return line.substr(0, prefix.size()) == prefix;
}

// `text` up to its first NUL, if any: an access ends at its line's end or at
// a NUL, the way the plugin's own strings end.
std::string_view upToNul(std::string_view text) { return text.substr(0, text.find('\0')); }

// Whether `line` is a proper piece of `whole`: its start, not empty.
bool isPieceOf(std::string_view line, std::string_view whole) {
  return !line.empty() && line.size() < whole.size() && startsWith(whole, line);
}

// Whether `text`, all of a line after "FW read mem 0x" or "FW write mem 0x"
// that is no access, stops partway through what a whole one holds there,
// "ADDRESS: 0xVALUE" with 1 to 8 hex digits in each: a line cut short,
// where anything else would be a garbled one. (A line cut inside its value
// holds a whole access and is read as one: nothing in the log tells them
// apart.)
bool stopsPartway(std::string_view text) {
  text = upToNul(text);
  if (text.empty()) return true;
  std::uint32_t address;
  if (!parseHex(text, address)) return false;
  return text.size() < kSeparator.size() && startsWith(kSeparator, text);
}

// Whether `line`, which is neither an access nor a session start, is a
// piece of one: the rest of its line never reached the log. A piece of
// another plugin line ("Hushlink plugin version 0,6", "Opening Hushlink.",
// "Closing Hushlink.") is not: those lines carry no access and no session
// start, so passing over a piece of one loses nothing that the whole line
// would have given, and none of them begins as an access or a session
// start does, so no piece of one is taken for a piece of those.
bool isCutShort(std::string_view line) {
  if (isPieceOf(line, kReadPrefix) || isPieceOf(line, kWritePrefix)) return true;
  if (isPieceOf(line, kInitLine)) return true;
  const bool isRead = startsWith(line, kReadPrefix);
  if (!isRead && !startsWith(line, kWritePrefix)) return false;
  return stopsPartway(line.substr((isRead ? kReadPrefix : kWritePrefix).size()));
}

// "ADDRESS: 0xVALUE", all of an access line after its prefix.
bool parseAccess(std::string_view text, LogRecord& record) {
  if (!parseHex(text, record.address) || !startsWith(text, kSeparator)) return false;
  text.remove_prefix(kSeparator.size());
  return parseHex(text, record.value) && (text.empty() || text.front() == '\0');
}

// Whether a line too long for the buffer, of which `start` has been read,
// can still be an access, a session start or a piece of one, whatever
// follows (trailing CRs are dropped from a line): the rest of any other line
// is passed over unread.
bool mayMatter(std::string_view start) {
  std::string_view trimmed = start;
  while (!trimmed.empty() && trimmed.back() == '\r') trimmed.remove_suffix(1);
  for (const std::string_view whole : {kReadPrefix, kWritePrefix, kInitLine}) {
    if (startsWith(start, whole) || isPieceOf(trimmed, whole)) return true;
  }
  return false;
}

// Whether `text` starts with the literal `prefix`: a comparison of known
// length, which the compiler makes a few loads, not a call.
template <std::size_t N>
bool startsWithLiteral(std::string_view text, const char (&prefix)[N]) {
  return text.size() >= N - 1 && std::memcmp(text.data(), prefix, N - 1) == 0;
}

constexpr char kReadPrefixLiteral[] = HUSHLINK_READ_LINE_PREFIX " 0x";
constexpr char kWritePrefixLiteral[] = HUSHLINK_WRITE_LINE_PREFIX " 0x";

// The longest access line, with its CR LF.
constexpr std::size_t kLongestAccess = kWritePrefix.size() + 8 + kSeparator.size() + 8 + 2;

// An access line as the plugin writes nearly all of them, read straight
// from the buffer: `text` holds at least kLongestAccess bytes or the rest of
// the log. Its length with its line end, or 0 for any other line, which is
// then read the careful way.
std::size_t parseWholeAccess(std::string_view text, LogRecord& record) {
  const bool isRead = startsWithLiteral(text, kReadPrefixLiteral);
  if (!isRead && !startsWithLiteral(text, kWritePrefixLiteral)) return 0;
  std::string_view rest = text.substr((isRead ? kReadPrefix : kWritePrefix).size());
  if (!parseHex(rest, record.address) || !startsWithLiteral(rest, ": 0x")) return 0;
  rest.remove_prefix(kSeparator.size());
  if (!parseHex(rest, record.value)) return 0;
  if (startsWithLiteral(rest, "\r\n")) rest.remove_prefix(1);
  if (!startsWithLiteral(rest, "\n")) return 0;
  record.kind = isRead ? LogRecord::Kind::Read : LogRecord::Kind::Write;
  return text.size() - rest.size() + 1;
}

}  // namespace

std::string_view accessLineStart(LogRecord::Kind kind) {
  const std::string_view prefix = kind == LogRecord::Kind::Read ? kReadPrefix : kWritePrefix;
  return prefix.substr(0, prefix.size() - kHexMark.size());
}

bool PluginLog::refuse(LineFault fault, std::string_view line) {
  const std::string number = std::to_string(lineNumber_);
  error_ = fault == LineFault::CutShort
               ? name_ + ": line " + number + " is cut short: " + std::string(line)
               : name_ + ":" + number + ": not a register access line: " + std::string(line);
  return false;
}

bool PluginLog::open(const std::string& source, std::string& error) {
  buffer_.resize(kBlockSize);
  if (source == "-") {
    name_ = "<stdin>";
    stream_ = &std::cin;
    return true;
  }
  name_ = source;
  const fs::path path = toPath(source);
  std::error_code failed;
  if (fs::is_directory(path, failed)) {
    error = source + ": cannot read log: it is a folder";
    return false;
  }
  file_.open(path, std::ios::binary);
  if (!file_) {
    error = source + ": cannot read log";
    return false;
  }
  // Pipes and other streams have no size.
  if (fs::is_regular_file(path, failed)) {
    const std::uintmax_t size = fs::file_size(path, failed);
    size_ = failed ? 0 : size;
  }
  stream_ = &file_;
  return true;
}

void PluginLog::refill() {
  const std::size_t kept = end_ - begin_;
  if (kept == buffer_.size() && !passingOver_) {
    std::string_view start(buffer_.data(), kept);
    if (lineNumber_ == 0 && startsWith(start, kUtf8Mark)) start.remove_prefix(kUtf8Mark.size());
    if (mayMatter(start)) {
      buffer_.resize(buffer_.size() * 2);
    } else {
      passingOver_ = true;
    }
  }
  if (passingOver_) {
    begin_ = end_ = 0;
  } else {
    std::memmove(buffer_.data(), buffer_.data() + begin_, kept);
    end_ = kept;
    begin_ = 0;
  }
  stream_->read(buffer_.data() + end_, static_cast<std::streamsize>(buffer_.size() - end_));
  const auto read = static_cast<std::size_t>(stream_->gcount());
  end_ += read;
  bytesRead_ += read;
  streamEnded_ = !*stream_;
}

bool PluginLog::nextLine(std::string_view& line) {
  for (;;) {
    const char* start = buffer_.data() + begin_;
    const std::size_t available = end_ - begin_;
    if (const void* found = std::memchr(start, '\n', available)) {
      const auto length = static_cast<std::size_t>(static_cast<const char*>(found) - start);
      line = passingOver_ ? std::string_view() : std::string_view(start, length);
      passingOver_ = false;
      begin_ += length + 1;
      return true;
    }
    if (streamEnded_) {
      if (available == 0 && !passingOver_) return false;
      line = passingOver_ ? std::string_view() : std::string_view(start, available);
      passingOver_ = false;
      begin_ = end_;
      return true;
    }
    refill();
  }
}

bool PluginLog::next(LogRecord& record) {
  // Lines are counted from the first, whose byte-order mark the careful way
  // takes off.
  if (lineNumber_ > 0) {
    if (end_ - begin_ < kLongestAccess && !streamEnded_) refill();
    const std::string_view text(buffer_.data() + begin_, end_ - begin_);
    if (const std::size_t length = parseWholeAccess(text, record)) {
      begin_ += length;
      record.line = ++lineNumber_;
      pluginLines_ = true;
      return true;
    }
  }
  std::string_view line;
  while (nextLine(line)) {
    ++lineNumber_;
    if (lineNumber_ == 1 && startsWith(line, kUtf8Mark)) line.remove_prefix(kUtf8Mark.size());
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const bool isRead = startsWith(line, kReadPrefix);
    if (!isRead && !startsWith(line, kWritePrefix)) {
      if (line == kInitLine) {
        pluginLines_ = true;
        record = {LogRecord::Kind::SessionStart, 0, 0, lineNumber_};
        return true;
      }
      // A piece of a session start would drop a session without a word.
      if (isCutShort(line)) return refuse(LineFault::CutShort, line);
      continue;
    }
    record.kind = isRead ? LogRecord::Kind::Read : LogRecord::Kind::Write;
    record.line = lineNumber_;
    // Neither a cut record nor a garbled one is evidence: both are refused.
    if (!parseAccess(line.substr((isRead ? kReadPrefix : kWritePrefix).size()), record)) {
      return refuse(isCutShort(line) ? LineFault::CutShort : LineFault::Garbled, line);
    }
    pluginLines_ = true;
    return true;
  }
  if (stream_->bad()) {
    error_ = name_ + ": read error";
  } else if (!pluginLines_) {
    error_ = "no plugin log lines in " + name_;
  }
  return false;
}

}  // namespace hushlink::host
