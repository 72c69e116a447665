// SPDX-License-Identifier: GPL-2.0-or-later
// Texts between UTF-8, in which the harness (and its tests) keep them, and
// the UTF-16 that Windows' wide calls take.
#pragma once

#include <string>

namespace hushlink::host {

// A UTF-8 text as the wide calls take it.
std::wstring widened(const std::string& utf8);

// A wide text in the code page `codePage` (CP_UTF8: UTF-8).
std::string narrowed(const std::wstring& wide, unsigned codePage);

// The system's own words for an error code (GetLastError's), in UTF-8,
// without the closing period and line end; "error N" where it has none.
std::string systemErrorText(unsigned long code);

}  // namespace hushlink::host
