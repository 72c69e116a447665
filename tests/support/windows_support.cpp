// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/windows_support.h"

#include <cstring>

#include "host/system/platform.h"

namespace hushlink::testing {

namespace {

// Callback for EnumChildWindows: at the first Static control with non-empty text it stores the
// control's handle through `found`, which holds an HWND's address, and returns FALSE to end the
// enumeration.
BOOL CALLBACK findText(HWND child, LPARAM found) {
  wchar_t className[32];
  GetClassNameW(child, className, 32);
  if (lstrcmpiW(className, L"Static") == 0 && GetWindowTextLengthW(child) > 0) {
    *reinterpret_cast<HWND*>(found) = child;
    return FALSE;
  }
  return TRUE;
}

Box readBox(HWND window) {
  Box box{};
  wchar_t caption[256] = {};
  // The caption is cut to 255 characters and the text to 1023 by the fixed buffers.
  GetWindowTextW(window, caption, 256);
  box.caption = utf8(caption);
  HWND textControl = nullptr;
  EnumChildWindows(window, findText, reinterpret_cast<LPARAM>(&textControl));
  if (textControl != nullptr) {
    wchar_t wide[1024] = {};
    GetWindowTextW(textControl, wide, 1024);
    box.wideText = wide;
    box.text = utf8(wide);
    char ansi[1024] = {};
    // The 8-bit call converts the text through the system code page, so a test can compare
    // ansiText with wideText.
    GetWindowTextA(textControl, ansi, sizeof ansi);
    box.ansiText = ansi;
  }
  box.owner = GetWindow(window, GW_OWNER);
  return box;
}

}  // namespace

// The innermost live watch; the hook procedure is static and records into it.
BoxWatch* BoxWatch::active_ = nullptr;

BoxWatch::BoxWatch()
    : outer_(active_), hook_(SetWindowsHookExW(WH_CBT, watch, nullptr, GetCurrentThreadId())) {
  active_ = this;
}

BoxWatch::~BoxWatch() {
  UnhookWindowsHookEx(hook_);
  // Restores the outer watch, so only the innermost watch ever records a box.
  active_ = outer_;
}

LRESULT CALLBACK BoxWatch::watch(int code, WPARAM wParam, LPARAM lParam) {
  // HCBT_ACTIVATE arrives as a window is about to become active; "#32770" is the class of standard
  // dialog boxes.
  if (code == HCBT_ACTIVATE && active_ != nullptr) {
    const HWND window = reinterpret_cast<HWND>(wParam);
    wchar_t className[32];
    GetClassNameW(window, className, 32);
    if (std::wcscmp(className, L"#32770") == 0) {
      active_->boxes_.push_back(readBox(window));
      // The user presses OK.
      PostMessageW(window, WM_COMMAND, IDOK, 0);
    }
  }
  // The first argument of CallNextHookEx is ignored, so null passes the event on unchanged.
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

std::string utf8(const std::wstring& wide) { return host::narrowed(wide, CP_UTF8); }

HANDLE startProcess(std::wstring commandLine, const wchar_t* folder, const wchar_t* outputPath,
                    const wchar_t* errorPath) {
  // Both the inheritable handles and bInheritHandles TRUE are needed for the child to receive the
  // output files.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  auto open = [&](const wchar_t* path) {
    return CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  const HANDLE output = open(outputPath);
  const HANDLE error = errorPath != nullptr ? open(errorPath) : GetStdHandle(STD_ERROR_HANDLE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output;
  startup.hStdError = error;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, folder, &startup, &process);
  // The child holds its own copies, so the parent closes its handles whether or not the start
  // succeeded; standard error is closed only if it was opened here.
  CloseHandle(output);
  if (errorPath != nullptr) CloseHandle(error);
  if (!started) return nullptr;
  // The caller owns the process handle; exitCodeOf closes it.
  CloseHandle(process.hThread);
  return process.hProcess;
}

DWORD exitCodeOf(HANDLE process) {
  // 0xFFFFFFFF stands for a process that never started, and for a code that could not be read.
  if (process == nullptr) return 0xFFFFFFFF;
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0xFFFFFFFF;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code;
}

std::wstring ownPath() { return host::ownPath().native(); }

}  // namespace hushlink::testing
