// SPDX-License-Identifier: GPL-2.0-or-later
// The C runtime's file descriptors as each platform names their calls
// (dup, or _dup on Windows): what CapturedOutput and StandardInputFrom need
// to point a standard descriptor at a file and back. Each platform's half is in
// test_support_posix.cpp or test_support_windows.cpp.
#pragma once

#include <filesystem>

namespace hushlink::testing::descriptors {

// A fresh temporary file, open for writing as a standard descriptor writes
// (on Windows in text mode: the line ends the host would see); its path in
// `path`. Throws when none can be made.
int openTemporaryFile(std::filesystem::path& path);
// The file open for reading its bytes as they are (on Windows in binary
// mode). Throws when it cannot be opened.
int openForReading(const std::filesystem::path& path);
int duplicate(int descriptor);
// Makes `onto` refer to what `descriptor` refers to.
void duplicateOnto(int descriptor, int onto);
void close(int descriptor);

}  // namespace hushlink::testing::descriptors
