// SPDX-License-Identifier: GPL-2.0-or-later
// A log's bytes in blocks of whole lines, read in one pass, so that each
// block can be parsed apart from the others (on another thread) while its
// lines keep their order and their numbers. Memory stays within a few
// blocks whatever the log holds: a line longer than a block is kept only as
// far as its meaning goes, the rest of it summed up as it streams past
// (log_grammar.h). A byte-order mark at the log's start is taken off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/formats/log_grammar.h"
#include "host/system/input_file.h"

namespace hushlink::host {

// Leaves the bytes a vector grows by as they are, for a read to fill: no
// block is zeroed first.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}

  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Arguments>
  void construct(U* at, Arguments&&... arguments) {
    ::new (static_cast<void*>(at)) U(std::forward<Arguments>(arguments)...);
  }
};

using LogText = std::vector<char, UninitializedAllocator<char>>;

// What one read hands over: whole lines, each ended by its LF but perhaps
// the log's last; or a line longer than a block, alone, as far as it is
// kept.
struct LogBlock {
  LogText text;
  bool longLine = false;       // text is the kept start of one line
  LineRest longLineRest;       // what the rest of that line held
  bool longLineEnded = false;  // whether an LF ended it
};

// Big enough that the system calls cost nothing beside the parsing, small
// enough that a block and its records stay in the cache.
inline constexpr std::size_t kLogBlockSize = std::size_t{128} << 10;

class LogBlocks {
 public:
  // `blockSize`, the most one read asks for, is smaller in the tests, so
  // that lines cross many blocks.
  explicit LogBlocks(ByteSource& source, std::size_t blockSize = kLogBlockSize);

  // The next lines into `block`. As soon as one whole line has arrived they
  // are handed over: a pipe's lines are read as they come, a file's a block
  // at a time. False at the end of the log, and on a read error, which
  // drops the piece of a line read before it: it is no line.
  bool read(LogBlock& block);

  // The system's reason where reading failed; empty otherwise.
  const std::string& failure() const { return failure_; }
  // The log's bytes up to the end of the lines handed over so far, those of
  // long lines and lines passed over included.
  std::uintmax_t handedOver() const { return read_ - carried_.size(); }

 private:
  // One read from the source, appended to `text`; false at the end or on a
  // failure.
  bool fill(LogText& text);
  // `block.text`, all of it the start of one line longer than a block, is
  // cut to the bytes kept; the rest of the line is read and summed up. False
  // on a read error.
  bool condenseLongLine(LogBlock& block);
  // Takes a byte-order mark off the log's start, in `text`, once enough of
  // it has come to tell; how many bytes it took off.
  std::size_t takeMarkOff(LogText& text);

  ByteSource& source_;
  std::size_t blockSize_;
  std::size_t longLine_;  // how long a line grows before it is condensed
  LogText carried_;       // the start of a line the last block cut
  std::uintmax_t read_ = 0;
  bool markTold_ = false;  // whether the log's start has been looked at for a mark
  bool ended_ = false;
  std::string failure_;
};

}  // namespace hushlink::host
