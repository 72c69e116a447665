// SPDX-License-Identifier: GPL-2.0-or-later
#include "plugin/log/append_turns_windows.h"

#include <new>
#include <string>

#include "plugin/windows_names.h"

namespace hushlink {

namespace {

// The mapping spans one page, but only its first word is used: the id of the process whose turn it
// is, or 0 when the turn is free.
constexpr DWORD kSize = 4096;
constexpr ULONGLONG kLongestWaitMs = 1000;

bool isRunning(LONG processId) {
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(processId));
  // Access denied means the process exists but cannot be opened, so it counts as running; any
  // other failure counts as gone.
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

}  // namespace

void AppendTurns::open(HANDLE file) {
  wchar_t path[MAX_PATH * 2];
  const DWORD size = GetFinalPathNameByHandleW(file, path, MAX_PATH * 2, FILE_NAME_NORMALIZED);
  if (size == 0 || size >= MAX_PATH * 2) return;
  std::wstring name;
  try {
    name = sharedObjectName(L"log", std::wstring(path, size));
  } catch (const std::bad_alloc&) {
    return;  // no memory to name the word: the log goes without turns
  }
  // A named mapping backed by the paging file starts zeroed, so the word starts free; later
  // openers of the same name share it.
  mapping_ =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize, name.c_str());
  if (mapping_ == nullptr) return;
  holder_ = static_cast<volatile LONG*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, kSize));
  if (holder_ == nullptr) close();
}

void AppendTurns::close() {
  if (kept_) give();
  if (holder_ != nullptr) UnmapViewOfFile(const_cast<LONG*>(holder_));
  if (mapping_ != nullptr) CloseHandle(mapping_);
  holder_ = nullptr;
  mapping_ = nullptr;
}

bool AppendTurns::take() {
  // A turn kept by keep() is still this process's, so it is handed over without touching the word.
  if (kept_) {
    kept_ = false;
    return true;
  }
  if (holder_ == nullptr) return false;
  const LONG self = static_cast<LONG>(GetCurrentProcessId());
  const ULONGLONG deadline = GetTickCount64() + kLongestWaitMs;
  for (unsigned attempt = 0;; ++attempt) {
    const LONG holder = InterlockedCompareExchange(holder_, self, 0);
    if (holder == 0) return true;
    // Every 64th attempt, a dead holder's claim is cleared only if it still holds it, and the
    // one-second deadline is checked.
    if (attempt % 64 == 63) {
      if (!isRunning(holder)) InterlockedCompareExchange(holder_, 0, holder);
      if (GetTickCount64() > deadline) return false;
    }
    // Spin for 16 attempts, then Sleep(0) until 256, then sleep 1 ms per attempt.
    if (attempt < 16) {
      YieldProcessor();
    } else {
      Sleep(attempt < 256 ? 0 : 1);
    }
  }
}

void AppendTurns::give() {
  kept_ = false;
  InterlockedExchange(holder_, 0);
}

}  // namespace hushlink
