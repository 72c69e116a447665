// SPDX-License-Identifier: GPL-2.0-or-later
// write-log-replay: rebuilds, from a block device's write log (the format of
// Linux's log-writes target, which QEMU's blklogwrites driver writes), the
// states that a power cut could have left on the disk, and has a command
// judge each one.
//
// The model: everything written before a completed flush is on the disk; of
// the writes after the last flush, the disk may hold any, as its cache need
// not keep their order, but none issued after the moment of the cut, and a
// FUA write is on the disk once it completes. Every flush point is rebuilt.
// Between two flushes with at most --every-subset writes (10 by default),
// every subset of them is (a write that lies on the mark sector alone,
// which no file system reads, is not counted); between two with more, a
// sample: prefixes of the writes since the last flush (the likeliest
// states) and random subsets of them (a cache that reorders). A state held
// by the disk in the same way as one already judged under the same mark is
// not judged again.
//
// The log names a write as it completes, so a write logged just before a
// flush may still have been in flight when the flush began, and not be
// covered by it. Each flush point is also rebuilt without the last 1 to
// --in-flight writes logged before it (10 by default), and judged as at the
// flush: under the mark in force there.
//
// A write that covers the mark sector (--mark-sector) names the stretch of
// the workload that follows it: the judge learns the latest mark issued
// before each state's moment (for a subset, the moment its last write was
// issued), whether or not the mark's own write is in the state. A
// log-writes mark entry names it the same way. With --judged-marks PREFIX,
// only the states under a mark that begins with PREFIX are judged (and
// counted): the others (the disk being prepared, a step of the workload
// that promises nothing) are passed over. --mark-counts FILE writes, for
// each judged mark, how many flush points and states were judged under it
// and how many were bad, a line each: "FLUSHES STATES BAD MARK".
//
// The replayer checks itself: the log is read to its end and must hold as
// many entries as its header says; with --disk IMAGE, the image rebuilt
// from all of the log must be IMAGE (the disk QEMU wrote) byte for byte;
// and a replay that judged no state is an error. With --until-bad, no more
// states are judged under a mark once one under it was bad (a run that only
// has to show that some state of each stretch is bad). With --part K/N,
// only the K-th of every N states that would be judged is (K from 0): N
// replays of one log, one for each K, judge each state once between them,
// at the same time.
//
// The judge runs once per state, with HUSHLINK_STATE_IMAGE (the rebuilt disk,
// which it may change: each state is rebuilt afresh), HUSHLINK_STATE_MARK and
// HUSHLINK_STATE_NAME in its environment; it exits 0 for a good state, 1 for
// a bad one, anything else when it cannot judge (which stops the replay).
// Exit status: 0 when every state judged is good, 1 when some are bad, 2 for
// trouble.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

constexpr std::uint64_t kLogMagic = 0x6a736677736872;
constexpr std::uint64_t kLogVersion = 1;
constexpr std::uint64_t kFlushFlag = 1;
constexpr std::uint64_t kFuaFlag = 2;
constexpr std::uint64_t kDiscardFlag = 4;
constexpr std::uint64_t kMarkFlag = 8;
constexpr int kExitBad = 1;
constexpr int kExitTrouble = 2;
constexpr int kMostKeptBad = 3;

struct Options {
  std::string log;
  std::uint64_t deviceBytes = 0;
  std::string stateImage;
  std::vector<std::string> judge;
  unsigned prefixes = 2;
  unsigned subsets = 2;
  unsigned everySubset = 10;
  unsigned inFlight = 10;
  bool untilBad = false;
  std::uint64_t part = 0;
  std::uint64_t parts = 1;
  std::string disk;
  std::string markCounts;
  std::uint64_t seed = 1;
  bool markSectorGiven = false;
  std::uint64_t markSector = 0;
  std::string keepBad;
  bool judgedMarksGiven = false;
  std::string judgedMarks;
};

struct LogEntry {
  std::uint64_t sector = 0;
  std::uint64_t sectors = 0;
  std::uint64_t flags = 0;
  std::uint64_t dataOffset = 0;  // in the log file; no data for a flush or a discard
  std::string mark;              // the mark in force once this entry is issued
};

struct WriteLog {
  int fd = -1;
  std::uint32_t sectorSize = 0;
  std::vector<LogEntry> entries;
};

[[noreturn]] void trouble(const std::string& message) {
  std::fprintf(stderr, "write-log-replay: %s\n", message.c_str());
  std::exit(kExitTrouble);
}

// A little-endian number of `width` bytes, reading those bytes alone.
std::uint64_t littleEndian(const unsigned char* bytes, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

std::uint64_t little64(const unsigned char* bytes) { return littleEndian(bytes, 8); }

std::uint32_t little32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(littleEndian(bytes, 4));
}

void readExactly(int fd, void* buffer, std::size_t size, std::uint64_t offset, const char* what) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) trouble(std::string("the log ends inside ") + what);
    done += static_cast<std::size_t>(got);
  }
}

void writeExactly(int fd, const char* bytes, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = ::pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) trouble(std::string("cannot write a state image: ") + std::strerror(errno));
    done += static_cast<std::size_t>(put);
  }
}

// The text of a mark: up to its first NUL or line end.
std::string markText(const std::string& bytes) {
  return bytes.substr(0, std::min(bytes.find('\0'), bytes.find('\n')));
}

bool covers(const LogEntry& entry, std::uint64_t sector) {
  return !(entry.flags & (kFlushFlag | kMarkFlag)) && entry.sector <= sector &&
         sector - entry.sector < entry.sectors;
}

WriteLog readWriteLog(const Options& options) {
  WriteLog log;
  log.fd = ::open(options.log.c_str(), O_RDONLY | O_CLOEXEC);
  if (log.fd < 0) trouble("cannot open " + options.log + ": " + std::strerror(errno));
  struct stat info;
  if (::fstat(log.fd, &info) != 0) trouble("cannot size " + options.log);
  const auto logBytes = static_cast<std::uint64_t>(info.st_size);
  unsigned char header[28];
  readExactly(log.fd, header, sizeof header, 0, "its header");
  if (little64(header) != kLogMagic) trouble(options.log + " is no write log (wrong magic)");
  if (little64(header + 8) != kLogVersion) trouble(options.log + ": unknown log version");
  const std::uint64_t count = little64(header + 16);
  log.sectorSize = little32(header + 24);
  if (log.sectorSize < 512 || (log.sectorSize & (log.sectorSize - 1)) != 0) {
    trouble(options.log + ": sector size " + std::to_string(log.sectorSize) + " is not one");
  }
  std::string mark;
  std::vector<unsigned char> entryHeader(log.sectorSize);
  std::uint64_t offset = log.sectorSize;
  // Every entry to the log's end, whatever the header says: a header that
  // counts fewer would leave the last of the workload unjudged.
  while (offset < logBytes) {
    const std::uint64_t i = log.entries.size();
    readExactly(log.fd, entryHeader.data(), log.sectorSize, offset, "an entry's header");
    LogEntry entry;
    entry.sector = little64(&entryHeader[0]);
    entry.sectors = little64(&entryHeader[8]);
    entry.flags = little64(&entryHeader[16]);
    const std::uint64_t privateBytes = little64(&entryHeader[24]);
    if (privateBytes > log.sectorSize - 32) trouble(options.log + ": an entry's data is too long");
    if (entry.sectors > options.deviceBytes / log.sectorSize) {
      trouble(options.log + ": entry " + std::to_string(i) + " lies beyond the device's end");
    }
    offset += log.sectorSize;
    entry.dataOffset = offset;
    if (!(entry.flags & kDiscardFlag)) offset += entry.sectors * log.sectorSize;
    if (offset > logBytes) trouble("the log ends inside entry " + std::to_string(i) + "'s data");
    if (entry.flags & kMarkFlag) {
      mark = markText(std::string(entryHeader.begin() + 32,
                                  entryHeader.begin() + 32 + static_cast<long>(privateBytes)));
    } else if (options.markSectorGiven && !(entry.flags & kDiscardFlag) &&
               covers(entry, options.markSector)) {
      std::string bytes(log.sectorSize, '\0');
      readExactly(log.fd, bytes.data(), bytes.size(),
                  entry.dataOffset + (options.markSector - entry.sector) * log.sectorSize,
                  "a mark");
      mark = markText(bytes);
    }
    if ((entry.sector + entry.sectors) * log.sectorSize > options.deviceBytes) {
      trouble(options.log + ": entry " + std::to_string(i) + " lies beyond the device's end");
    }
    entry.mark = mark;
    log.entries.push_back(entry);
  }
  if (log.entries.size() != count) {
    trouble(options.log + ": its header counts " + std::to_string(count) + " entries, it holds " +
            std::to_string(log.entries.size()));
  }
  return log;
}

bool allZero(const char* bytes, std::size_t size) {
  return std::all_of(bytes, bytes + size, [](char c) { return c == 0; });
}

// Zeroes [offset, offset + size) of the image, leaving a hole where it can.
void zeroRange(int image, std::uint64_t offset, std::uint64_t size) {
  if (size == 0) return;
  if (::fallocate(image, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                  static_cast<off_t>(size)) == 0) {
    return;
  }
  const std::vector<char> zeroes(1 << 16, 0);
  for (std::uint64_t done = 0; done < size;) {
    const std::size_t step =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - done, 1 << 16));
    writeExactly(image, zeroes.data(), step, offset + done);
    done += step;
  }
}

// One write or discard of the log, onto an image; sectors of zeroes become
// holes, so that an image stays as small as what the file system wrote.
void applyEntry(const WriteLog& log, const LogEntry& entry, int image) {
  const std::uint64_t sectorSize = log.sectorSize;
  if (entry.flags & kDiscardFlag) {
    zeroRange(image, entry.sector * sectorSize, entry.sectors * sectorSize);
    return;
  }
  constexpr std::uint64_t kChunkSectors = 256;
  std::vector<char> data(kChunkSectors * sectorSize);
  for (std::uint64_t first = 0; first < entry.sectors; first += kChunkSectors) {
    const std::uint64_t count = std::min(kChunkSectors, entry.sectors - first);
    readExactly(log.fd, data.data(), count * sectorSize, entry.dataOffset + first * sectorSize,
                "a write's data");
    for (std::uint64_t s = 0; s < count;) {
      const bool zero = allZero(&data[s * sectorSize], sectorSize);
      std::uint64_t end = s + 1;
      while (end < count && allZero(&data[end * sectorSize], sectorSize) == zero) ++end;
      const std::uint64_t at = (entry.sector + first + s) * sectorSize;
      if (zero) {
        zeroRange(image, at, (end - s) * sectorSize);
      } else {
        writeExactly(image, &data[s * sectorSize], (end - s) * sectorSize, at);
      }
      s = end;
    }
  }
}

int createImage(const std::string& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) trouble("cannot make " + path + ": " + std::strerror(errno));
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    trouble("cannot size " + path + ": " + std::strerror(errno));
  }
  return fd;
}

// A copy of a sparse image, its holes kept.
void copySparse(int from, int to, std::uint64_t size) {
  std::vector<char> buffer(1 << 20);
  off_t data = ::lseek(from, 0, SEEK_DATA);
  while (data >= 0 && static_cast<std::uint64_t>(data) < size) {
    off_t hole = ::lseek(from, data, SEEK_HOLE);
    if (hole < 0) hole = static_cast<off_t>(size);
    for (off_t at = data; at < hole;) {
      const std::size_t step =
          static_cast<std::size_t>(std::min<off_t>(hole - at, static_cast<off_t>(buffer.size())));
      readExactly(from, buffer.data(), step, static_cast<std::uint64_t>(at), "the base image");
      writeExactly(to, buffer.data(), step, static_cast<std::uint64_t>(at));
      at += static_cast<off_t>(step);
    }
    data = ::lseek(from, hole, SEEK_DATA);
  }
}

// The kinds of state rebuilt, as reported.
enum class Kind { FlushPoint, EverySubset, Sampled, InFlight };

// Which of the writes since the last flush a state holds (held[i] for the
// i-th of them), and under which mark it is judged.
struct PendingState {
  std::vector<bool> held;
  std::string mark;
  std::string name;
  Kind kind = Kind::FlushPoint;
};

// What was judged under one mark.
struct MarkCounts {
  std::size_t flushes = 0;
  std::size_t states = 0;
  std::size_t bad = 0;
};

class Replay {
 public:
  Replay(const Options& options, const WriteLog& log)
      : options_(options), log_(log), random_(options.seed) {
    basePath_ = options.stateImage + ".base";
    base_ = createImage(basePath_, options.deviceBytes);
  }
  ~Replay() {
    ::close(base_);
    ::unlink(basePath_.c_str());
    ::unlink(options_.stateImage.c_str());
  }

  void run() {
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < log_.entries.size(); ++i) {
      const LogEntry& entry = log_.entries[i];
      if (entry.flags & kMarkFlag) continue;
      if (!(entry.flags & kFlushFlag)) {
        pending.push_back(i);
        continue;
      }
      settle(pending, entry.mark, "flush " + std::to_string(++flushEntries_) + " of the log", true);
    }
    if (!pending.empty()) {
      settle(pending, log_.entries[pending.back()].mark, "the log's end", false);
    }
    std::printf(
        "states tried: %zu flush points, %zu of every subset between two flushes, %zu sampled "
        "between two flushes, %zu without writes in flight at a flush; %zu passed over as "
        "judged already\n",
        tried_[0], tried_[1], tried_[2], tried_[3], duplicates_);
    std::printf("%zu flush points, %zu states checked, %zu bad\n", flushes_, checked_, bad_);
    std::fflush(stdout);
  }

  // Whether the disk rebuilt from the whole log is `path`, byte for byte.
  bool rebuiltDiskIs(const std::string& path) const {
    const int disk = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (disk < 0) trouble("cannot open " + path + ": " + std::strerror(errno));
    struct stat info;
    if (::fstat(disk, &info) != 0 ||
        static_cast<std::uint64_t>(info.st_size) != options_.deviceBytes) {
      ::close(disk);
      return false;
    }
    std::vector<char> ours(1 << 20), theirs(1 << 20);
    bool same = true;
    for (std::uint64_t at = 0; same && at < options_.deviceBytes; at += ours.size()) {
      const std::size_t step =
          static_cast<std::size_t>(std::min<std::uint64_t>(ours.size(), options_.deviceBytes - at));
      readExactly(base_, ours.data(), step, at, "the rebuilt disk");
      readExactly(disk, theirs.data(), step, at, "the disk image");
      same = std::memcmp(ours.data(), theirs.data(), step) == 0;
    }
    ::close(disk);
    return same;
  }

  std::size_t bad() const { return bad_; }
  std::size_t checked() const { return checked_; }

  void writeMarkCounts(const std::string& path) const {
    std::ofstream out(path);
    for (const std::string& mark : markOrder_) {
      const MarkCounts& counts = marks_.at(mark);
      out << counts.flushes << ' ' << counts.states << ' ' << counts.bad << ' ' << mark << '\n';
    }
    if (!out.flush()) trouble("cannot write " + path);
  }

 private:
  // A write of the mark sector alone: no file system reads it, so whether a
  // state holds it makes no state of its own.
  bool markOnly(const LogEntry& entry) const {
    return options_.markSectorGiven && entry.sector == options_.markSector && entry.sectors == 1 &&
           !(entry.flags & kDiscardFlag);
  }

  // Which writes a state holds, as far as a file system can tell: whether it
  // holds a mark's own write makes no difference, nor whether it holds a
  // write that later writes it holds cover whole.
  std::vector<bool> normalized(const std::vector<std::size_t>& pending,
                               std::vector<bool> held) const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> later;  // [first, end) sectors
    for (std::size_t i = held.size(); i-- > 0;) {
      const LogEntry& entry = log_.entries[pending[i]];
      if (markOnly(entry)) {
        held[i] = true;
        continue;
      }
      if (!held[i]) continue;
      if (coveredBy(later, entry.sector, entry.sector + entry.sectors)) held[i] = false;
      later.emplace_back(entry.sector, entry.sector + entry.sectors);
    }
    return held;
  }

  // Whether the sectors [first, end) all lie in some of `ranges`.
  static bool coveredBy(std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges,
                        std::uint64_t first, std::uint64_t end) {
    std::sort(ranges.begin(), ranges.end());
    for (const auto& [from, to] : ranges) {
      if (from > first) break;
      first = std::max(first, to);
      if (first >= end) return true;
    }
    return first >= end;
  }

  // The states between the last flush and the point `name`, then that point
  // itself, which becomes the new base.
  void settle(std::vector<std::size_t>& pending, const std::string& mark, const std::string& name,
              bool flushed) {
    seen_.clear();
    const std::size_t count = pending.size();
    // Every write held is the next point itself; none, the last one.
    seen_.insert({normalized(pending, std::vector<bool>(count, true)), mark});
    seen_.insert({normalized(pending, std::vector<bool>(count, false)), lastPointMark_});
    for (const PendingState& state : between(pending, name)) check(pending, state);
    if (flushed) {
      for (const PendingState& state : inFlight(pending, mark, name)) check(pending, state);
    }
    for (const std::size_t i : pending) applyEntry(log_, log_.entries[i], base_);
    pending.clear();
    check(pending, PendingState{{}, mark, name, Kind::FlushPoint}, flushed);
    lastPointMark_ = mark;
  }

  // The mark in force once the pending write `last` is issued.
  const std::string& markAt(const std::vector<std::size_t>& pending, std::size_t last) const {
    return log_.entries[pending[last]].mark;
  }

  // Which of the writes since the last flush are named in a state's name.
  static std::string heldList(const std::vector<bool>& held) {
    std::string which;
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (!held[i]) continue;
      if (!which.empty()) which += ',';
      which += std::to_string(i + 1);
    }
    return "{" + which + "}";
  }

  std::vector<PendingState> between(const std::vector<std::size_t>& pending,
                                    const std::string& name) {
    std::vector<std::size_t> counted;  // the writes a file system may read
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (!markOnly(log_.entries[pending[i]])) counted.push_back(i);
    }
    if (counted.size() <= options_.everySubset) return everySubset(pending, counted, name);
    return sampled(pending, name);
  }

  std::vector<PendingState> everySubset(const std::vector<std::size_t>& pending,
                                        const std::vector<std::size_t>& counted,
                                        const std::string& name) {
    std::vector<PendingState> states;
    const std::size_t count = pending.size();
    const std::uint64_t subsets = std::uint64_t{1} << counted.size();
    for (std::uint64_t subset = 1; subset + 1 < subsets; ++subset) {
      std::vector<bool> held(count, false);
      std::size_t last = 0;
      for (std::size_t j = 0; j < counted.size(); ++j) {
        if (subset >> j & 1) held[last = counted[j]] = true;
      }
      // The moment is when its last write was issued: a FUA write before it
      // has completed, and the marks' own writes before it were issued.
      bool possible = true;
      for (std::size_t i = 0; i < last; ++i) {
        const LogEntry& entry = log_.entries[pending[i]];
        if (markOnly(entry)) held[i] = true;
        if ((entry.flags & kFuaFlag) && !held[i]) possible = false;
      }
      if (!possible) continue;
      const std::string which = heldList(held);
      states.push_back({std::move(held), markAt(pending, last),
                        "writes " + which + " of the " + std::to_string(count) + " before " + name,
                        Kind::EverySubset});
    }
    return states;
  }

  std::vector<PendingState> sampled(const std::vector<std::size_t>& pending,
                                    const std::string& name) {
    std::vector<PendingState> states;
    const std::size_t count = pending.size();
    for (unsigned p = 1; p <= options_.prefixes; ++p) {
      const std::size_t cut = std::max<std::size_t>(1, p * count / (options_.prefixes + 1));
      std::vector<bool> held(count, false);
      std::fill(held.begin(), held.begin() + static_cast<long>(cut), true);
      states.push_back({std::move(held), markAt(pending, cut - 1),
                        "the first " + std::to_string(cut) + " of " + std::to_string(count) +
                            " writes before " + name,
                        Kind::Sampled});
    }
    std::uniform_int_distribution<std::size_t> cuts(1, count);
    for (unsigned s = 0; s < options_.subsets; ++s) {
      const std::size_t cut = cuts(random_);
      std::vector<bool> held(count, false);
      for (std::size_t i = 0; i < cut; ++i) {
        held[i] = (log_.entries[pending[i]].flags & kFuaFlag) || (random_() & 1);
      }
      const std::string which = heldList(held);
      states.push_back({std::move(held), markAt(pending, cut - 1),
                        "writes " + which + " of the first " + std::to_string(cut) + " of " +
                            std::to_string(count) + " before " + name,
                        Kind::Sampled});
    }
    return states;
  }

  // The flush point without the last writes logged before it, judged at the
  // flush (under its mark): they may have been in flight when it began. A
  // FUA write among them is on the disk all the same.
  std::vector<PendingState> inFlight(const std::vector<std::size_t>& pending,
                                     const std::string& mark, const std::string& name) {
    std::vector<PendingState> states;
    const std::size_t count = pending.size();
    for (std::size_t dropped = 1; dropped <= std::min<std::size_t>(options_.inFlight, count);
         ++dropped) {
      std::vector<bool> held(count, true);
      for (std::size_t i = count - dropped; i < count; ++i) {
        held[i] = (log_.entries[pending[i]].flags & kFuaFlag) != 0;
      }
      states.push_back({std::move(held), mark,
                        name + " without the last " + std::to_string(dropped) +
                            " writes logged before it (in flight when it began)",
                        Kind::InFlight});
    }
    return states;
  }

  void build(const std::vector<std::size_t>& pending, const PendingState& state,
             const std::string& path) {
    const int image = createImage(path, options_.deviceBytes);
    copySparse(base_, image, options_.deviceBytes);
    for (std::size_t i = 0; i < state.held.size(); ++i) {
      if (state.held[i]) applyEntry(log_, log_.entries[pending[i]], image);
    }
    ::close(image);
  }

  void check(const std::vector<std::size_t>& pending, const PendingState& state,
             bool flushPoint = false) {
    const std::string& mark = state.mark;
    if (options_.judgedMarksGiven &&
        mark.compare(0, options_.judgedMarks.size(), options_.judgedMarks) != 0) {
      return;
    }
    if (options_.untilBad) {
      const auto judged = marks_.find(mark);
      if (judged != marks_.end() && judged->second.bad > 0) return;
    }
    // Each part has its share of the states, and of those passed over.
    const bool ours = judgeable_++ % options_.parts == options_.part;
    if (state.kind != Kind::FlushPoint &&
        !seen_.insert({normalized(pending, state.held), mark}).second) {
      if (ours) ++duplicates_;
      return;
    }
    if (!ours) return;
    if (marks_.find(mark) == marks_.end()) markOrder_.push_back(mark);
    MarkCounts& counts = marks_[mark];
    if (flushPoint) {
      ++flushes_;
      ++counts.flushes;
    }
    ++tried_[static_cast<std::size_t>(state.kind)];
    ++counts.states;
    build(pending, state, options_.stateImage);
    ++checked_;
    const int verdict = judge(state.name, mark);
    if (verdict == 0) return;
    if (verdict != kExitBad) {
      trouble("the judge could not judge the state at " + state.name + " (exit status " +
              std::to_string(verdict) + ")");
    }
    ++bad_;
    ++counts.bad;
    std::printf("BAD: the state at %s (mark \"%s\")\n", state.name.c_str(), mark.c_str());
    std::fflush(stdout);
    if (!options_.keepBad.empty() && bad_ <= kMostKeptBad) {
      const std::string part =
          options_.parts == 1 ? "" : "part-" + std::to_string(options_.part) + "-";
      const std::string kept =
          options_.keepBad + "/bad-state-" + part + std::to_string(bad_) + ".img";
      build(pending, state, kept);
      std::printf("  kept as %s\n", kept.c_str());
    }
  }

  int judge(const std::string& name, const std::string& mark) {
    ::setenv("HUSHLINK_STATE_IMAGE", options_.stateImage.c_str(), 1);
    ::setenv("HUSHLINK_STATE_MARK", mark.c_str(), 1);
    ::setenv("HUSHLINK_STATE_NAME", name.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& word : options_.judge) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t child;
    if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      trouble("cannot start " + options_.judge[0]);
    }
    int status;
    while (::waitpid(child, &status, 0) < 0) {
      if (errno != EINTR) trouble("cannot wait for the judge");
    }
    std::fflush(stdout);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  const Options& options_;
  const WriteLog& log_;
  std::mt19937_64 random_;
  std::string basePath_;
  int base_ = -1;
  std::set<std::pair<std::vector<bool>, std::string>> seen_;  // in this stretch between flushes
  std::string lastPointMark_;
  std::map<std::string, MarkCounts> marks_;
  std::vector<std::string> markOrder_;
  std::size_t flushEntries_ = 0;
  std::size_t flushes_ = 0;
  std::size_t checked_ = 0;
  std::size_t bad_ = 0;
  std::size_t tried_[4] = {};
  std::size_t duplicates_ = 0;
  std::uint64_t judgeable_ = 0;
};

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr,
               "write-log-replay: %s\n"
               "usage: write-log-replay [--every-subset N] [--prefixes N] [--subsets N]"
               " [--in-flight N]\n"
               "                        [--seed N] [--mark-sector S] [--judged-marks PREFIX]\n"
               "                        [--mark-counts FILE] [--keep-bad DIR] [--until-bad]\n"
               "                        [--part K/N]\n"
               "                        [--disk IMAGE]\n"
               "                        LOG DEVICE_BYTES STATE_IMAGE -- JUDGE [ARGS...]\n",
               problem.c_str());
  std::exit(kExitTrouble);
}

std::uint64_t number(const char* text, const char* what) {
  char* end;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || *text == '-') {
    usage(std::string(what) + " must be a whole number, not '" + text + "'");
  }
  return value;
}

Options parseOptions(int argc, char** argv) {
  Options options;
  std::vector<std::string> operands;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string word = argv[i];
    const auto value = [&](const char* what) {
      if (i + 1 >= argc) usage(word + " needs " + what);
      return number(argv[++i], what);
    };
    const auto text = [&](const char* what) {
      if (i + 1 >= argc) usage(word + " needs " + what);
      return std::string(argv[++i]);
    };
    if (word == "--") {
      ++i;
      break;
    } else if (word == "--prefixes") {
      options.prefixes = static_cast<unsigned>(value("a count"));
    } else if (word == "--subsets") {
      options.subsets = static_cast<unsigned>(value("a count"));
    } else if (word == "--every-subset") {
      options.everySubset = static_cast<unsigned>(value("a count"));
      // 2^N states each: past this, no replay would end.
      if (options.everySubset > 20) usage("--every-subset takes at most 20 writes");
    } else if (word == "--in-flight") {
      options.inFlight = static_cast<unsigned>(value("a count"));
    } else if (word == "--seed") {
      options.seed = value("a seed");
    } else if (word == "--mark-sector") {
      options.markSector = value("a sector");
      options.markSectorGiven = true;
    } else if (word == "--judged-marks") {
      options.judgedMarks = text("a prefix");
      options.judgedMarksGiven = true;
    } else if (word == "--mark-counts") {
      options.markCounts = text("a file");
    } else if (word == "--keep-bad") {
      options.keepBad = text("a folder");
    } else if (word == "--part") {
      const std::string share = text("K/N");
      const std::size_t slash = share.find('/');
      if (slash == std::string::npos) usage("--part needs K/N, not '" + share + "'");
      options.part = number(share.substr(0, slash).c_str(), "K");
      options.parts = number(share.substr(slash + 1).c_str(), "N");
      if (options.parts == 0 || options.part >= options.parts) usage("--part K/N needs K < N");
    } else if (word == "--until-bad") {
      options.untilBad = true;
    } else if (word == "--disk") {
      options.disk = text("an image");
    } else if (word.size() > 1 && word[0] == '-') {
      usage("unknown option " + word);
    } else {
      operands.push_back(word);
    }
  }
  for (; i < argc; ++i) options.judge.push_back(argv[i]);
  if (operands.size() != 3) usage("needs a log, the device's size in bytes and a state image");
  if (options.judge.empty()) usage("needs a judge after --");
  options.log = operands[0];
  options.deviceBytes = number(operands[1].c_str(), "the device's size");
  options.stateImage = operands[2];
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);
  const WriteLog log = readWriteLog(options);
  Replay replay(options, log);
  replay.run();
  if (!options.markCounts.empty()) replay.writeMarkCounts(options.markCounts);
  if (!options.disk.empty() && !replay.rebuiltDiskIs(options.disk)) {
    trouble("the disk rebuilt from the whole log is not " + options.disk +
            ": the log leaves out some of what reached it");
  }
  if (replay.checked() == 0)
    trouble("no state was judged: nothing of the log was under a judged mark");
  return replay.bad() == 0 ? 0 : kExitBad;
}
