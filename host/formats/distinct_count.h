// SPDX-License-Identifier: GPL-2.0-or-later
// How many distinct words a stream held, in memory that does not grow with
// it: exact up to kExactDistinct, then estimated by a HyperLogLog sketch.
// A log may touch all 65,536 offsets with thousands of values and addresses
// each, so the sketches share one fixed budget: while it holds, each has
// 4,096 registers (a standard error of 1.6%); when one more would overrun
// it, every sketch is folded to half its registers, which is what a sketch
// with half as many would have counted.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

namespace hushlink::host {

// Reads the byte at `at` for its cache line alone.
inline void touch(const void* at) { static_cast<void>(*static_cast<const volatile char*>(at)); }

// Words that differ in one bit land far apart (splitmix64's finish).
inline std::uint64_t mixed(std::uint64_t word) {
  word += 0x9E3779B97F4A7C15u;
  word = (word ^ (word >> 30)) * 0xBF58476D1CE4E5B9u;
  word = (word ^ (word >> 27)) * 0x94D049BB133111EBu;
  return word ^ (word >> 31);
}

// Up to this many distinct words are counted exactly.
inline constexpr std::uint32_t kExactDistinct = 32;

// The bytes all sketches take together, one per register, and the most
// registers one has: 2^kMostSketchBits.
inline constexpr std::size_t kSketchBudget = std::size_t{16} << 20;
inline constexpr int kMostSketchBits = 12;

// The registers of all sketches, in one block that never outgrows the
// budget: sketch i's are at [i << bits, (i + 1) << bits).
class Sketches {
 public:
  Sketches() { registers_.reserve(kSketchBudget); }

  // A new, empty sketch's number; all sketches may be folded to make room.
  std::uint32_t add();
  void insert(std::uint32_t sketch, std::uint64_t hash) {
    const std::uint64_t low = (std::uint64_t{1} << bits_) - 1;
    // The rank's bits are those above the index's, so that a fold, which
    // drops the index's top bit, leaves each rank as it would have been.
    const auto rank = static_cast<std::uint8_t>(std::countl_zero(hash | low) + 1);
    std::uint8_t& slot = registers_[(std::size_t{sketch} << bits_) + (hash & low)];
    slot = std::max(slot, rank);
  }
  void touch(std::uint32_t sketch, std::uint64_t hash) const;
  double estimate(std::uint32_t sketch) const;
  int bits() const { return bits_; }

 private:
  void fold();

  std::vector<std::uint8_t> registers_;
  std::uint32_t count_ = 0;
  int bits_ = kMostSketchBits;
};

template <typename Word>
class DistinctCount {
 public:
  enum class Added { Before, New, Unknown };

  // Counts `word`: Before or New while the count is exact, Unknown once it
  // is a sketch's.
  Added add(Word word, Sketches& sketches) {
    if (sketch_ == kExact) return addExactly(word, sketches);
    sketches.insert(sketch_, mixed(word));
    return Added::Unknown;
  }

  // Loads what add(word) looks at first, and nothing more: a caller with
  // many words to add touches them all before adding any, so that their
  // cache misses overlap instead of following one another.
  void touch(Word word, const Sketches& sketches) const;

  bool estimated() const { return sketch_ != kExact; }
  // Exact, or the sketch's estimate rounded.
  std::uint64_t count(const Sketches& sketches) const;

 private:
  static constexpr std::uint32_t kExact = ~std::uint32_t{0};

  Added addExactly(Word word, Sketches& sketches);

  // The words so far, sorted, in room for 4, 16 or kExactDistinct: most
  // counts stay small.
  std::unique_ptr<Word[]> exact_;
  std::uint32_t size_ = 0;
  std::uint32_t sketch_ = kExact;
};

extern template class DistinctCount<std::uint16_t>;
extern template class DistinctCount<std::uint32_t>;

}  // namespace hushlink::host
