// SPDX-License-Identifier: GPL-2.0-or-later
// Marks a function that takes a printf format, so that the compiler checks
// every call's arguments against it.
#pragma once

#define HUSHLINK_PRINTF(format_index, first_arg) \
  __attribute__((format(printf, format_index, first_arg)))
