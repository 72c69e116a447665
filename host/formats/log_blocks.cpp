// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/formats/log_blocks.h"

#include <algorithm>
#include <cstring>

#include "host/formats/log_grammar.h"

namespace hushlink::host {
namespace {

// Stands for the text a long line has past what is kept of it: any byte
// that is neither a NUL nor a CR nor an LF makes the text longer than any
// meaningful one, which is all that part can change.
constexpr char kTextGoesOn = '~';

}  // namespace

LogBlocks::LogBlocks(ByteSource& source, std::size_t blockSize)
    : source_(source),
      blockSize_(std::max<std::size_t>(blockSize, 1)),
      longLine_(std::max(blockSize_, kKeptLineBytes)) {}

bool LogBlocks::fill(LogText& text) {
  if (ended_) return false;
  const std::size_t start = text.size();
  // Room for the longest piece of a line ever carried and a block: the
  // buffer never moves once made.
  if (text.capacity() < longLine_ + blockSize_) text.reserve(longLine_ + blockSize_);
  text.resize(start + blockSize_);
  const std::size_t got = source_.read(text.data() + start, blockSize_, failure_);
  text.resize(start + got);
  read_ += got;
  ended_ = got == 0;
  return !ended_;
}

bool LogBlocks::read(LogText& text) {
  text.swap(carried_);
  carried_.clear();
  // What has been searched holds no LF: each byte is looked at once (what
  // is carried after a long line may hold whole lines).
  for (std::size_t searched = 0;;) {
    // Lines are short: the last LF is near the end.
    const auto unsearched = text.rend() - static_cast<std::ptrdiff_t>(searched);
    const auto last = std::find(text.rbegin(), unsearched, '\n');
    if (last != unsearched) {
      carried_.assign(last.base(), text.end());
      text.erase(last.base(), text.end());
      return true;
    }
    if (text.size() >= longLine_) return condenseLongLine(text);
    searched = text.size();
    if (!fill(text)) {
      if (failure_.empty()) return !text.empty();
      text.clear();
      return false;
    }
  }
}

bool LogBlocks::condenseLongLine(LogText& text) {
  // What the line's bytes past those kept change: nothing once its text has
  // ended at a NUL, or once a byte other than a CR has made it longer than
  // any meaningful text (a run of CRs is taken off its end).
  bool textEnded = std::memchr(text.data(), '\0', kKeptLineBytes) != nullptr;
  bool textGoesOn = false;
  const auto sumUp = [&](const char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size && !textEnded && !textGoesOn; ++i) {
      textEnded = bytes[i] == '\0';
      textGoesOn = bytes[i] != '\0' && bytes[i] != '\r';
    }
  };
  sumUp(text.data() + kKeptLineBytes, text.size() - kKeptLineBytes);
  text.resize(kKeptLineBytes);
  bool endedByLf = false;
  while (!endedByLf) {
    carried_.clear();
    if (!fill(carried_)) {
      if (!failure_.empty()) {
        text.clear();
        return false;
      }
      break;
    }
    const auto* newline =
        static_cast<const char*>(std::memchr(carried_.data(), '\n', carried_.size()));
    const std::size_t before =
        newline ? static_cast<std::size_t>(newline - carried_.data()) : carried_.size();
    sumUp(carried_.data(), before);
    if (newline != nullptr) {
      carried_.erase(carried_.begin(), carried_.begin() + static_cast<std::ptrdiff_t>(before) + 1);
      endedByLf = true;
    }
  }
  if (textGoesOn) text.push_back(kTextGoesOn);
  if (endedByLf) text.push_back('\n');
  return true;
}

}  // namespace hushlink::host
