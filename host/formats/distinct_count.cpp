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

double sigma(double x) {
  // When every register is zero, the estimate's denominator becomes infinite, so estimate()
  // returns 0.
  if (x == 1.0) return std::numeric_limits<double>::infinity();
  double y = 1.0;
  double z = x;
  // The series x + x²·1 + x⁴·2 + x⁸·4 + … is summed until one more term leaves the double
  // unchanged.
  for (;;) {
    x *= x;
    const double before = z;
    z += x * y;
    y += y;
    if (z == before) return z;
  }
}

double tau(double x) {
  // The loop takes repeated square roots of x, each term weighted half as much as the one before,
  // until the sum stops changing.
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

// Room for an exact count of `size` words.
std::uint32_t roomFor(std::uint32_t size) {
  // Sizes 1 to 4 fit in 4 words, 5 to 16 in 16, and anything larger takes kExactDistinct.
  return size <= 4 ? 4 : size <= 16 ? 16 : kExactDistinct;
}

}  // namespace

std::uint32_t Sketches::add() {
  while ((std::size_t{count_} + 1) << bits_ > kSketchBudget) fold();
  registers_.resize((std::size_t{count_} + 1) << bits_, 0);
  return count_++;
}

void Sketches::fold() {
  // In place, in order: each sketch's folded registers land where the ones
  // before it, already folded, were.
  const std::size_t size = std::size_t{1} << bits_;
  const std::size_t half = size / 2;
  for (std::size_t sketch = 0; sketch < count_; ++sketch) {
    const std::uint8_t* from = registers_.data() + sketch * size;
    std::uint8_t* to = registers_.data() + sketch * half;
    // Registers i and i + half share all index bits but the top one, so their larger rank is what
    // a single register would have held.
    for (std::size_t i = 0; i < half; ++i) to[i] = std::max(from[i], from[half + i]);
  }
  --bits_;
  registers_.resize(std::size_t{count_} << bits_);
}

void Sketches::touch(std::uint32_t sketch, std::uint64_t hash) const {
  const std::uint64_t low = (std::uint64_t{1} << bits_) - 1;
  host::touch(registers_.data() + (std::size_t{sketch} << bits_) + (hash & low));
}

double Sketches::estimate(std::uint32_t sketch) const {
  const std::size_t size = std::size_t{1} << bits_;
  const std::uint8_t* registers = registers_.data() + sketch * size;
  // A register's rank is at most q + 1, which is 53 with 12 bits. The 66 slots cover every rank
  // for any number of bits.
  const int q = 64 - bits_;
  std::array<double, 66> histogram{};
  for (std::size_t i = 0; i < size; ++i) ++histogram[registers[i]];
  const auto m = static_cast<double>(size);
  double z = m * tau(1.0 - histogram[static_cast<std::size_t>(q + 1)] / m);
  for (int k = q; k >= 1; --k) z = 0.5 * (z + histogram[static_cast<std::size_t>(k)]);
  z += m * sigma(histogram[0] / m);
  // The result is m² / (2·ln 2 · z). Here z is built from the count of registers at the top rank,
  // halved down through each lower rank, plus the zero registers' share.
  return m * m / (2.0 * std::log(2.0)) / z;
}

template <typename Word>
typename DistinctCount<Word>::Added DistinctCount<Word>::addExactly(Word word, Sketches& sketches) {
  Word* end = exact_.get() + size_;
  // The words stay sorted, so a binary search finds either the duplicate or where the new word
  // goes.
  Word* at = std::lower_bound(exact_.get(), end, word);
  if (at != end && *at == word) return Added::Before;
  // The 33rd distinct word turns the count into a sketch. All 32 words already held are inserted
  // with it, and the exact array is freed.
  if (size_ == kExactDistinct) {
    sketch_ = sketches.add();
    for (std::uint32_t i = 0; i < size_; ++i) sketches.insert(sketch_, mixed(exact_[i]));
    sketches.insert(sketch_, mixed(word));
    exact_.reset();
    return Added::New;
  }
  // exact_ is null before the first word arrives. After that it grows only when roomFor rises:
  // adding the 5th word moves the words from 4 slots to 16.
  if (size_ == 0 || roomFor(size_ + 1) > roomFor(size_)) {
    auto larger = std::make_unique_for_overwrite<Word[]>(roomFor(size_ + 1));
    std::copy(exact_.get(), end, larger.get());
    // The insertion point is moved into the new array, because it pointed into the old one.
    at = larger.get() + (at - exact_.get());
    exact_ = std::move(larger);
    end = exact_.get() + size_;
  }
  std::copy_backward(at, end, end + 1);
  *at = word;
  ++size_;
  return Added::New;
}

template <typename Word>
void DistinctCount<Word>::touch(Word word, const Sketches& sketches) const {
  if (sketch_ != kExact) {
    sketches.touch(sketch_, mixed(word));
  } else if (exact_) {
    host::touch(exact_.get());
  }
}

template <typename Word>
std::uint64_t DistinctCount<Word>::count(const Sketches& sketches) const {
  if (sketch_ == kExact) return size_;
  return static_cast<std::uint64_t>(std::llround(sketches.estimate(sketch_)));
}

template class DistinctCount<std::uint16_t>;
template class DistinctCount<std::uint32_t>;

}  // namespace hushlink::host
