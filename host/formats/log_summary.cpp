// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/formats/log_summary.h"

#include <algorithm>
#include <array>
#include <memory>
#include <span>

#include "plugin/hushlink.h"

namespace hushlink::host {
namespace {

constexpr std::uint32_t kOffsetMask = HUSHLINK_OFFSET_MASK;
// An offset is reached through at most this many addresses, one per high
// half.
constexpr std::uint64_t kMostAddresses = std::uint64_t{1} << 16;
constexpr std::uint64_t kMostValues = std::uint64_t{1} << 32;

// Up to kListedValues words, in the order kept.
struct Listed {
  std::array<std::uint32_t, kListedValues> words;
  std::uint32_t size = 0;
  std::vector<std::uint32_t> list() const { return {words.begin(), words.begin() + size}; }
};

// One offset while the log is read. A game touches a few hundred offsets at
// most but may do so millions of times: the common case, the same address
// as last time, costs one comparison. An offset's addresses all share its
// low 16 bits, so their high halves alone tell them apart.
struct Tally {
  // What every access reads comes first, up to `writes`: batches load it.
  std::uint32_t lastAddress;
  DistinctCount<std::uint16_t> addresses;
  DistinctCount<std::uint32_t> values;
  std::uint64_t reads = 0;
  std::uint64_t writes = 0;
  Listed lowestAddresses;
  Listed firstValues;
  std::optional<std::uint32_t> lastRead;

  // Kept exact past the count's limit: the lowest few, sorted.
  void keepIfLowest(std::uint32_t address) {
    Listed& lowest = lowestAddresses;
    std::uint32_t* end = lowest.words.data() + lowest.size;
    std::uint32_t* at = std::lower_bound(lowest.words.data(), end, address);
    if (at != end && *at == address) return;
    if (lowest.size == kListedValues) {
      if (at == end) return;
      --end;
    } else {
      ++lowest.size;
    }
    std::move_backward(at, end, end + 1);
    *at = address;
  }
};

std::uint64_t estimateWithin(std::uint64_t estimate, std::uint64_t most) {
  return std::clamp<std::uint64_t>(estimate, kExactDistinct + 1,
                                   std::max<std::uint64_t>(most, kExactDistinct + 1));
}

OffsetSummary summarized(std::uint32_t offset, const Tally& tally, const Sketches& sketches) {
  OffsetSummary row;
  row.offset = offset;
  row.addresses = tally.lowestAddresses.list();
  row.addressCount = tally.addresses.count(sketches);
  row.addressCountEstimated = tally.addresses.estimated();
  row.reads = tally.reads;
  row.writes = tally.writes;
  row.valuesWritten = tally.firstValues.list();
  row.valueCount = tally.values.count(sketches);
  row.valueCountEstimated = tally.values.estimated();
  row.lastRead = tally.lastRead;
  // An estimate stays within what the log proves: more than the exact
  // limit, no more than the accesses or the words there are.
  if (row.addressCountEstimated) {
    row.addressCount =
        estimateWithin(row.addressCount, std::min(kMostAddresses, row.reads + row.writes));
  }
  if (row.valueCountEstimated) {
    row.valueCount = estimateWithin(row.valueCount, std::min(kMostValues, row.writes));
  }
  return row;
}

// The tallies of all offsets, and the sketches' registers.
class Summarizer {
 public:
  static constexpr std::size_t kSpread = 1024;

  Summarizer() : tallies_(kOffsetMask + 1) {}

  // Once a log is spread over more offsets than the cache holds the
  // tallies of, records are taken in batches: what each will need is loaded
  // for all of them first, so that the log waits for memory once per batch
  // rather than once per record. Over fewer, that would only cost time.
  void add(const LogRecord& record) {
    if (tallied_ < kSpread) {
      access(record);
      return;
    }
    batch_[batched_++] = record;
    if (batched_ == batch_.size()) flush();
  }

  void flush() {
    const std::span<const LogRecord> batch(batch_.data(), batched_);
    for (const LogRecord& record : batch) {
      if (const Tally* tally = tallies_[record.address & kOffsetMask].get()) {
        touch(tally);
        touch(&tally->writes);
      }
    }
    for (const LogRecord& record : batch) {
      const Tally* tally = tallies_[record.address & kOffsetMask].get();
      if (tally == nullptr) continue;
      if (record.address != tally->lastAddress) {
        tally->addresses.touch(static_cast<std::uint16_t>(record.address >> 16), sketches_);
      }
      if (record.kind == LogRecord::Kind::Write) tally->values.touch(record.value, sketches_);
    }
    for (const LogRecord& record : batch) access(record);
    batched_ = 0;
  }

  std::vector<OffsetSummary> rows() const {
    std::vector<OffsetSummary> rows;
    for (std::uint32_t offset = 0; offset <= kOffsetMask; ++offset) {
      if (tallies_[offset]) rows.push_back(summarized(offset, *tallies_[offset], sketches_));
    }
    return rows;
  }

 private:
  void access(const LogRecord& record) {
    std::unique_ptr<Tally>& slot = tallies_[record.address & kOffsetMask];
    if (!slot) {
      ++tallied_;
      slot = std::make_unique<Tally>();
      slot->lastAddress = ~record.address;
    }
    Tally& tally = *slot;
    if (record.address != tally.lastAddress) seen(tally, record.address);
    if (record.kind == LogRecord::Kind::Write) {
      ++tally.writes;
      written(tally, record.value);
      return;
    }
    ++tally.reads;
    tally.lastRead = record.value;
  }

  void seen(Tally& tally, std::uint32_t address) {
    tally.lastAddress = address;
    const auto added = tally.addresses.add(static_cast<std::uint16_t>(address >> 16), sketches_);
    if (added != DistinctCount<std::uint16_t>::Added::Before) tally.keepIfLowest(address);
  }

  void written(Tally& tally, std::uint32_t value) {
    const auto added = tally.values.add(value, sketches_);
    Listed& first = tally.firstValues;
    if (added == DistinctCount<std::uint32_t>::Added::New && first.size < kListedValues) {
      first.words[first.size++] = value;
    }
  }

  std::vector<std::unique_ptr<Tally>> tallies_;
  Sketches sketches_;
  std::size_t tallied_ = 0;  // offsets touched
  std::array<LogRecord, 32> batch_;
  std::size_t batched_ = 0;
};

}  // namespace

bool summarizeLog(PluginLog& log, LogSummary& summary, std::string& error) {
  summary = {};
  Summarizer summarizer;
  LogRecord record;
  while (log.next(record)) {
    if (record.kind == LogRecord::Kind::SessionStart) {
      ++summary.sessions;
      continue;
    }
    summarizer.add(record);
    if (record.kind == LogRecord::Kind::Write) {
      ++summary.writes;
      continue;
    }
    ++summary.reads;
    if (record.address == HUSHLINK_FIXED_READ_ADDRESS) ++summary.fixedRegisterReads;
  }
  if (!log.error().empty()) {
    error = log.error();
    return false;
  }
  summarizer.flush();
  summary.offsets = summarizer.rows();
  return true;
}

}  // namespace hushlink::host
