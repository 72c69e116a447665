// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/formats/plugin_log.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "host/formats/log_blocks.h"
#include "host/system/platform.h"
#include "plugin/hushlink.h"

namespace hushlink::host {
namespace {

namespace fs = std::filesystem;

// The lines read, as the plugin writes them (plugin/hushlink.h): an access,
// its prefix then "0xADDRESS: 0xVALUE", and a session's start.
constexpr std::string_view kReadPrefix = HUSHLINK_READ_LINE_PREFIX " 0x";
constexpr std::string_view kWritePrefix = HUSHLINK_WRITE_LINE_PREFIX " 0x";
constexpr std::string_view kSeparator = ": 0x";  // between the address and the value
constexpr std::string_view kInitLine = HUSHLINK_SESSION_START_LINE;
constexpr std::string_view kHexMark = "0x";
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
// Blocks read ahead of the caller: enough to keep every parser busy.
constexpr std::size_t kBlocksInFlight = 4;

// Each byte's value as a hex digit, or -1: the accesses are most of a log,
// and their digits are most of each access.
constexpr auto kHexDigits = [] {
  std::array<signed char, 256> digits{};
  digits.fill(-1);
  for (int i = 0; i < 10; ++i) digits['0' + i] = static_cast<signed char>(i);
  for (int i = 0; i < 6; ++i) {
    digits['a' + i] = static_cast<signed char>(10 + i);
    digits['A' + i] = static_cast<signed char>(10 + i);
  }
  return digits;
}();

int hexDigit(char c) { return kHexDigits[static_cast<unsigned char>(c)]; }

// 1 to 8 hex digits at the start of `text`, taking them off it: no more than
// a 32-bit value takes, as the plugin prints it.
bool parseHex(std::string_view& text, std::uint32_t& value) {
  std::uint32_t parsed = 0;
  std::size_t digits = 0;
  for (; digits < text.size() && digits <= 8; ++digits) {
    const int digit = hexDigit(text[digits]);
    if (digit < 0) break;
    parsed = parsed << 4 | static_cast<std::uint32_t>(digit);
  }
  if (digits == 0 || digits > 8) return false;
  value = parsed;
  text.remove_prefix(digits);
  return true;
}

bool startsWith(std::string_view line, std::string_view prefix) {
  return line.substr(0, prefix.size()) == prefix;
}

// `text` up to its first NUL, if any: an access ends at its line's end or at
// a NUL, the way the plugin's own strings end.
std::string_view upToNul(std::string_view text) { return text.substr(0, text.find('\0')); }

// Whether `line` is a proper piece of `whole`: its start, not empty.
bool isPieceOf(std::string_view line, std::string_view whole) {
  return !line.empty() && line.size() < whole.size() && startsWith(whole, line);
}

// Whether `text`, all of a line after "FW read mem 0x" or "FW write mem 0x"
// that is no access, stops partway through what a whole one holds there,
// "ADDRESS: 0xVALUE" with 1 to 8 hex digits in each: a line cut short,
// where anything else would be a garbled one. (A line cut inside its value
// holds a whole access and is read as one: nothing in the log tells them
// apart.)
bool stopsPartway(std::string_view text) {
  text = upToNul(text);
  if (text.empty()) return true;
  std::uint32_t address;
  if (!parseHex(text, address)) return false;
  return text.size() < kSeparator.size() && startsWith(kSeparator, text);
}

// Whether `line`, which is neither an access nor a session start, is a
// piece of one: the rest of its line never reached the log. A piece of
// another plugin line ("Hushlink plugin version 0,6", "Opening Hushlink.",
// "Closing Hushlink.") is not: those lines carry no access and no session
// start, so passing over a piece of one loses nothing that the whole line
// would have given, and none of them begins as an access or a session
// start does, so no piece of one is taken for a piece of those.
bool isCutShort(std::string_view line) {
  if (isPieceOf(line, kReadPrefix) || isPieceOf(line, kWritePrefix)) return true;
  if (isPieceOf(line, kInitLine)) return true;
  const bool isRead = startsWith(line, kReadPrefix);
  if (!isRead && !startsWith(line, kWritePrefix)) return false;
  return stopsPartway(line.substr((isRead ? kReadPrefix : kWritePrefix).size()));
}

// "ADDRESS: 0xVALUE", all of an access line after its prefix.
bool parseAccess(std::string_view text, LogRecord& record) {
  if (!parseHex(text, record.address) || !startsWith(text, kSeparator)) return false;
  text.remove_prefix(kSeparator.size());
  return parseHex(text, record.value) && (text.empty() || text.front() == '\0');
}

// Whether a line longer than a block, of which `start` has been read,
// can still be an access, a session start or a piece of one, whatever
// follows (trailing CRs are dropped from a line): the rest of any other line
// is passed over unread.
bool mayMatter(std::string_view start) {
  std::string_view trimmed = start;
  while (!trimmed.empty() && trimmed.back() == '\r') trimmed.remove_suffix(1);
  for (const std::string_view whole : {kReadPrefix, kWritePrefix, kInitLine}) {
    if (startsWith(start, whole) || isPieceOf(trimmed, whole)) return true;
  }
  return false;
}

// Whether `text` starts with the literal `prefix`: a comparison of known
// length, which the compiler makes a few loads, not a call.
template <std::size_t N>
bool startsWithLiteral(std::string_view text, const char (&prefix)[N]) {
  return text.size() >= N - 1 && std::memcmp(text.data(), prefix, N - 1) == 0;
}

constexpr char kReadPrefixLiteral[] = HUSHLINK_READ_LINE_PREFIX " 0x";
constexpr char kWritePrefixLiteral[] = HUSHLINK_WRITE_LINE_PREFIX " 0x";

// An access line as the plugin writes nearly all of them, at the start of
// `text`, read without first looking for its end. Its length with its line
// end, or 0 for any other line, which is then read the careful way.
std::size_t parseWholeAccess(std::string_view text, LogRecord& record) {
  const bool isRead = startsWithLiteral(text, kReadPrefixLiteral);
  if (!isRead && !startsWithLiteral(text, kWritePrefixLiteral)) return 0;
  std::string_view rest = text.substr((isRead ? kReadPrefix : kWritePrefix).size());
  if (!parseHex(rest, record.address) || !startsWithLiteral(rest, ": 0x")) return 0;
  rest.remove_prefix(kSeparator.size());
  if (!parseHex(rest, record.value)) return 0;
  if (startsWithLiteral(rest, "\r\n")) rest.remove_prefix(1);
  if (!startsWithLiteral(rest, "\n")) return 0;
  record.kind = isRead ? LogRecord::Kind::Read : LogRecord::Kind::Write;
  return text.size() - rest.size() + 1;
}

}  // namespace

struct PluginLog::Block {
  enum class State { Free, Queued, Parsing, Parsed };
  enum class LineFault { None, CutShort, Garbled };

  State state = State::Free;
  std::uint64_t sequence = 0;  // from 0, in the log's order
  LogText text;
  // A record as the block keeps it, in two thirds of the room: its line
  // counted from the block's first.
  struct Record {
    std::uint32_t address;
    std::uint32_t value;
    std::uint32_t line;
    LogRecord::Kind kind;
  };
  std::vector<Record> records;
  std::uint32_t lines = 0;  // up to the faulty one, if any; a block holds far fewer than 2^32
  bool pluginLines = false;
  LineFault fault = LineFault::None;
  std::string faultyLine;

  void parse();
  // One line that is not an access as the plugin writes nearly all of them;
  // false when it is at fault.
  bool parseLine(std::string_view line);
  bool refuse(LineFault lineFault, std::string_view line) {
    fault = lineFault;
    faultyLine = line;
    return false;
  }
};

void PluginLog::Block::parse() {
  records.clear();
  lines = 0;
  pluginLines = false;
  fault = LineFault::None;
  std::string_view rest(text.data(), text.size());
  LogRecord record;
  while (!rest.empty()) {
    // The log's first line may begin with a byte-order mark: the careful
    // way takes it off.
    if (lines > 0 || sequence > 0) {
      if (const std::size_t length = parseWholeAccess(rest, record)) {
        records.push_back({record.address, record.value, ++lines, record.kind});
        pluginLines = true;
        rest.remove_prefix(length);
        continue;
      }
    }
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    ++lines;
    if (!parseLine(line)) return;
  }
}

bool PluginLog::Block::parseLine(std::string_view line) {
  if (sequence == 0 && lines == 1 && startsWith(line, kUtf8Mark)) {
    line.remove_prefix(kUtf8Mark.size());
  }
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const bool isRead = startsWith(line, kReadPrefix);
  if (!isRead && !startsWith(line, kWritePrefix)) {
    if (line == kInitLine) {
      pluginLines = true;
      records.push_back({0, 0, lines, LogRecord::Kind::SessionStart});
      return true;
    }
    // A piece of a session start would drop a session without a word.
    return !isCutShort(line) || refuse(LineFault::CutShort, line);
  }
  LogRecord record;
  record.kind = isRead ? LogRecord::Kind::Read : LogRecord::Kind::Write;
  record.line = lines;
  // Neither a cut record nor a garbled one is evidence: both are refused.
  if (!parseAccess(line.substr((isRead ? kReadPrefix : kWritePrefix).size()), record)) {
    return refuse(isCutShort(line) ? LineFault::CutShort : LineFault::Garbled, line);
  }
  pluginLines = true;
  records.push_back({record.address, record.value, lines, record.kind});
  return true;
}

struct PluginLog::Pipeline {
  // A file is read on a thread of its own, ahead of the caller; a stream on
  // the caller's thread, as it asks for blocks, so that a caller who stops
  // early never waits for a read that may not end.
  Pipeline(std::istream& stream, bool readAhead) : reader(stream, mayMatter) {
    // More parsers than blocks in flight would wait.
    const unsigned parsers =
        std::clamp(std::thread::hardware_concurrency(), 1u, unsigned{kBlocksInFlight - 1});
    try {
      for (unsigned i = 0; i < parsers; ++i) workers.emplace_back([this] { work(); });
      if (readAhead) reading = std::thread([this] { readAll(); });
    } catch (const std::system_error&) {
      // Fewer threads, or none: take() then reads and parses itself.
    }
  }
  ~Pipeline() {
    {
      const std::lock_guard lock(mutex);
      stopping = true;
    }
    queued.notify_all();
    freed.notify_all();
    if (reading.joinable()) reading.join();
    for (std::thread& worker : workers) worker.join();
  }

  Block* oldestQueued() {
    Block* oldest = nullptr;
    for (Block& block : ring) {
      if (block.state == Block::State::Queued && (!oldest || block.sequence < oldest->sequence)) {
        oldest = &block;
      }
    }
    return oldest;
  }

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      queued.wait(lock, [this] { return stopping || oldestQueued() != nullptr; });
      if (stopping) return;
      parse(lock, *oldestQueued());
      progressed.notify_all();
    }
  }

  static void parse(std::unique_lock<std::mutex>& lock, Block& block) {
    block.state = Block::State::Parsing;
    lock.unlock();
    block.parse();
    lock.lock();
    block.state = Block::State::Parsed;
  }

  // Reads the next block into its place once that is free; false at the
  // log's end, or when stopping.
  bool readOne(std::unique_lock<std::mutex>& lock) {
    Block& block = ring[read % ring.size()];
    if (block.state != Block::State::Free) return false;
    lock.unlock();
    const bool more = reader.read(block.text);
    lock.lock();
    if (more) {
      block.sequence = read++;
      block.state = Block::State::Queued;
      queued.notify_one();
    } else {
      ended = true;
    }
    progressed.notify_all();
    return more;
  }

  void readAll() {
    std::unique_lock lock(mutex);
    for (;;) {
      freed.wait(lock, [this] {
        return stopping || ring[read % ring.size()].state == Block::State::Free;
      });
      if (stopping || !readOne(lock)) return;
    }
  }

  Block* take() {
    std::unique_lock lock(mutex);
    if (!reading.joinable()) {
      while (!ended && readOne(lock)) {
      }
    }
    progressed.wait(lock, [this] { return taken < read || ended; });
    if (taken == read) return nullptr;
    Block& block = ring[taken++ % ring.size()];
    if (workers.empty() && block.state == Block::State::Queued) parse(lock, block);
    progressed.wait(lock, [&block] { return block.state == Block::State::Parsed; });
    return &block;
  }

  void release(Block& block) {
    {
      const std::lock_guard lock(mutex);
      block.state = Block::State::Free;
    }
    freed.notify_one();
  }

  LogBlocks reader;
  std::array<Block, kBlocksInFlight> ring;
  std::mutex mutex;
  std::condition_variable queued;      // a block to parse
  std::condition_variable progressed;  // a block read or parsed, or the end
  std::condition_variable freed;       // a place to read into
  std::uint64_t read = 0;              // blocks read
  std::uint64_t taken = 0;             // blocks handed to the caller
  bool ended = false;
  bool stopping = false;
  std::vector<std::thread> workers;
  std::thread reading;
};

PluginLog::PluginLog() = default;
PluginLog::~PluginLog() = default;

std::string_view accessLineStart(LogRecord::Kind kind) {
  const std::string_view prefix = kind == LogRecord::Kind::Read ? kReadPrefix : kWritePrefix;
  return prefix.substr(0, prefix.size() - kHexMark.size());
}

bool PluginLog::refuse(const Block& block) {
  const std::string number = std::to_string(linesBefore_ + block.lines);
  error_ = block.fault == Block::LineFault::CutShort
               ? name_ + ": line " + number + " is cut short: " + block.faultyLine
               : name_ + ":" + number + ": not a register access line: " + block.faultyLine;
  return false;
}

bool PluginLog::open(const std::string& source, std::string& error) {
  if (source == "-") {
    name_ = "<stdin>";
    stream_ = &std::cin;
  } else {
    name_ = source;
    const fs::path path = toPath(source);
    std::error_code failed;
    if (fs::is_directory(path, failed)) {
      error = source + ": cannot read log: it is a folder";
      return false;
    }
    file_.open(path, std::ios::binary);
    if (!file_) {
      error = source + ": cannot read log";
      return false;
    }
    // Pipes and other streams have no size.
    if (fs::is_regular_file(path, failed)) {
      const std::uintmax_t size = fs::file_size(path, failed);
      size_ = failed ? 0 : size;
    }
    stream_ = &file_;
  }
  pipeline_ = std::make_unique<Pipeline>(*stream_, size_ > 0);
  return true;
}

bool PluginLog::takeBlock() {
  current_ = pipeline_->take();
  position_ = 0;
  if (current_ == nullptr) return false;
  consumed_ += current_->text.size();
  return true;
}

bool PluginLog::next(LogRecord& record) {
  for (;;) {
    if (current_ != nullptr) {
      if (position_ < current_->records.size()) {
        const Block::Record& kept = current_->records[position_++];
        record = {kept.kind, kept.address, kept.value, linesBefore_ + kept.line};
        return true;
      }
      if (current_->fault != Block::LineFault::None) return refuse(*current_);
      linesBefore_ += current_->lines;
      pluginLines_ = pluginLines_ || current_->pluginLines;
      pipeline_->release(*current_);
      current_ = nullptr;
    }
    if (!takeBlock()) break;
  }
  if (pipeline_->reader.failed()) {
    error_ = name_ + ": read error";
  } else if (!pluginLines_) {
    error_ = "no plugin log lines in " + name_;
  }
  return false;
}

}  // namespace hushlink::host
