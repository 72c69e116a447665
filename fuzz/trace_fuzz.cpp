// SPDX-License-Identifier: GPL-2.0-or-later
// Any bytes as a trace for hushlink-host run: read back the same once
// written out, or refused at the right line with a short, printable reason.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/log_reader_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string problem =
      hushlink::fuzz::checkTraceReader({reinterpret_cast<const char*>(data), size});
  if (!problem.empty()) {
    std::fprintf(stderr, "trace reader: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
