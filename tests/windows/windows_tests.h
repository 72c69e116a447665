// SPDX-License-Identifier: GPL-2.0-or-later
// What the files of the Windows-only test program share: the log's first
// lines, and the children its cases start (windows-test.cpp runs them).
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/test_support.h"

namespace hushlink::testing {

// The log's first two lines after every FWinit.
inline const std::string kStartLines =
    lines({"Hushlink plugin version 0,6", "Initializing Hushlink"});

// One session of two that share a folder
// (BadHost.TwoSessionsInOneFolderKeepEveryLineWhole).
int runSharedSession(std::uint32_t base, bool initFirst);

// A logged session whose process then dies without exiting
// (BadHost.ConsoleLinesReachTheOutputBeforeACrash).
int crashAfterLogging();

}  // namespace hushlink::testing
