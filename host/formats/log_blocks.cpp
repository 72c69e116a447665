// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/formats/log_blocks.h"

#include <algorithm>

namespace hushlink::host {
namespace {

// Big enough that the system calls cost nothing beside the parsing, small
// enough that a block and its records stay in the cache.
constexpr std::size_t kBlockSize = std::size_t{128} << 10;
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

}  // namespace

std::size_t LogBlocks::append(LogText& text) {
  if (ended_) return 0;
  const std::size_t start = text.size();
  // A little more room than a block, not double: the piece of a line
  // carried over is short but for lines longer than a block.
  if (text.capacity() < start + kBlockSize) text.reserve(start + kBlockSize + kBlockSize / 8);
  text.resize(start + kBlockSize);
  stream_.read(text.data() + start, static_cast<std::streamsize>(kBlockSize));
  const auto read = static_cast<std::size_t>(stream_.gcount());
  text.resize(start + read);
  ended_ = !stream_;
  return read;
}

bool LogBlocks::passOver(LogText& text) {
  for (;;) {
    text.clear();
    if (append(text) == 0) return false;
    const auto newline = std::find(text.begin(), text.end(), '\n');
    if (newline != text.end()) {
      text.erase(text.begin(), newline);
      return true;
    }
  }
}

bool LogBlocks::read(LogText& text) {
  text.swap(carried_);
  carried_.clear();
  const bool atStart = !started_;
  started_ = true;
  // Once a long line is known to be kept whole, its start is not looked at
  // again as it grows.
  bool keptWhole = false;
  for (std::size_t searched = 0;;) {
    const bool more = append(text) > 0;
    // Lines are short: the last LF is near the end.
    const auto last =
        std::find(text.rbegin(), text.rend() - static_cast<std::ptrdiff_t>(searched), '\n');
    if (last != text.rend() - static_cast<std::ptrdiff_t>(searched)) {
      const auto cut = last.base();
      carried_.assign(cut, text.end());
      text.erase(cut, text.end());
      return true;
    }
    if (!more) return !text.empty();
    searched = text.size();
    if (text.size() < kBlockSize) continue;
    if (!keptWhole) {
      std::string_view start(text.data(), text.size());
      if (atStart && start.substr(0, kUtf8Mark.size()) == kUtf8Mark) {
        start.remove_prefix(kUtf8Mark.size());
      }
      keptWhole = keepsWhole_(start);
    }
    if (keptWhole) continue;
    if (!passOver(text)) {
      text.assign(1, '\n');
      return true;
    }
    searched = 0;
  }
}

}  // namespace hushlink::host
