// SPDX-License-Identifier: GPL-2.0-or-later
// The harness's log reader held to a plain one. The plain reader is written
// for the tests alone: the bytes split at their LFs, each line read the
// careful way, one after another, with no blocks, no threads and no fast
// path. The real one reads the same bytes whole, in blocks small enough
// that a line crosses many (on any number of threads, none included), as a
// pipe hands them over in irregular pieces, and with its reading failed
// partway; every way must give the plain reader's records, line numbers and
// error, byte for byte.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/formats/plugin_log.h"

namespace hushlink::fuzz {

struct PlainReading {
  std::vector<host::LogRecord> records;
  std::string error;
};

// What a log of `bytes`, named `name`, holds. Where reading fails after
// `failAt` bytes with the system's reason `failure`, only the lines whole
// before that count, then the failure.
PlainReading readPlainly(std::string_view bytes, const std::string& name,
                         std::optional<std::size_t> failAt = std::nullopt,
                         const std::string& failure = {});

// The first way the real reader disagrees with the plain one on `bytes`, in
// words; empty when every way agrees.
std::string checkLogReader(std::string_view bytes);

// The first way the trace reader disagrees with itself on `bytes`: a trace
// it reads must read again the same once written out; a trace it refuses
// must be refused at the line it names, for the reason it gives, and the
// message must be short and safe to print. Empty when all holds.
std::string checkTraceReader(std::string_view bytes);

// How a fuzz target reports a finding: says what `reader` got wrong, and
// aborts, where `problem` is not empty.
void abortOnFinding(const char* reader, const std::string& problem);

}  // namespace hushlink::fuzz
