// SPDX-License-Identifier: GPL-2.0-or-later
// write-log-replay: rebuilds, from a block device's write log (the format of
// Linux's log-writes target, which QEMU's blklogwrites driver writes), the
// states that a power cut could have left on the disk, and has a command
// judge each one.
//
// The model: everything written before a completed flush is on the disk; of
// the writes after the last flush, the disk may hold any, as its cache need
// not keep their order, but none issued after the moment of the cut, and a
// FUA write is on the disk once it completes. Every flush point is rebuilt;
// between two flushes, a bounded sample: prefixes of the writes since the
// last flush (the likeliest states) and random subsets of them (a cache
// that reorders).
//
// A write that covers the mark sector (--mark-sector) names the stretch of
// the workload that follows it: the judge learns the latest mark issued
// before each state's moment, whether or not the mark's own write is in the
// state. A log-writes mark entry names it the same way. With --judged-marks
// PREFIX, only the states under a mark that begins with PREFIX are judged
// (and counted): the others (the disk being prepared, a step of the
// workload that promises nothing) are passed over.
//
// The judge runs once per state, with HUSHLINK_STATE_IMAGE (the rebuilt disk,
// which it may change: each state is rebuilt afresh), HUSHLINK_STATE_MARK and
// HUSHLINK_STATE_NAME in its environment; it exits 0 for a good state, 1 for
// a bad one, anything else when it cannot judge (which stops the replay).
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
#include <random>
#include <set>
#include <string>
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
  for (std::uint64_t i = 0; i < count; ++i) {
    readExactly(log.fd, entryHeader.data(), log.sectorSize, offset, "an entry's header");
    LogEntry entry;
    entry.sector = little64(&entryHeader[0]);
    entry.sectors = little64(&entryHeader[8]);
    entry.flags = little64(&entryHeader[16]);
    const std::uint64_t privateBytes = little64(&entryHeader[24]);
    if (privateBytes > log.sectorSize - 32) trouble(options.log + ": an entry's data is too long");
    offset += log.sectorSize;
    entry.dataOffset = offset;
    if (!(entry.flags & kDiscardFlag)) offset += entry.sectors * log.sectorSize;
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

// Which of the writes since the last flush a state holds: the first `cut`
// were issued, and of those the ones marked true reached the disk.
struct PendingState {
  std::size_t cut = 0;
  std::vector<bool> held;
  std::string name;
  bool flushPoint = false;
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
    std::printf("%zu flush points, %zu states checked, %zu bad\n", flushes_, checked_, bad_);
  }

  std::size_t bad() const { return bad_; }

 private:
  // The states between the last flush and the point `name`, then that point
  // itself, which becomes the new base.
  void settle(std::vector<std::size_t>& pending, const std::string& mark, const std::string& name,
              bool flushed) {
    for (const PendingState& state : sample(pending, name)) {
      check(pending, state, log_.entries[pending[state.cut - 1]].mark);
    }
    for (const std::size_t i : pending) applyEntry(log_, log_.entries[i], base_);
    pending.clear();
    check(pending, PendingState{0, {}, name, flushed}, mark);
  }

  std::vector<PendingState> sample(const std::vector<std::size_t>& pending,
                                   const std::string& name) {
    std::vector<PendingState> states;
    const std::size_t count = pending.size();
    std::set<std::vector<bool>> seen;
    // Every write held is the next point itself; holding none, the last.
    seen.insert(std::vector<bool>(count, true));
    seen.insert(std::vector<bool>(count, false));
    const auto add = [&](PendingState state) {
      std::vector<bool> key = state.held;
      key.resize(count, false);
      if (seen.insert(key).second) states.push_back(std::move(state));
    };
    for (unsigned p = 1; p <= options_.prefixes && count > 1; ++p) {
      const std::size_t cut = std::max<std::size_t>(1, p * count / (options_.prefixes + 1));
      add({cut, std::vector<bool>(cut, true),
           "the first " + std::to_string(cut) + " of " + std::to_string(count) + " writes before " +
               name,
           false});
    }
    std::uniform_int_distribution<std::size_t> cuts(1, std::max<std::size_t>(count, 1));
    for (unsigned s = 0; s < options_.subsets && count > 0; ++s) {
      const std::size_t cut = cuts(random_);
      std::vector<bool> held(cut);
      std::string which;
      for (std::size_t i = 0; i < cut; ++i) {
        held[i] = (log_.entries[pending[i]].flags & kFuaFlag) || (random_() & 1);
        if (!held[i]) continue;
        if (!which.empty()) which += ',';
        which += std::to_string(i + 1);
      }
      add({cut, held,
           "writes {" + which + "} of the first " + std::to_string(cut) + " of " +
               std::to_string(count) + " before " + name,
           false});
    }
    return states;
  }

  void build(const std::vector<std::size_t>& pending, const PendingState& state,
             const std::string& path) {
    const int image = createImage(path, options_.deviceBytes);
    copySparse(base_, image, options_.deviceBytes);
    for (std::size_t i = 0; i < state.cut; ++i) {
      if (state.held[i]) applyEntry(log_, log_.entries[pending[i]], image);
    }
    ::close(image);
  }

  void check(const std::vector<std::size_t>& pending, const PendingState& state,
             const std::string& mark) {
    if (options_.judgedMarksGiven &&
        mark.compare(0, options_.judgedMarks.size(), options_.judgedMarks) != 0) {
      return;
    }
    if (state.flushPoint) ++flushes_;
    build(pending, state, options_.stateImage);
    ++checked_;
    const int verdict = judge(state.name, mark);
    if (verdict == 0) return;
    if (verdict != kExitBad) {
      trouble("the judge could not judge the state at " + state.name + " (exit status " +
              std::to_string(verdict) + ")");
    }
    ++bad_;
    std::printf("BAD: the state at %s (mark \"%s\")\n", state.name.c_str(), mark.c_str());
    std::fflush(stdout);
    if (!options_.keepBad.empty() && bad_ <= kMostKeptBad) {
      const std::string kept = options_.keepBad + "/bad-state-" + std::to_string(bad_) + ".img";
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
  std::size_t flushEntries_ = 0;
  std::size_t flushes_ = 0;
  std::size_t checked_ = 0;
  std::size_t bad_ = 0;
};

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr,
               "write-log-replay: %s\n"
               "usage: write-log-replay [--prefixes N] [--subsets N] [--seed N]"
               " [--mark-sector S]\n"
               "                        [--judged-marks PREFIX] [--keep-bad DIR]\n"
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
    if (word == "--") {
      ++i;
      break;
    } else if (word == "--prefixes") {
      options.prefixes = static_cast<unsigned>(value("a count"));
    } else if (word == "--subsets") {
      options.subsets = static_cast<unsigned>(value("a count"));
    } else if (word == "--seed") {
      options.seed = value("a seed");
    } else if (word == "--mark-sector") {
      options.markSector = value("a sector");
      options.markSectorGiven = true;
    } else if (word == "--judged-marks") {
      if (i + 1 >= argc) usage("--judged-marks needs a prefix");
      options.judgedMarks = argv[++i];
      options.judgedMarksGiven = true;
    } else if (word == "--keep-bad") {
      if (i + 1 >= argc) usage("--keep-bad needs a folder");
      options.keepBad = argv[++i];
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
  return replay.bad() == 0 ? 0 : kExitBad;
}
