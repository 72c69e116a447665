// SPDX-License-Identifier: GPL-2.0-or-later
// Windows appends each write to a FILE_APPEND_DATA handle whole, but Wine,
// where many users run their host, finds the end and writes there in two
// steps, so two sessions' lines could land on one place. Appenders of one
// log therefore take turns, through a word in memory that every process with
// that log open shares (a named mapping, keyed by the log's full path). A
// turn costs two atomic operations and no call into the system, where a file
// lock would cost two round trips to Wine's server per line. A process that
// dies holding the turn loses it; a turn that never comes is not waited for
// past a second, and the line is written all the same.
#pragma once

#include <windows.h>

namespace hushlink {

class AppendTurns {
 public:
  // Finds or makes the word shared by every appender of `file`; without it
  // (no memory, no mapping) the log goes without turns.
  void open(HANDLE file);
  // Gives back the turn, if kept, and the shared word.
  void close();

  // False when the turn did not come (or there is no shared word). A turn
  // kept is this call's at once.
  bool take();
  void give();
  // Holds on to the turn taken, for the next take() of this process: a line
  // cut short keeps it until it is taken back.
  void keep() { kept_ = true; }

 private:
  HANDLE mapping_ = nullptr;
  volatile LONG* holder_ = nullptr;
  bool kept_ = false;
};

}  // namespace hushlink
