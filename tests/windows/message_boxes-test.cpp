// SPDX-License-Identifier: GPL-2.0-or-later
// The plugin's message boxes as Windows draws them: the caption, the owner,
// and the About text read as Chinese whatever the system's code page.
#include <windows.h>

#include <string>

#include "tests/expected.h"
#include "tests/support/test_support.h"
#include "tests/support/windows_support.h"

namespace hushlink::testing {
namespace {

constexpr const wchar_t* kAboutWide = L"Hushlink\uFF1A\u7EAF\u7CB9\u7684\u7A7A\u63D2\u4EF6\u3002";
constexpr const char* kAboutGbk =
    "Hushlink\xA3\xBA\xB4\xBF\xB4\xE2\xB5\xC4\xBF\xD5\xB2\xE5\xBC\xFE\xA1\xA3";

class MessageBoxTest : public ::testing::Test {
 protected:
  TempWorkingDirectory directory;
  LoadedModule plugin;
};

// The About text reads as Chinese whatever the system's 8-bit code page; on
// a Chinese system the 8-bit call gives back the very bytes stored.
TEST_F(MessageBoxTest, AboutReadsAsChineseUnderThisCodePage) {
  const BoxWatch watch;
  plugin.FWabout();
  ASSERT_EQ(watch.boxes().size(), 1u);
  EXPECT_EQ(watch.boxes()[0].caption, expected::kCaption);
  EXPECT_TRUE(watch.boxes()[0].wideText == kAboutWide) << "under code page " << GetACP();
  if (GetACP() == 936) {
    EXPECT_EQ(watch.boxes()[0].ansiText, kAboutGbk);
  }
}

TEST_F(MessageBoxTest, TheBoxIsOwnedByTheHostsActiveWindow) {
  const HWND host = CreateWindowExA(0, "STATIC", "host window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                                    0, 200, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(host, nullptr);
  SetActiveWindow(host);
  const BoxWatch watch;
  plugin.FWabout();
  DestroyWindow(host);
  ASSERT_EQ(watch.boxes().size(), 1u);
  EXPECT_EQ(watch.boxes()[0].owner, host);
}

// The same, on a system whose 8-bit code page is Chinese (run with
// LC_ALL=zh_CN.GBK under Wine).
TEST(ChineseCodePage, AboutGivesBackTheStoredBytes) {
  if (GetACP() != 936) {
    GTEST_SKIP() << "this system's code page is " << GetACP()
                 << ", not 936: Wine found no zh_CN.GBK locale here";
  }
  TempWorkingDirectory directory;
  LoadedModule plugin;
  const BoxWatch watch;
  plugin.FWabout();
  ASSERT_EQ(watch.boxes().size(), 1u);
  EXPECT_EQ(watch.boxes()[0].ansiText, kAboutGbk);
  EXPECT_TRUE(watch.boxes()[0].wideText == kAboutWide);
}

}  // namespace
}  // namespace hushlink::testing
