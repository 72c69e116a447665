// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/formats/log_blocks.h"

#include <algorithm>
#include <cstring>

#include "host/formats/log_grammar.h"

namespace hushlink::host {
namespace {

// What the bytes of a long line past those kept can change of its meaning
// (log_grammar.h): whether its text goes on past them (it is then longer
// than any meaningful text), whether NULs start there (its end was lost),
// and whether anything but NULs and CRs follows its first NUL (its middle
// was lost). A run of CRs alone changes nothing: it is taken off the text.
class LongLineRest {
 public:
  explicit LongLineRest(bool nulKept) : inHole_(nulKept) {}

  void sumUp(const char* bytes, std::size_t size) {
    const char* end = bytes + size;
    while (bytes != end && !dataAfterHole_) {
      if (inHole_) {
        dataAfterHole_ = *bytes != '\0' && *bytes != '\r';
        ++bytes;
      } else if (textGoesOn_) {
        const void* nul = std::memchr(bytes, '\0', static_cast<std::size_t>(end - bytes));
        if (nul == nullptr) return;
        bytes = static_cast<const char*>(nul);
        inHole_ = holeHere_ = true;
      } else {
        inHole_ = holeHere_ = *bytes == '\0';
        textGoesOn_ = !inHole_ && *bytes != '\r';
        ++bytes;
      }
    }
  }

  // Bytes after those kept that mean what the rest meant: any byte but a
  // NUL, a CR or an LF for text that goes on, or data after a hole; a NUL
  // for the hole.
  void standIn(LogText& kept) const {
    if (textGoesOn_) kept.push_back(kMore);
    if (holeHere_) kept.push_back('\0');
    if (dataAfterHole_) kept.push_back(kMore);
  }

 private:
  static constexpr char kMore = '~';
  bool inHole_;
  bool holeHere_ = false;  // the hole starts past the bytes kept
  bool textGoesOn_ = false;
  bool dataAfterHole_ = false;
};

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
  LongLineRest rest(std::memchr(text.data(), '\0', kKeptLineBytes) != nullptr);
  rest.sumUp(text.data() + kKeptLineBytes, text.size() - kKeptLineBytes);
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
    rest.sumUp(carried_.data(), before);
    if (newline != nullptr) {
      carried_.erase(carried_.begin(), carried_.begin() + static_cast<std::ptrdiff_t>(before) + 1);
      endedByLf = true;
    }
  }
  rest.standIn(text);
  if (endedByLf) text.push_back('\n');
  return true;
}

}  // namespace hushlink::host
