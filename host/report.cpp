// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/report.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "host/system/platform.h"

namespace hushlink::host {

int fail(const std::string& message, int status) {
  // Flushed first, so output already written to standard output comes before the message where
  // both reach one terminal or file.
  std::fflush(stdout);
  std::fprintf(stderr, "hushlink-host: %s\n", forConsole(message).c_str());
  return status;
}

namespace {

constexpr std::uintmax_t kProgressThreshold = 1 << 20;  // bytes of log worth a progress line

}  // namespace

// Whether to show anything is settled here, once: a log of at least 1,048,576 bytes, read with
// standard error on a terminal.
Progress::Progress(const char* verb, const std::string& name, std::uintmax_t total)
    : line_(std::string(verb) + " " + forConsole(name) + ": "),
      total_(total),
      shown_(total >= kProgressThreshold && errorsAreTerminal()) {}

void Progress::update(std::uintmax_t done) {
  if (!shown_) return;
  // Done in double so done * 100 cannot overflow; at or past the total it is 100. With total
  // 2,000,000 and done 1,999,999 the cast truncates 99.99995 to 99.
  const int percent =
      done >= total_
          ? 100
          : static_cast<int>(static_cast<double>(done) * 100 / static_cast<double>(total_));
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  // The \r returns to the line's start, and %3d with the sign keeps the figure four characters
  // wide, so each one overwrites the last.
  std::fprintf(stderr, "\r%s%3d%%", line_.c_str(), percent);
  std::fflush(stderr);
}

void Progress::finish() {
  // Spaces over the text and its four-character figure, then \r so what follows starts at the
  // line's beginning; shown_ turns false so the destructor's call does nothing.
  if (shown_) std::fprintf(stderr, "\r%*s\r", static_cast<int>(line_.size()) + 4, "");
  shown_ = false;
}

int usageError(const std::string& message, const std::string& command) {
  // With command "run" the hint reads "hushlink-host run --help"; without one, "hushlink-host
  // --help".
  std::fprintf(stderr, "hushlink-host: %s\nTry 'hushlink-host %s%s--help'.\n",
               forConsole(message).c_str(), command.c_str(), command.empty() ? "" : " ");
  return kExitUsage;
}

int finishOutput(int status, int troubleStatus) {
  const bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
  // Saved before fclose, which may set errno again: a failed flush is reported with its own
  // reason, otherwise the close's.
  const int error = errno;
  const bool closed = std::fclose(stdout) == 0;
  if (flushed && closed) return status;
  std::fprintf(stderr, "hushlink-host: cannot write standard output: %s\n",
               std::strerror(flushed ? errno : error));
  return troubleStatus;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

namespace {

void appendEscaped(std::string& out, unsigned char c) {
  if (c == '\n') {
    out += "\\n";
  } else if (c == '\r') {
    out += "\\r";
  } else {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
    out += escaped;
  }
}

// The length of the UTF-8 sequence of a printable character at the start of
// `bytes`, or 0 where there is none: a byte that starts no sequence, one cut
// short, an overlong form, a surrogate, a value past U+10FFFF, or a control
// character of the C1 set, which a terminal may act on.
std::size_t printableUtf8(std::string_view bytes) {
  // Lead bytes below C2 or above F4 are refused at once, as they start only overlong forms or
  // values past U+10FFFF. E2 82 AC builds 2, then 0x82, then 0x20AC: length 3.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  std::uint32_t value;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07u;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0u) != 0x80u) return 0;
    value = value << 6 | (byte(i) & 0x3Fu);
  }
  // Indexed by length: E0 80 80 decodes to 0, below 0x800, and is refused as overlong.
  constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kShortest[length] || value > 0x10FFFF) return 0;
  if (value >= 0xD800 && value <= 0xDFFF) return 0;
  // Only a two-byte form can reach here below 0xA0, longer ones having been refused as overlong.
  if (value < 0xA0) return 0;  // C1 controls, U+0080 to U+009F
  return length;
}

}  // namespace

std::string visible(std::string_view bytes) {
  std::string out = "\"";
  for (const char byte : bytes) {
    const unsigned char c = static_cast<unsigned char>(byte);
    // Every byte from 0x7F up is escaped, so UTF-8 shows as its separate bytes here, unlike in
    // printable.
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      appendEscaped(out, c);
    } else {
      out += byte;
    }
  }
  return out + "\"";
}

std::string printable(std::string_view bytes, std::size_t most) {
  std::string out;
  const std::string_view shown = bytes.substr(0, most);
  std::size_t at = 0;
  while (at < shown.size()) {
    const unsigned char c = static_cast<unsigned char>(shown[at]);
    if (c == '\\') {
      out += "\\\\";
      ++at;
    } else if (c >= 0x20 && c < 0x7F) {
      out += shown[at++];
    } else if (const std::size_t length = c >= 0x80 ? printableUtf8(shown.substr(at)) : 0) {
      // Only bytes inside the cut are decoded above, so a character the cut splits fails there and
      // falls to the next test.
      out.append(shown, at, length);
      at += length;
    } else if (c >= 0x80 && at + 4 > shown.size() && bytes.size() > shown.size() &&
               printableUtf8(bytes.substr(at, 4)) != 0) {
      // With most 24 and a three-byte character at 23, shown holds one of its bytes but bytes
      // holds all of them, so the walk stops at 23.
      break;  // a character the cut would split is left to the "..."
    } else {
      appendEscaped(out, c);
      ++at;
    }
  }
  if (at < bytes.size()) out += "...";
  return out;
}

std::string hex(std::uint32_t value, int width) {
  char text[16];
  // Width 0 means no padding: hex(255) is "0xff", hex(255, 4) is "0x00ff".
  std::snprintf(text, sizeof text, "0x%0*x", width, value);
  return text;
}

}  // namespace hushlink::host
