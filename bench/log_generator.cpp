// SPDX-License-Identifier: GPL-2.0-or-later
// Writes a plugin log of a given size for the summary and replay benchmarks:
//
//   log_generator polled|random|wide|bytes|long-access|no-newline|nuls BYTES PATH
//
// Every log is one the module replays clean: each read gives the value last
// written at its offset (0 after the session's start). Reads and writes
// alternate at random.
//   polled  64 registers, each written with one value of its own, again
//           and again: few distinct values.
//   random  64 registers written with random 32-bit words: as many
//           distinct values as writes.
//   wide    every one of the 16,384 word offsets, each reached through
//           random addresses (any high 16 bits), written with random words:
//           the most offsets, addresses and values a log can hold.
//   bytes   every one of the 65,536 byte offsets, as wide but written only
//           (words at neighbouring offsets overlap, and a log of writes
//           alone replays clean): the most a summary has to keep.
// Reads of the fixed-read register give 8 whatever was written, as the
// module's do.
//
// Three more are logs no one meant to write, for the readers' worst cases:
//   long-access  an access whose line runs on in CRs for all the bytes but
//                a few, then a read of what it wrote: one line as long as
//                the log, read as an access.
//   no-newline   text without a single LF: one line, no plugin line.
//   nuls         zero bytes only, as a file system may leave a file.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::uint32_t kFixedAddress = 0x1F808410;
constexpr std::uint32_t kFixedValue = 8;
constexpr std::uint32_t kOffsetCount = 0x10000;

enum class Kind { Polled, Random, Wide, Bytes, LongAccess, NoNewline, Nuls };

struct Generator {
  Kind kind;
  std::mt19937_64 random{33};
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> store = std::vector<std::uint32_t>(kOffsetCount, 0);

  explicit Generator(Kind k) : kind(k) {
    if (kind == Kind::Wide || kind == Kind::Bytes) {
      const std::uint32_t step = kind == Kind::Wide ? 4 : 1;
      for (std::uint32_t offset = 0; offset < kOffsetCount; offset += step) {
        offsets.push_back(offset);
      }
      return;
    }
    while (offsets.size() < 64) {
      const std::uint32_t offset = static_cast<std::uint32_t>(random()) & 0xFFFC;
      if (std::find(offsets.begin(), offsets.end(), offset) == offsets.end()) {
        offsets.push_back(offset);
      }
    }
  }

  std::uint32_t address(std::uint32_t offset) {
    if (kind == Kind::Wide || kind == Kind::Bytes) {
      return static_cast<std::uint32_t>(random()) << 16 | offset;
    }
    return 0x1F800000 | offset;
  }

  // One access line into `line`; its length.
  int access(char* line, std::size_t size) {
    const std::uint64_t draw = random();
    const std::size_t index = static_cast<std::size_t>(draw % offsets.size());
    const std::uint32_t offset = offsets[index];
    const std::uint32_t at = address(offset);
    if ((draw >> 32) & 1 && kind != Kind::Bytes) {
      const std::uint32_t value = at == kFixedAddress ? kFixedValue : store[offset];
      return std::snprintf(line, size, "FW read mem 0x%x: 0x%x\n", at, value);
    }
    const std::uint32_t value = kind == Kind::Polled ? 0x100 + static_cast<std::uint32_t>(index)
                                                     : static_cast<std::uint32_t>(draw >> 33) ^
                                                           static_cast<std::uint32_t>(random());
    store[offset] = value;
    return std::snprintf(line, size, "FW write mem 0x%x: 0x%x\n", at, value);
  }
};

bool parseKind(std::string_view name, Kind& kind) {
  constexpr std::array<std::pair<std::string_view, Kind>, 7> kKinds = {
      {{"polled", Kind::Polled},
       {"random", Kind::Random},
       {"wide", Kind::Wide},
       {"bytes", Kind::Bytes},
       {"long-access", Kind::LongAccess},
       {"no-newline", Kind::NoNewline},
       {"nuls", Kind::Nuls}}};
  for (const auto& [known, value] : kKinds) {
    if (name == known) {
      kind = value;
      return true;
    }
  }
  return false;
}

// `count` bytes of `byte`, a megabyte at a time.
void writeRun(std::FILE* out, char byte, unsigned long long count) {
  const std::vector<char> chunk(std::size_t{1} << 20, byte);
  while (count > 0) {
    const std::size_t size =
        static_cast<std::size_t>(std::min<unsigned long long>(count, chunk.size()));
    std::fwrite(chunk.data(), 1, size, out);
    count -= size;
  }
}

// The logs no one meant to write, `target` bytes long.
void writeHostile(std::FILE* out, Kind kind, unsigned long long target) {
  constexpr std::string_view kAccess = "FW write mem 0x4: 0x1";
  constexpr std::string_view kRead = "\nFW read mem 0x4: 0x1\n";
  switch (kind) {
    case Kind::LongAccess: {
      std::fwrite(kAccess.data(), 1, kAccess.size(), out);
      const unsigned long long used = kAccess.size() + kRead.size();
      writeRun(out, '\r', target > used ? target - used : 0);
      std::fwrite(kRead.data(), 1, kRead.size(), out);
      break;
    }
    case Kind::NoNewline:
      writeRun(out, 'x', target);
      break;
    default:
      writeRun(out, '\0', target);
      break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Kind kind;
  if (argc != 4 || !parseKind(argv[1], kind)) {
    std::fprintf(stderr,
                 "usage: log_generator polled|random|wide|bytes|long-access|no-newline|nuls "
                 "BYTES PATH\n");
    return 2;
  }
  const unsigned long long target = std::strtoull(argv[2], nullptr, 10);
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr) {
    std::perror(argv[3]);
    return 1;
  }
  static char buffer[1 << 20];
  std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
  if (kind == Kind::LongAccess || kind == Kind::NoNewline || kind == Kind::Nuls) {
    writeHostile(out, kind, target);
    if (std::fclose(out) != 0) {
      std::perror(argv[3]);
      return 1;
    }
    return 0;
  }
  constexpr std::string_view kStart =
      "Hushlink plugin version 0,6\nInitializing Hushlink\nOpening Hushlink.\n";
  constexpr std::string_view kEnd = "Closing Hushlink.\n";
  std::fwrite(kStart.data(), 1, kStart.size(), out);
  unsigned long long written = kStart.size() + kEnd.size();
  Generator generator(kind);
  char line[64];
  while (written < target) {
    const int length = generator.access(line, sizeof line);
    std::fwrite(line, 1, static_cast<std::size_t>(length), out);
    written += static_cast<unsigned long long>(length);
  }
  std::fwrite(kEnd.data(), 1, kEnd.size(), out);
  if (std::fclose(out) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
