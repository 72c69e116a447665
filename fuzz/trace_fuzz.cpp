// SPDX-License-Identifier: GPL-2.0-or-later
// Any bytes as a trace for hushlink-host run: read back the same once
// written out, or refused at the right line with a short, printable reason.
#include "fuzz/log_reader_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace hushlink::fuzz;
  abortOnFinding("trace reader", checkTraceReader({reinterpret_cast<const char*>(data), size}));
  return 0;
}
