// SPDX-License-Identifier: GPL-2.0-or-later
// A log the plugin wrote, read for its register accesses and session starts
// (the lines as log_grammar.h states them). Several sessions may be joined
// in one file. A file is read ahead on a thread of its own and parsed on
// others; a pipe is read as its lines arrive.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/formats/log_blocks.h"
#include "host/system/input_file.h"

namespace hushlink::host {

class Progress;

struct LogRecord {
  enum class Kind { SessionStart, Read, Write };
  Kind kind;
  std::uint32_t address;  // for a read or a write, as logged
  std::uint32_t value;    // the value read or written
  std::uint64_t line;     // from 1
};

// How a read or a write's line begins, before its address: "FW read mem "
// or "FW write mem ", for messages that quote an access.
std::string_view accessLineStart(LogRecord::Kind kind);

class PluginLog {
 public:
  PluginLog();
  ~PluginLog();
  PluginLog(const PluginLog&) = delete;
  PluginLog& operator=(const PluginLog&) = delete;

  // `source` is a path in UTF-8, or "-" for standard input. False, with
  // "SOURCE: cannot read log: REASON", when it cannot be read.
  bool open(const std::string& source, std::string& error);
  // Any source of bytes, named `name` in messages. One whose size is known
  // is read ahead, as a file is, on up to `mostThreads` threads; one
  // without, as a pipe is. The tests use small blocks, and fewer threads
  // (with none, the caller's thread does all).
  void open(ByteSource& source, std::string name, std::optional<std::uintmax_t> size,
            std::size_t blockSize = kLogBlockSize, unsigned mostThreads = kAllThreads);
  static constexpr unsigned kAllThreads = ~0u;

  // Shown as the log is read, and at 100% once it has been read to its end.
  void showProgress(Progress& progress) { progress_ = &progress; }

  // The next access or session start. False at the end of the log, and on
  // the first line that is a piece of an access or a session start ("LOG:N:
  // line is cut short: TEXT") or starts like an access but is not one
  // ("LOG:N: not a register access line: TEXT"), on a read error ("LOG:
  // read error after line N: REASON"), or when the whole log held no plugin
  // line: error() then says so. Running out of memory throws
  // std::bad_alloc, here, whichever thread ran out.
  bool next(LogRecord& record);
  const std::string& error() const { return error_; }

  // The log as messages name it: the path given, or "<stdin>".
  const std::string& name() const { return name_; }
  // Its size in bytes where known in advance (a file).
  std::optional<std::uintmax_t> size() const { return size_; }
  // Its bytes read so far: those of every line passed, read or passed over.
  std::uintmax_t consumed() const { return consumed_; }

 private:
  // The log is read in blocks of whole lines, and parsed on other threads
  // while the caller uses the records of the block before.
  struct Pipeline;
  struct Block;
  // The next block parsed, in the log's order; false at its end.
  bool takeBlock();
  // Says what is wrong with the line where `block` stopped; false.
  bool refuse(const Block& block);
  // Says why there is nothing more to read, where that is a fault (a read
  // error, or no plugin line at all); false.
  bool endOfLog();

  std::unique_ptr<InputFile> file_;
  std::string name_;
  std::optional<std::uintmax_t> size_;
  std::uintmax_t consumed_ = 0;
  Progress* progress_ = nullptr;
  std::unique_ptr<Pipeline> pipeline_;
  Block* current_ = nullptr;
  std::size_t position_ = 0;       // of the next record in current_
  std::uint64_t linesBefore_ = 0;  // in the blocks before current_
  bool pluginLines_ = false;
  std::string error_;
};

}  // namespace hushlink::host
