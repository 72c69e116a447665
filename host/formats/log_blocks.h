// SPDX-License-Identifier: GPL-2.0-or-later
// A log's bytes in blocks of whole lines, read in one pass, so that each
// block can be parsed apart from the others (on another thread) while its
// lines keep their order and their numbers.
#pragma once

#include <cstdint>
#include <istream>
#include <string_view>
#include <vector>

namespace hushlink::host {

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
  bool read(std::vector<char>& text);
  // Whether reading stopped on an error rather than at the end.
  bool failed() const { return stream_.bad(); }

 private:
  // Appends up to a block's worth from the stream; how much.
  std::size_t append(std::vector<char>& text);
  // Reads on past a long line's end: true with what followed its LF in
  // `text` behind an empty line, false when the log ended first.
  bool passOver(std::vector<char>& text);

  std::istream& stream_;
  KeepsWhole keepsWhole_;
  std::vector<char> carried_;  // the start of a line the last block cut
  bool started_ = false;
  bool ended_ = false;
};

}  // namespace hushlink::host
