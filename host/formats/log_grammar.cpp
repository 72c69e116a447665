// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/formats/log_grammar.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace hushlink::host {
namespace {

using Kind = LineMeaning::Kind;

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

// 1 to 8 hex digits at the start of `text`, taking them off it: no more than
// a 32-bit value takes, as the plugin prints it.
bool takeHex(std::string_view& text, std::uint32_t& value) {
  std::uint32_t parsed = 0;
  std::size_t digits = 0;
  for (; digits < text.size() && digits <= 8; ++digits) {
    const int digit = kHexDigits[static_cast<unsigned char>(text[digits])];
    if (digit < 0) break;
    parsed = parsed << 4 | static_cast<std::uint32_t>(digit);
  }
  if (digits == 0 || digits > 8) return false;
  value = parsed;
  text.remove_prefix(digits);
  return true;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Whether `text` is a proper piece of `whole`: its start, not empty.
bool isPieceOf(std::string_view text, std::string_view whole) {
  return !text.empty() && text.size() < whole.size() && startsWith(whole, text);
}

// Whether `rest`, all of an access line's text after its prefix that is no
// access, stops partway through what a whole one holds there,
// "ADDRESS: 0xVALUE": a line cut short, where anything else is a garbled
// one. (A line cut inside its value holds a whole access and is read as
// one: nothing in the log tells them apart.)
bool stopsPartway(std::string_view rest) {
  if (rest.empty()) return true;
  std::uint32_t address;
  if (!takeHex(rest, address)) return false;
  return rest.size() <= kAccessSeparator.size() && startsWith(kAccessSeparator, rest);
}

// "ADDRESS: 0xVALUE", all of an access line's text after its prefix.
bool takeAccess(std::string_view rest, LineMeaning& meaning) {
  if (!takeHex(rest, meaning.address) || !startsWith(rest, kAccessSeparator)) return false;
  rest.remove_prefix(kAccessSeparator.size());
  return takeHex(rest, meaning.value) && rest.empty();
}

// Whether `text` starts with the literal `prefix`: a comparison of known
// length, which the compiler makes a few loads, not a call.
template <std::size_t N>
bool startsWithLiteral(std::string_view text, const char (&prefix)[N]) {
  return text.size() >= N - 1 && std::memcmp(text.data(), prefix, N - 1) == 0;
}

constexpr std::string_view kHexMark = "0x";

constexpr char kReadPrefixLiteral[] = HUSHLINK_READ_LINE_PREFIX " 0x";
constexpr char kWritePrefixLiteral[] = HUSHLINK_WRITE_LINE_PREFIX " 0x";
constexpr char kSeparatorLiteral[] = ": 0x";
static_assert(std::string_view(kReadPrefixLiteral) == kReadPrefix);
static_assert(std::string_view(kWritePrefixLiteral) == kWritePrefix);
static_assert(std::string_view(kSeparatorLiteral) == kAccessSeparator);

// What a line's text means, whatever was lost after it.
LineMeaning meaningOf(std::string_view text) {
  LineMeaning meaning;
  const bool isRead = startsWith(text, kReadPrefix);
  if (isRead || startsWith(text, kWritePrefix)) {
    const std::string_view rest = text.substr((isRead ? kReadPrefix : kWritePrefix).size());
    if (takeAccess(rest, meaning)) {
      meaning.kind = isRead ? Kind::Read : Kind::Write;
    } else {
      meaning.kind = stopsPartway(rest) ? Kind::CutShort : Kind::Garbled;
    }
  } else if (text == kSessionStart) {
    meaning.kind = Kind::SessionStart;
  } else if (isPieceOf(text, kReadPrefix) || isPieceOf(text, kWritePrefix) ||
             isPieceOf(text, kSessionStart)) {
    meaning.kind = Kind::CutShort;
  }
  return meaning;
}

// What a hole may hold: NULs, and CRs written after them.
constexpr std::string_view kHoleBytes("\0\r", 2);

// Whether `bytes` are all NULs or CRs. A hole may run for gigabytes: the
// bytes are looked at eight at a time, each word's NULs and CRs found
// without a branch for each byte.
bool holdsOnlyHoleBytes(std::string_view bytes) {
  constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7f;
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  constexpr std::uint64_t kCrs = 0x0d0d0d0d0d0d0d0d;
  // The top bit of each byte of `word` that is zero, and nothing else.
  const auto zeroBytes = [](std::uint64_t word) {
    return ~(((word & kLow7) + kLow7) | word | kLow7);
  };
  std::size_t at = 0;
  for (; at + sizeof(std::uint64_t) <= bytes.size(); at += sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    if ((zeroBytes(word) | zeroBytes(word ^ kCrs)) != kHigh) return false;
  }
  return bytes.substr(at).find_first_not_of(kHoleBytes) == std::string_view::npos;
}

}  // namespace

LineRest::LineRest(std::string_view kept) : inHole_(kept.find('\0') != std::string_view::npos) {}

void LineRest::sumUp(std::string_view bytes) {
  while (!bytes.empty() && !dataAfterHole_) {
    if (inHole_) {
      dataAfterHole_ = !holdsOnlyHoleBytes(bytes);
      return;
    }
    if (textGoesOn_) {
      const std::size_t nul = bytes.find('\0');
      if (nul == std::string_view::npos) return;
      bytes.remove_prefix(nul);
      inHole_ = holeStarts_ = true;
      continue;
    }
    // A run of CRs changes nothing: the byte after it says what the rest is.
    const std::size_t next = bytes.find_first_not_of('\r');
    if (next == std::string_view::npos) return;
    bytes.remove_prefix(next);
    inHole_ = holeStarts_ = bytes.front() == '\0';
    textGoesOn_ = !inHole_;
  }
}

LineMeaning readLine(std::string_view line, bool ended, std::string_view& text) {
  return readLine(line, LineRest(), ended, text);
}

LineMeaning readLine(std::string_view kept, const LineRest& rest, bool ended,
                     std::string_view& text) {
  const std::size_t nul = kept.find('\0');
  const bool holeKept = nul != std::string_view::npos;
  const std::string_view written = kept.substr(0, nul);
  text = written;
  // Where the text goes on past the bytes kept, CRs at their end are not
  // its end.
  if (!rest.textGoesOn_) {
    while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  }
  LineMeaning meaning;
  if ((holeKept && kept.find_first_not_of(kHoleBytes, nul) != std::string_view::npos) ||
      rest.dataAfterHole_) {
    meaning.kind = Kind::CutShort;
    return meaning;
  }
  meaning = meaningOf(text);
  const bool endLost = holeKept || rest.holeStarts_ || !ended;
  const bool endSeen = text.size() < written.size();  // a CR began the line end
  if (endLost && !endSeen && (meaning.kind == Kind::Read || meaning.kind == Kind::Write) &&
      text.size() - text.rfind(kHexMark) - kHexMark.size() < 8) {
    meaning.kind = Kind::CutShort;
  }
  return meaning;
}

std::size_t readUsualAccess(std::string_view bytes, LineMeaning& meaning) {
  const bool isRead = startsWithLiteral(bytes, kReadPrefixLiteral);
  if (!isRead && !startsWithLiteral(bytes, kWritePrefixLiteral)) return 0;
  std::string_view rest = bytes.substr((isRead ? kReadPrefix : kWritePrefix).size());
  if (!takeHex(rest, meaning.address) || !startsWithLiteral(rest, kSeparatorLiteral)) return 0;
  rest.remove_prefix(kAccessSeparator.size());
  if (!takeHex(rest, meaning.value)) return 0;
  if (startsWithLiteral(rest, "\r\n")) rest.remove_prefix(1);
  if (!startsWithLiteral(rest, "\n")) return 0;
  meaning.kind = isRead ? Kind::Read : Kind::Write;
  return bytes.size() - rest.size() + 1;
}

}  // namespace hushlink::host
