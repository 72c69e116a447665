// SPDX-License-Identifier: GPL-2.0-or-later
// Any bytes as a plugin's log: the real reader, fed whole, in small blocks,
// in pieces and failing partway, must read what the plain reader reads.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/log_reader_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string problem =
      hushlink::fuzz::checkLogReader({reinterpret_cast<const char*>(data), size});
  if (!problem.empty()) {
    std::fprintf(stderr, "log reader: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
