// SPDX-License-Identifier: GPL-2.0-or-later
// The harness with paths no 8-bit code page can name: its module, working
// and temporary folders all named in Chinese and accented letters, and a
// module of the other bitness named as such.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/test_support.h"
#include "tests/support/windows_support.h"
#include "tests/windows/windows_tests.h"

namespace hushlink::testing {
namespace {

namespace fs = std::filesystem;

// An environment variable set for the object's lifetime, in the wide
// environment that child processes inherit.
class WideVariable {
 public:
  WideVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    wchar_t old[32768];
    // 32768 characters is the largest value a Windows environment variable can hold; a return of 0
    // leaves old_ empty, so the destructor deletes the variable.
    const DWORD size = GetEnvironmentVariableW(name, old, 32768);
    if (size > 0 && size < 32768) old_ = std::wstring(old, size);
    SetEnvironmentVariableW(name, value.c_str());
  }
  // A null value makes SetEnvironmentVariableW delete the variable.
  ~WideVariable() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }
  WideVariable(const WideVariable&) = delete;
  WideVariable& operator=(const WideVariable&) = delete;

 private:
  // Held as a pointer, so the name must outlive the object; only literals are passed here.
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

struct HarnessResult {
  // The child's exit code and the full contents of its standard output and standard error files.
  DWORD exitCode;
  std::string out;
  std::string err;
};

class HarnessPathsTest : public ::testing::Test {
 protected:
  HarnessPathsTest() {
    // Runs after the `directory` member is constructed, which happens before the constructor body.
    const std::wstring base = fs::current_path().wstring();
    // Folder names mixing Chinese and accented letters, which no single 8-bit code page can
    // represent.
    plugins_ = base + L"\\\u63D2\u4EF6 \u00DC";  // 插件 Ü
    work_ = base + L"\\\u5DE5\u4F5C \u00FC";     // 工作 ü
    temp_ = base + L"\\\u4E34\u65F6 \u00E9";     // 临时 é
    for (const std::wstring& folder :
         {plugins_, work_, work_ + L"\\inis", work_ + L"\\logs", temp_}) {
      CreateDirectoryW(folder.c_str(), nullptr);
    }
    dll_ = plugins_ + L"\\Hushlink.dll";
    CopyFileW(widened(HUSHLINK_MODULE).c_str(), dll_.c_str(), FALSE);
    // The settings file goes under inis and turns logging on, so runs write logs\Hushlink.log in
    // the working folder.
    std::ofstream(fs::path(work_ + L"\\inis\\Hushlink.ini"), std::ios::binary) << "logging = 1\n";
    wchar_t harness[MAX_PATH];
    // The full path is resolved now, because the child runs in work_, where a relative harness
    // path would not resolve.
    GetFullPathNameW(widened(HUSHLINK_HOST).c_str(), MAX_PATH, harness, nullptr);
    harness_ = harness;
  }

  // Runs hushlink-host with `arguments` in the working folder, its TEMP set
  // to the temporary one.
  HarnessResult harness(const std::wstring& arguments) {
    // Both TEMP and TMP are set, because the temporary-path lookup tries TMP first; the child
    // inherits them when it starts, and both are restored when this returns.
    const WideVariable temp(L"TEMP", temp_);
    const WideVariable tmp(L"TMP", temp_);
    // The output files sit in the test's own folder, not in work_.
    const std::wstring out = fs::current_path().wstring() + L"\\harness-out.txt";
    const std::wstring err = fs::current_path().wstring() + L"\\harness-err.txt";
    // Each run waits for the child to exit before its output is read.
    const DWORD code = exitCodeOf(startProcess(quotedArgument(harness_) + L" " + arguments,
                                               work_.c_str(), out.c_str(), err.c_str()));
    return {code, readFile(out), readFile(err)};
  }

  TempWorkingDirectory directory{TempWorkingDirectory::kEmpty};
  std::wstring plugins_;
  std::wstring work_;
  std::wstring temp_;
  std::wstring dll_;
  std::wstring harness_;
};

TEST_F(HarnessPathsTest, EveryCommandWorksWithNonAsciiModuleWorkingAndTemporaryFolders) {
  const std::wstring dll = quotedArgument(dll_);
  // Runs info, run, replay and check against the DLL copied under a non-ASCII path.
  HarnessResult result = harness(L"info " + dll);
  EXPECT_EQ(result.exitCode, 0u) << result.err;
  EXPECT_NE(result.out.find("name:     Hushlink Driver"), std::string::npos) << result.out;

  result = harness(L"run " + dll);
  EXPECT_EQ(result.exitCode, 0u) << result.err;
  EXPECT_EQ(readFile(fs::path(work_ + L"\\logs\\Hushlink.log")).rfind(kStartLines, 0), 0u)
      << "run logs in the working folder";

  // The relative log path resolves against work_, the child's working folder.
  result = harness(L"replay " + dll + L" logs\\Hushlink.log");
  EXPECT_EQ(result.exitCode, 0u) << result.err;

  result = harness(L"check " + dll);
  EXPECT_EQ(result.exitCode, 0u) << result.out;
  EXPECT_NE(result.out.find("10 checks: 10 passed, 0 failed"), std::string::npos) << result.out;
  WIN32_FIND_DATAW found;
  // Any leftover entry under temp_ matching hushlink-* means check left a scratch folder behind.
  const HANDLE left = FindFirstFileW((temp_ + L"\\hushlink-*").c_str(), &found);
  EXPECT_EQ(left, INVALID_HANDLE_VALUE)
      << "check cleans up its scratch folders; left: "
      << (left != INVALID_HANDLE_VALUE ? utf8(found.cFileName) : std::string());
  if (left != INVALID_HANDLE_VALUE) FindClose(left);
}

// The start of a PE image built for the other bitness than this program.
std::string otherBitnessImage() {
  std::string image(1024, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  // The offset stored at 0x3C points to the "PE\0\0" signature placed at 0x40, the same layout
  // machineOf reads.
  image[0x3C] = 0x40;
  image.replace(0x40, 4, std::string("PE\0\0", 4));
  // `wide` is true when this program is 32-bit, so the fake image claims the other bitness.
  const bool wide = sizeof(void*) == 4;  // we are 32-bit: make it 64-bit
  const std::uint16_t machine = wide ? 0x8664 : 0x014C;
  const std::uint16_t magic = wide ? 0x20B : 0x10B;
  std::memcpy(&image[0x44], &machine, 2);
  // The machine field sits 4 bytes past the signature, and the magic at 24, after the 4-byte
  // signature and the 20-byte file header.
  std::memcpy(&image[0x40 + 24], &magic, 2);
  return image;
}

TEST_F(HarnessPathsTest, AModuleOfTheOtherBitnessIsNamedAsSuch) {
  const std::wstring other = plugins_ + L"\\other";
  CreateDirectoryW(other.c_str(), nullptr);
  std::ofstream(fs::path(other + L"\\Hushlink.dll"), std::ios::binary) << otherBitnessImage();
  const HarnessResult result = harness(L"info " + quotedArgument(other + L"\\Hushlink.dll"));
  EXPECT_EQ(result.exitCode, 1u);
  const std::string expected =
      sizeof(void*) == 4
          ? "Hushlink.dll is a 64-bit module; this hushlink-host is 32-bit: use the 32-bit "
            "Hushlink.dll, or the 64-bit hushlink-host.exe\r\n"
          : "Hushlink.dll is a 32-bit module; this hushlink-host is 64-bit: use the 64-bit "
            "Hushlink.dll, or the 32-bit hushlink-host.exe\r\n";
  // Stopping here keeps substr from throwing on a shorter output; only the tail is compared, so
  // earlier lines on standard error do not matter.
  ASSERT_GE(result.err.size(), expected.size()) << result.err;
  EXPECT_EQ(result.err.substr(result.err.size() - expected.size()), expected);
}

}  // namespace
}  // namespace hushlink::testing
