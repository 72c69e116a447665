// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/formats/plugin_log.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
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
  // A block goes round its place in the ring in this order, and only so:
  // read into while Free; Queued for a parser; Parsing; Parsed, when the
  // caller may take it; Free again once the caller has released it.
  enum class State { Free, Queued, Parsing, Parsed };

  State state = State::Free;
  std::uint64_t sequence = 0;  // from 0, in the log's order
  LogBlock input;
  std::uintmax_t end = 0;  // the log's bytes up to the end of this block's lines
  // A record as the block keeps it: its line counted from the block's
  // first, in 16 bytes where a LogRecord takes 24.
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
  // What one line read the careful way meant: true where it was kept or
  // passed over, false where it is at fault (the block stops there).
  bool take(const LineMeaning& meaning, std::string_view text);
};

void PluginLog::Block::parse() {
  records.clear();
  lines = 0;
  pluginLines = false;
  fault = Meaning::PassedOver;
  std::string_view rest(input.text.data(), input.text.size());
  std::string_view text;
  if (input.longLine) {
    ++lines;
    take(readLine(rest, input.longLineRest, input.longLineEnded, text), text);
    return;
  }
  LineMeaning meaning;
  while (!rest.empty()) {
    if (const std::size_t length = readUsualAccess(rest, meaning)) {
      ++lines;
      keep(meaning);
      rest.remove_prefix(length);
      continue;
    }
    const std::size_t end = rest.find('\n');
    const bool ended = end != std::string_view::npos;
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(ended ? end + 1 : rest.size());
    ++lines;
    if (!take(readLine(line, ended, text), text)) return;
  }
}

bool PluginLog::Block::take(const LineMeaning& meaning, std::string_view text) {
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
  // handled once it has arrived. Where the system starts fewer threads, or
  // none, the caller reads and parses what no thread does: the records are
  // the same.
  Pipeline(ByteSource& source, std::size_t blockSize, unsigned mostThreads)
      : reader(source, blockSize) {
    // More parsers than blocks in flight would wait.
    const unsigned parsers =
        std::min(std::clamp(std::thread::hardware_concurrency(), 1u, unsigned{kBlocksInFlight - 1}),
                 mostThreads);
    try {
      for (unsigned i = 0; i < parsers; ++i) parsing.push_back(start([this] { parseAll(); }));
      if (mostThreads > parsers) reading = start([this] { readAll(); });
    } catch (const std::exception&) {
      // No thread, or no room for one: the caller does its work.
    }
  }

  ~Pipeline() {
    stop();
    std::unique_lock lock(mutex);
    threadsLeft.wait(lock, [this] { return running == 0; });
    lock.unlock();
    giveBack(reading);
    for (std::thread& thread : parsing) giveBack(thread);
  }

  // A thread running `work`, counted in `running` until it has left the
  // pipeline. Throws where the system starts none.
  template <typename Work>
  std::thread start(Work work) {
    std::thread thread;
    const std::lock_guard lock(mutex);
    ++running;
    try {
      thread = std::thread([this, work] {
        work();
        leave();
      });
    } catch (...) {
      --running;
      throw;
    }
    return thread;
  }
  void leave() {
    const std::lock_guard lock(mutex);
    --running;
    threadsLeft.notify_all();
  }
  // A thread that has left the pipeline, joined; where the system cannot
  // join it, let go. One that can be neither is forgotten: destroyed
  // joinable, a std::thread would end the process.
  static void giveBack(std::thread& thread) noexcept {
    if (!thread.joinable()) return;
    try {
      thread.join();
      return;
    } catch (const std::system_error&) {
    }
    try {
      thread.detach();
      return;
    } catch (const std::system_error&) {
    }
    union Forgotten {
      explicit Forgotten(std::thread&& from) : thread(std::move(from)) {}
      ~Forgotten() {}
      std::thread thread;
    } forgotten(std::move(thread));
  }

  void stop() {
    {
      const std::lock_guard lock(mutex);
      stopping = true;
    }
    queued.notify_all();
    freed.notify_all();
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

  void parseAll() {
    try {
      std::unique_lock lock(mutex);
      for (;;) {
        queued.wait(lock, [this] { return stopping || oldestQueued() != nullptr; });
        if (stopping) return;
        parseOutsideTheLock(lock, *oldestQueued());
        progressed.notify_all();
      }
    } catch (...) {
      failWith(std::current_exception());
    }
  }

  // Parses `block`, Queued, with `lock` released meanwhile.
  static void parseOutsideTheLock(std::unique_lock<std::mutex>& lock, Block& block) {
    assert(block.state == Block::State::Queued);
    block.state = Block::State::Parsing;
    lock.unlock();
    block.parse();
    lock.lock();
    block.state = Block::State::Parsed;
  }

  // Reads the next block into its place in the ring and queues it, where
  // that place is Free; false where it is not (the caller still holds it,
  // or it is not yet taken), at the log's end, and on a read failure.
  bool readNext(std::unique_lock<std::mutex>& lock) {
    Block& block = ring[blocksRead % ring.size()];
    if (block.state != Block::State::Free) return false;
    lock.unlock();
    const bool more = reader.read(block.input);
    block.end = reader.handedOver();
    lock.lock();
    if (more) {
      block.sequence = blocksRead++;
      block.state = Block::State::Queued;
      queued.notify_one();
    } else {
      readToTheEnd = true;
    }
    progressed.notify_all();
    return more;
  }

  void readAll() {
    try {
      std::unique_lock lock(mutex);
      for (;;) {
        freed.wait(lock, [this] {
          return stopping || ring[blocksRead % ring.size()].state == Block::State::Free;
        });
        if (stopping || !readNext(lock)) return;
      }
    } catch (...) {
      failWith(std::current_exception());
    }
  }

  // The next block, parsed, for the caller, who holds it until release();
  // null at the log's end. Each block is taken once, in the log's order.
  Block* take() {
    std::unique_lock lock(mutex);
    assert(held == nullptr);  // release before take
    if (!reading.joinable() && blocksTaken == blocksRead && !readToTheEnd) readNext(lock);
    progressed.wait(lock, [this] { return failure || blocksTaken < blocksRead || readToTheEnd; });
    rethrowFailure();
    if (blocksTaken == blocksRead) return nullptr;
    Block& block = ring[blocksTaken % ring.size()];
    assert(block.sequence == blocksTaken);
    ++blocksTaken;
    if (parsing.empty() && block.state == Block::State::Queued) parseOutsideTheLock(lock, block);
    progressed.wait(lock,
                    [this, &block] { return failure || block.state == Block::State::Parsed; });
    rethrowFailure();
    held = &block;
    return &block;
  }

  void release(Block& block) {
    {
      const std::lock_guard lock(mutex);
      assert(held == &block && block.state == Block::State::Parsed);
      block.state = Block::State::Free;
      held = nullptr;
    }
    freed.notify_one();
  }

  LogBlocks reader;
  std::array<Block, kBlocksInFlight> ring;
  std::mutex mutex;
  std::condition_variable queued;       // a block to parse
  std::condition_variable progressed;   // a block read or parsed, the end, or a failure
  std::condition_variable freed;        // a place to read into
  std::condition_variable threadsLeft;  // a thread has left the pipeline
  std::uint64_t blocksRead = 0;         // blocks read and queued
  std::uint64_t blocksTaken = 0;        // blocks handed to the caller
  Block* held = nullptr;                // the block the caller holds
  bool readToTheEnd = false;            // the reader found the log's end, or failed
  bool stopping = false;
  std::exception_ptr failure;
  unsigned running = 0;  // threads started that have not left the pipeline
  std::vector<std::thread> parsing;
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
                     std::size_t blockSize, unsigned mostThreads) {
  name_ = std::move(name);
  size_ = size;
  pipeline_ = std::make_unique<Pipeline>(source, blockSize, size ? mostThreads : 0);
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

bool PluginLog::endOfLog() {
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
    if (!takeBlock()) return endOfLog();
  }
}

}  // namespace hushlink::host
