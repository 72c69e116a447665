// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/formats/log_blocks.h"

#include <algorithm>
#include <cstring>

#include "host/formats/log_grammar.h"

namespace hushlink::host {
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
  // The vector's allocator leaves the grown bytes unzeroed. It is cut back to what the read
  // actually delivered.
  text.resize(start + got);
  read_ += got;
  // Once a read returns nothing, whether at the end or on a failure, no later call reads the
  // source again.
  ended_ = got == 0;
  return !ended_;
}

std::size_t LogBlocks::takeMarkOff(LogText& text) {
  const std::string_view start(text.data(), std::min(text.size(), kUtf8Mark.size()));
  // While the start could still be the first bytes of a mark and more may come, the decision waits
  // and no bytes are taken.
  if (markTold_ || (start.size() < kUtf8Mark.size() && kUtf8Mark.starts_with(start) && !ended_)) {
    return 0;
  }
  markTold_ = true;
  if (start != kUtf8Mark) return 0;
  text.erase(text.begin(), text.begin() + kUtf8Mark.size());
  return kUtf8Mark.size();
}

bool LogBlocks::read(LogBlock& block) {
  LogText& text = block.text;
  text.swap(carried_);
  carried_.clear();
  block.longLine = false;
  // What has been searched holds no LF: each byte is looked at once (what
  // is carried after a long line may hold whole lines).
  for (std::size_t searched = 0;;) {
    // Taking the mark off moves every byte left, so the part already searched shrinks by the same
    // amount.
    searched -= std::min(searched, takeMarkOff(text));
    // Lines are short: the last LF is near the end.
    const auto unsearched = text.rend() - static_cast<std::ptrdiff_t>(searched);
    const auto last = std::find(text.rbegin(), unsearched, '\n');
    if (last != unsearched) {
      // The bytes after the last LF begin a line that is not complete yet. They go to the next
      // read, and handedOver() leaves them out.
      carried_.assign(last.base(), text.end());
      text.erase(last.base(), text.end());
      return true;
    }
    if (text.size() >= longLine_) return condenseLongLine(block);
    searched = text.size();
    if (!fill(text)) {
      if (failure_.empty()) {
        // At the end, the last line is handed over even without its LF. A log shorter than a mark
        // is judged here too.
        takeMarkOff(text);
        return !text.empty();
      }
      text.clear();
      return false;
    }
  }
}

bool LogBlocks::condenseLongLine(LogBlock& block) {
  LogText& text = block.text;
  block.longLine = true;
  block.longLineEnded = false;
  block.longLineRest = LineRest({text.data(), kKeptLineBytes});
  // The kept bytes record whether they hold a NUL. The rest of the first buffer is summed up
  // before the text is cut back.
  block.longLineRest.sumUp({text.data() + kKeptLineBytes, text.size() - kKeptLineBytes});
  text.resize(kKeptLineBytes);
  while (!block.longLineEnded) {
    carried_.clear();
    // Reading into carried_ leaves the kept start of the line untouched.
    if (!fill(carried_)) {
      if (!failure_.empty()) {
        text.clear();
        return false;
      }
      // The log ended before an LF, so longLineEnded stays false.
      break;
    }
    const auto* newline =
        static_cast<const char*>(std::memchr(carried_.data(), '\n', carried_.size()));
    const std::size_t before =
        newline ? static_cast<std::size_t>(newline - carried_.data()) : carried_.size();
    block.longLineRest.sumUp({carried_.data(), before});
    if (newline != nullptr) {
      // The bytes after the LF start the next lines and stay carried for the next read.
      carried_.erase(carried_.begin(), carried_.begin() + static_cast<std::ptrdiff_t>(before) + 1);
      block.longLineEnded = true;
    }
  }
  return true;
}

}  // namespace hushlink::host
