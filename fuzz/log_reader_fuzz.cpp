// SPDX-License-Identifier: GPL-2.0-or-later
// Any bytes as a plugin's log: the real reader, fed whole, in small blocks,
// in pieces and failing partway, must read what the plain reader reads.
#include "fuzz/log_reader_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace hushlink::fuzz;
  abortOnFinding("log reader", checkLogReader({reinterpret_cast<const char*>(data), size}));
  return 0;
}
