// SPDX-License-Identifier: GPL-2.0-or-later
// The sketch is HyperLogLog with one byte per register, and the estimate
// Ertl's ("New cardinality estimation algorithms for HyperLogLog
// sketches", 2017), which needs no table of corrections and no switch to
// linear counting for small counts.
#include "host/formats/distinct_count.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

namespace hushlink::host {
namespace {

// Words that differ in one bit land far apart (splitmix64's finish).
std::uint64_t mixed(std::uint64_t word) {
  word += 0x9E3779B97F4A7C15u;
  word = (word ^ (word >> 30)) * 0xBF58476D1CE4E5B9u;
  word = (word ^ (word >> 27)) * 0x94D049BB133111EBu;
  return word ^ (word >> 31);
}

double sigma(double x) {
  if (x == 1.0) return std::numeric_limits<double>::infinity();
  double y = 1.0;
  double z = x;
  for (;;) {
    x *= x;
    const double before = z;
    z += x * y;
    y += y;
    if (z == before) return z;
  }
}

double tau(double x) {
  if (x == 0.0 || x == 1.0) return 0.0;
  double y = 1.0;
  double z = 1.0 - x;
  for (;;) {
    x = std::sqrt(x);
    const double before = z;
    y *= 0.5;
    z -= (1.0 - x) * (1.0 - x) * y;
    if (z == before) return z / 3.0;
  }
}

double estimate(const std::vector<std::uint8_t>& registers, std::uint32_t bits) {
  const int q = 64 - static_cast<int>(bits);
  std::array<double, 66> histogram{};
  for (const std::uint8_t rank : registers) ++histogram[rank];
  const auto m = static_cast<double>(registers.size());
  double z = m * tau(1.0 - histogram[static_cast<std::size_t>(q + 1)] / m);
  for (int k = q; k >= 1; --k) z = 0.5 * (z + histogram[static_cast<std::size_t>(k)]);
  z += m * sigma(histogram[0] / m);
  return m * m / (2.0 * std::log(2.0)) / z;
}

}  // namespace

int sketchBits(std::size_t sketches) {
  int bits = kMostSketchBits;
  while (bits > 0 && (sketches << bits) > kSketchBudget) --bits;
  return bits;
}

template <typename Word>
typename DistinctCount<Word>::Added DistinctCount<Word>::add(Word word, int bits) {
  if (!registers_.empty()) {
    sketch(word);
    return Added::Unknown;
  }
  const auto at = std::lower_bound(exact_.begin(), exact_.end(), word);
  if (at != exact_.end() && *at == word) return Added::Before;
  if (exact_.size() < kExactDistinct) {
    exact_.insert(at, word);
    return Added::New;
  }
  bits_ = static_cast<std::uint32_t>(bits);
  registers_.assign(std::size_t{1} << bits, 0);
  for (const Word known : exact_) sketch(known);
  sketch(word);
  std::vector<Word>().swap(exact_);
  return Added::Overflowed;
}

template <typename Word>
void DistinctCount<Word>::sketch(Word word) {
  const std::uint64_t hash = mixed(word);
  const std::uint64_t low = registers_.size() - 1;
  // The rank's bits are those above the index's, so that a fold, which
  // drops the index's top bit, leaves each rank as it would have been.
  const auto rank = static_cast<std::uint8_t>(std::countl_zero(hash | low) + 1);
  std::uint8_t& slot = registers_[hash & low];
  slot = std::max(slot, rank);
}

template <typename Word>
std::uint64_t DistinctCount<Word>::count() const {
  if (registers_.empty()) return exact_.size();
  return static_cast<std::uint64_t>(std::llround(estimate(registers_, bits_)));
}

template <typename Word>
void DistinctCount<Word>::fold() {
  if (registers_.size() < 2) return;
  const std::size_t half = registers_.size() / 2;
  std::vector<std::uint8_t> folded(registers_.begin(), registers_.begin() + half);
  for (std::size_t i = 0; i < half; ++i) folded[i] = std::max(folded[i], registers_[half + i]);
  registers_.swap(folded);
  --bits_;
}

template class DistinctCount<std::uint16_t>;
template class DistinctCount<std::uint32_t>;

}  // namespace hushlink::host
