// SPDX-License-Identifier: GPL-2.0-or-later
// A log's bytes in blocks of whole lines, read in one pass, so that each
// block can be parsed apart from the others (on another thread) while its
// lines keep their order and their numbers.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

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

class LogBlocks {
 public:
  // Whether a line longer than a block, of which `start` has been read (its
  // byte-order mark taken off), must be kept whole; any other is passed
  // over unread and stands as an empty line.
  using KeepsWhole = bool (*)(std::string_view start);

  LogBlocks(std::istream& stream, KeepsWhole keepsWhole)
      : stream_(stream), keepsWhole_(keepsWhole) {}

  // The next lines into `text`, each ended by its LF but perhaps the log's
  // last; false at the end of the log.
  bool read(LogText& text);
  // Whether reading stopped on an error rather than at the end.
  bool failed() const { return stream_.bad(); }

 private:
  // Appends up to a block's worth from the stream; how much.
  std::size_t append(LogText& text);
  // Reads on past a long line's end: true with what followed its LF in
  // `text` behind an empty line, false when the log ended first.
  bool passOver(LogText& text);

  std::istream& stream_;
  KeepsWhole keepsWhole_;
  LogText carried_;  // the start of a line the last block cut
  bool started_ = false;
  bool ended_ = false;
};

}  // namespace hushlink::host
