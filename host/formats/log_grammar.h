// SPDX-License-Identifier: GPL-2.0-or-later
// The lines of a plugin's log, as the harness reads them: stated once, for
// the fast path that reads the usual access line at a glance, for the
// careful path that reads any other line, for a line longer than a reader
// keeps, and for the tests' plain reader.
//
// A log may begin with a UTF-8 byte-order mark, which readers take off its
// bytes before its first line. A line is the bytes up to its LF, or up to
// the end of the log. Its text is what comes before its first NUL, with the
// CRs at its end taken off (logs arrive with LF, CR LF, or the CR CR LF of a
// text-mode copy made twice). The text is then one of:
//   "FW read mem 0xADDRESS: 0xVALUE", "FW write mem 0xADDRESS: 0xVALUE"
//                     an access, with 1 to 8 hex digits in either case in each;
//   "Initializing Hushlink"   a session's start;
//   a piece of one of those   a line cut short, whose rest never reached the
//                     log: no evidence, and a cut session start would hide
//                     its session;
//   anything else beginning as an access does   a garbled access line;
//   anything else     passed over (the plugin's other lines among them).
//
// The plugin ends every line it writes with its line end, in the same
// write. A line that has none (the log's last, cut by a full disk or by a
// power cut that kept the file's length to a page's end) or whose text
// runs into NULs (the pages a power cut lost come back zero-filled) lost
// its end: an access there may have lost digits of its value, and is taken
// as cut short unless the value has all eight or a CR shows where the line
// ended. A line whose bytes go on after its NULs lost its middle, and is
// cut short whatever it began as: what the zeros hid may be any lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plugin/hushlink.h"

namespace hushlink::host {

inline constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
inline constexpr std::string_view kReadPrefix = HUSHLINK_READ_LINE_PREFIX " 0x";
inline constexpr std::string_view kWritePrefix = HUSHLINK_WRITE_LINE_PREFIX " 0x";
inline constexpr std::string_view kAccessSeparator = ": 0x";  // between address and value
inline constexpr std::string_view kSessionStart = HUSHLINK_SESSION_START_LINE;

// The longest text that can be anything but passed over or garbled: a
// write with eight digits in each number.
inline constexpr std::size_t kLongestMeaningfulText =
    kWritePrefix.size() + 8 + kAccessSeparator.size() + 8;

// How many bytes of a line a message quotes, at most.
inline constexpr std::size_t kQuotedBytes = 80;

// How much of a line longer than a block a reader keeps: enough for its
// meaning (a longer text is garbled or passed over, whatever follows) and
// for what a message quotes of it, with the UTF-8 character that a quote's
// end may cut.
inline constexpr std::size_t kKeptLineBytes = 128;
static_assert(kKeptLineBytes > kQuotedBytes + 4);
static_assert(kKeptLineBytes > kLongestMeaningfulText);

struct LineMeaning {
  enum class Kind { PassedOver, SessionStart, Read, Write, CutShort, Garbled };
  Kind kind = Kind::PassedOver;
  std::uint32_t address = 0;  // of a read or a write
  std::uint32_t value = 0;
};

// What the bytes of a line past the first kKeptLineBytes can change of its
// meaning, summed up as they stream past, so that a line of any length is
// read from its start alone: whether its text goes on past the bytes kept
// (it is then longer than any meaningful text), whether NULs start there
// (its end was lost), and whether anything but NULs and CRs follows its
// first NUL (its middle was lost). A run of CRs alone changes nothing: it
// is taken off the text.
class LineRest {
 public:
  // Nothing past the bytes kept: the whole line is in memory.
  LineRest() = default;
  // What follows `kept`, the first kKeptLineBytes bytes of a line, is to
  // be summed up.
  explicit LineRest(std::string_view kept);

  // The next bytes of the line past those kept, none of them its LF.
  void sumUp(std::string_view bytes);

 private:
  friend LineMeaning readLine(std::string_view, const LineRest&, bool, std::string_view&);
  bool inHole_ = false;         // the bytes summed up so far end inside a hole
  bool textGoesOn_ = false;     // the text runs past the bytes kept
  bool holeStarts_ = false;     // NULs start past the bytes kept
  bool dataAfterHole_ = false;  // past the bytes kept, data follows a NUL
};

// What `line` means, all its bytes but its LF, `ended` where an LF ended
// it. Its text, as a message quotes it, goes to `text`, a view of `line`.
LineMeaning readLine(std::string_view line, bool ended, std::string_view& text);
// The same for a line of which only its first kKeptLineBytes bytes,
// `kept`, are at hand, and `rest` sums up the others.
LineMeaning readLine(std::string_view kept, const LineRest& rest, bool ended,
                     std::string_view& text);

// The fast path: an access line as the plugin writes nearly all of them,
// "PREFIX0xADDRESS: 0xVALUE" then LF or CR LF, at the start of `bytes`,
// read without first looking for its end. Its length with its LF, or 0 for
// any other line, which must then be read the careful way.
std::size_t readUsualAccess(std::string_view bytes, LineMeaning& meaning);

}  // namespace hushlink::host
