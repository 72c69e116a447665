// SPDX-License-Identifier: GPL-2.0-or-later
// What only Windows can show, one program: Hushlink.dll's exports by number
// in a real loader (exports-test.cpp), its message boxes as Windows draws
// them, owner, caption and the Chinese text under any code page
// (message_boxes-test.cpp), the plugin in a host in a bad state
// (bad_host-test.cpp), and the harness with paths no 8-bit code page can
// name (harness_paths-test.cpp).
//
//   windows-test [GOOGLETEST OPTIONS]
//   windows-test shared-session first|second    (a child of TwoSessionsInOneFolder)
//   windows-test crash-after-logging            (a child of ConsoleLinesBeforeACrash)
#include <gtest/gtest.h>

#include <cstring>

#include "tests/windows/windows_tests.h"

int main(int argc, char** argv) {
  using namespace hushlink::testing;
  if (argc == 3 && std::strcmp(argv[1], "shared-session") == 0) {
    const bool first = std::strcmp(argv[2], "first") == 0;
    return runSharedSession(first ? 0xA0000 : 0xB0000, first);
  }
  if (argc == 2 && std::strcmp(argv[1], "crash-after-logging") == 0) return crashAfterLogging();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
