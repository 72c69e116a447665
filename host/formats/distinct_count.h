// SPDX-License-Identifier: GPL-2.0-or-later
// How many distinct words a stream held, in memory that does not grow with
// it: exact up to kExactDistinct, then estimated by a HyperLogLog sketch.
// A log may touch all 65,536 offsets with thousands of values and addresses
// each, so the sketches share one budget: while it holds, each has 4,096
// registers (a standard error of 1.6%); when one more would overrun it,
// every sketch is folded to half its registers, which is what a sketch with
// half as many would have counted.
#pragma once

#include <cstdint>
#include <vector>

namespace hushlink::host {

// Up to this many distinct words are counted exactly.
inline constexpr std::size_t kExactDistinct = 64;

// The bytes all sketches may take together, one per register, and the most
// registers one has: 2^kMostSketchBits.
inline constexpr std::size_t kSketchBudget = std::size_t{16} << 20;
inline constexpr int kMostSketchBits = 12;

// How many register bits each of `sketches` sketches has within the budget:
// 7 at the least, for two counts at each of the 65,536 offsets.
int sketchBits(std::size_t sketches);

template <typename Word>
class DistinctCount {
 public:
  enum class Added { Before, New, Unknown, Overflowed };

  // Counts `word`: Before or New while the count is exact; Overflowed when
  // it was the first past kExactDistinct, which made the count a sketch of
  // 2^bits registers; Unknown after that.
  Added add(Word word, int bits);

  bool estimated() const { return !registers_.empty(); }
  // Exact, or the sketch's estimate rounded.
  std::uint64_t count() const;
  // To a sketch of half as many registers.
  void fold();

 private:
  void sketch(Word word);

  std::vector<Word> exact_;  // sorted
  std::vector<std::uint8_t> registers_;
  std::uint32_t bits_ = 0;
};

extern template class DistinctCount<std::uint16_t>;
extern template class DistinctCount<std::uint32_t>;

}  // namespace hushlink::host
