// SPDX-License-Identifier: GPL-2.0-or-later
// How the harness speaks: exit codes, one-line errors, numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hushlink::host {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// What replay and summary exit with when something went wrong before their
// answer (a log that cannot be read, a garbled or cut line), as cmp and
// diff do: 1 is a replay's mismatch, 2 trouble.
inline constexpr int kExitTrouble = 2;

// "hushlink-host: MESSAGE" on standard error; returns `status`.
int fail(const std::string& message, int status = kExitFailure);

// The same, then "Try 'hushlink-host COMMAND --help'." (or the general help
// without a command); returns kExitUsage.
int usageError(const std::string& message, const std::string& command = {});

// The exit status, once everything written to standard output has reached
// it: a write or close that failed (a full disk, a closed pipe) makes it
// `troubleStatus`, with a message on standard error.
int finishOutput(int status, int troubleStatus = kExitFailure);

// "\rVERB LOG: 42%" on standard error while a long log is read, where that
// is a terminal, at most once a percent; taken off the line again before
// anything else is printed.
class Progress {
 public:
  Progress(const char* verb, const std::string& name, std::uintmax_t total);
  ~Progress() { finish(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void update(std::uintmax_t done);
  void finish();

 private:
  std::string line_;  // up to the figure
  std::uintmax_t total_;
  bool shown_;
  int lastPercent_ = -1;
};

std::string joined(const std::vector<std::string>& names);

// The bytes in double quotes, with line ends shown as \n and \r and every
// other control character, quote, backslash or byte beyond ASCII as \xNN:
// a report shows exactly what was there, line ends and all.
std::string visible(std::string_view bytes);

// At most `most` bytes of text from a file, safe to print: UTF-8 kept, every
// control character, backslash and byte that is no UTF-8 as \n, \r, \\ or
// \xNN, and "..." where the text goes on. A log's line may hold anything,
// escape sequences that would clear or retitle a terminal among them.
std::string printable(std::string_view bytes, std::size_t most);

// "0x" and lower-case hex digits, zero-padded to `width` digits.
std::string hex(std::uint32_t value, int width = 0);

}  // namespace hushlink::host
