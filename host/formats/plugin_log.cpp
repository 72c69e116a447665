// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/formats/plugin_log.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "host/formats/log_grammar.h"
#include "host/report.h"
#include "plugin/hushlink.h"

namespace hushlink::host {
namespace {

// Blocks read ahead of the caller: enough to keep every parser busy.
constexpr std::size_t kBlocksInFlight = 4;

using Meaning = LineMeaning::Kind;

// The record a line that is a session start, a read or a write gives.
LogRecord::Kind recordKind(Meaning meaning) {
  switch (meaning) {
    case Meaning::SessionStart:
      return LogRecord::Kind::SessionStart;
    case Meaning::Read:
      return LogRecord::Kind::Read;
    default:
      return LogRecord::Kind::Write;
  }
}

}  // namespace

struct PluginLog::Block {
  enum class State { Free, Queued, Parsing, Parsed };

  State state = State::Free;
  std::uint64_t sequence = 0;  // from 0, in the log's order
  LogText text;
  std::uintmax_t end = 0;  // the log's bytes up to the end of this block's lines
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
  Meaning fault = Meaning::PassedOver;  // CutShort or Garbled where a line is at fault
  std::string faultyText;               // that line's text, as a message quotes it

  void parse();
  void keep(const LineMeaning& meaning) {
    records.push_back({meaning.address, meaning.value, lines, recordKind(meaning.kind)});
    pluginLines = true;
  }
  // One line the careful way, `ended` by an LF; false when it is at fault.
  bool parseLine(std::string_view line, bool ended);
};

void PluginLog::Block::parse() {
  records.clear();
  lines = 0;
  pluginLines = false;
  fault = Meaning::PassedOver;
  std::string_view rest(text.data(), text.size());
  LineMeaning meaning;
  while (!rest.empty()) {
    if (lines > 0 || sequence > 0) {
      if (const std::size_t length = readUsualAccess(rest, meaning)) {
        ++lines;
        keep(meaning);
        rest.remove_prefix(length);
        continue;
      }
    }
    const std::size_t end = rest.find('\n');
    const bool ended = end != std::string_view::npos;
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(ended ? end + 1 : rest.size());
    ++lines;
    if (!parseLine(line, ended)) return;
  }
}

bool PluginLog::Block::parseLine(std::string_view line, bool ended) {
  std::string_view text;
  const LineMeaning meaning = readLine(line, sequence == 0 && lines == 1, ended, text);
  switch (meaning.kind) {
    case Meaning::PassedOver:
      return true;
    case Meaning::SessionStart:
    case Meaning::Read:
    case Meaning::Write:
      keep(meaning);
      return true;
    case Meaning::CutShort:
    case Meaning::Garbled:
      fault = meaning.kind;
      faultyText = printable(text, kQuotedBytes);
      return false;
  }
  return true;
}

struct PluginLog::Pipeline {
  // A log whose end is known is read on a thread of its own, ahead of the
  // caller, and parsed on others. A pipe is read on the caller's thread, a
  // block when the caller asks for one, and parsed there: a caller who
  // stops early never waits for a read that may not end, and each line is
  // handled once it has arrived.
  Pipeline(ByteSource& source, std::size_t blockSize, bool readAhead) : reader(source, blockSize) {
    if (!readAhead) return;
    // More parsers than blocks in flight would wait.
    const unsigned parsers =
        std::clamp(std::thread::hardware_concurrency(), 1u, unsigned{kBlocksInFlight - 1});
    try {
      for (unsigned i = 0; i < parsers; ++i) workers.emplace_back([this] { work(); });
      reading = std::thread([this] { readAll(); });
    } catch (const std::exception&) {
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

  // What a thread of its own ran out of (memory) reaches the caller, and
  // stops the others.
  void failWith(std::exception_ptr exception) {
    {
      const std::lock_guard lock(mutex);
      if (!failure) failure = exception;
      stopping = true;
    }
    queued.notify_all();
    freed.notify_all();
    progressed.notify_all();
  }
  void rethrowFailure() const {
    if (failure) std::rethrow_exception(failure);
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
    try {
      std::unique_lock lock(mutex);
      for (;;) {
        queued.wait(lock, [this] { return stopping || oldestQueued() != nullptr; });
        if (stopping) return;
        parse(lock, *oldestQueued());
        progressed.notify_all();
      }
    } catch (...) {
      failWith(std::current_exception());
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
    block.end = reader.handedOver();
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
    try {
      std::unique_lock lock(mutex);
      for (;;) {
        freed.wait(lock, [this] {
          return stopping || ring[read % ring.size()].state == Block::State::Free;
        });
        if (stopping || !readOne(lock)) return;
      }
    } catch (...) {
      failWith(std::current_exception());
    }
  }

  Block* take() {
    std::unique_lock lock(mutex);
    if (!reading.joinable() && taken == read && !ended) readOne(lock);
    progressed.wait(lock, [this] { return failure || taken < read || ended; });
    rethrowFailure();
    if (taken == read) return nullptr;
    Block& block = ring[taken++ % ring.size()];
    if (workers.empty() && block.state == Block::State::Queued) parse(lock, block);
    progressed.wait(lock,
                    [this, &block] { return failure || block.state == Block::State::Parsed; });
    rethrowFailure();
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
  std::condition_variable progressed;  // a block read or parsed, the end, or a failure
  std::condition_variable freed;       // a place to read into
  std::uint64_t read = 0;              // blocks read
  std::uint64_t taken = 0;             // blocks handed to the caller
  bool ended = false;
  bool stopping = false;
  std::exception_ptr failure;
  std::vector<std::thread> workers;
  std::thread reading;
};

PluginLog::PluginLog() = default;
PluginLog::~PluginLog() = default;

std::string_view accessLineStart(LogRecord::Kind kind) {
  return kind == LogRecord::Kind::Read ? HUSHLINK_READ_LINE_PREFIX " "
                                       : HUSHLINK_WRITE_LINE_PREFIX " ";
}

bool PluginLog::open(const std::string& source, std::string& error) {
  file_ = std::make_unique<InputFile>();
  std::string failure;
  if (!file_->open(source, failure)) {
    error = source + ": cannot read log: " + failure;
    return false;
  }
  open(*file_, source == "-" ? "<stdin>" : source, file_->size());
  return true;
}

void PluginLog::open(ByteSource& source, std::string name, std::optional<std::uintmax_t> size,
                     std::size_t blockSize) {
  name_ = std::move(name);
  size_ = size;
  pipeline_ = std::make_unique<Pipeline>(source, blockSize, size.has_value());
}

bool PluginLog::refuse(const Block& block) {
  const std::string at = name_ + ":" + std::to_string(linesBefore_ + block.lines) + ": ";
  error_ =
      at +
      (block.fault == Meaning::CutShort ? "line is cut short: " : "not a register access line: ") +
      block.faultyText;
  return false;
}

bool PluginLog::takeBlock() {
  current_ = pipeline_->take();
  position_ = 0;
  if (current_ == nullptr) return false;
  consumed_ = current_->end;
  if (progress_ != nullptr) progress_->update(consumed_);
  return true;
}

bool PluginLog::ended() {
  const LogBlocks& reader = pipeline_->reader;
  consumed_ = reader.handedOver();
  if (!reader.failure().empty()) {
    error_ =
        name_ + ": read error after line " + std::to_string(linesBefore_) + ": " + reader.failure();
    return false;
  }
  if (progress_ != nullptr) progress_->update(consumed_);
  if (!pluginLines_) error_ = "no plugin log lines in " + name_;
  return false;
}

bool PluginLog::next(LogRecord& record) {
  for (;;) {
    if (current_ != nullptr) {
      if (position_ < current_->records.size()) {
        const Block::Record& kept = current_->records[position_++];
        record = {kept.kind, kept.address, kept.value, linesBefore_ + kept.line};
        return true;
      }
      if (current_->fault != Meaning::PassedOver) return refuse(*current_);
      linesBefore_ += current_->lines;
      pluginLines_ = pluginLines_ || current_->pluginLines;
      pipeline_->release(*current_);
      current_ = nullptr;
    }
    if (!takeBlock()) return ended();
  }
}

}  // namespace hushlink::host
