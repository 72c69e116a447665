// SPDX-License-Identifier: GPL-2.0-or-later
// Hushlink.dll's exports as a real loader finds them: each entry point by
// its plain name and at its number, nothing at the numbers between them nor
// under a decorated name, and the image built for this program's machine.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tests/expected.h"
#include "tests/support/test_support.h"

namespace hushlink::testing {
namespace {

std::uint16_t machineOf(const char* path) {
  const std::string image = readFile(path);
  if (image.size() < 0x40) return 0;
  std::uint32_t peOffset;
  std::memcpy(&peOffset, image.data() + 0x3C, 4);
  if (peOffset + 6 > image.size() || image.compare(peOffset, 4, std::string("PE\0\0", 4)) != 0) {
    return 0;
  }
  std::uint16_t machine;
  std::memcpy(&machine, image.data() + peOffset + 4, 2);
  return machine;
}

struct Export {
  const char* name;
  int number;
  friend void PrintTo(const Export& e, std::ostream* os) { *os << e.name; }
};

#define HUSHLINK_EXPORT_ENTRY(name, number, bytes) Export{#name, number},
constexpr Export kExports[] = {HUSHLINK_EXPECTED_ENTRY_POINTS(HUSHLINK_EXPORT_ENTRY)};
#undef HUSHLINK_EXPORT_ENTRY

class ExportTest : public ::testing::TestWithParam<Export> {
 protected:
  HMODULE module_ = LoadLibraryA(HUSHLINK_MODULE);
  ~ExportTest() override { FreeLibrary(module_); }
};

// The host finds each entry point by its plain name and at its number.
TEST_P(ExportTest, EachEntryPointIsAtItsNumberUnderItsPlainName) {
  ASSERT_NE(module_, nullptr);
  const FARPROC byName = GetProcAddress(module_, GetParam().name);
  EXPECT_NE(byName, nullptr);
  EXPECT_EQ(GetProcAddress(module_, MAKEINTRESOURCEA(GetParam().number)), byName);
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, ExportTest, ::testing::ValuesIn(kExports),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Exports, TheUnusedNumbersAndTheDecoratedNamesAreEmpty) {
  const HMODULE module = LoadLibraryA(HUSHLINK_MODULE);
  ASSERT_NE(module, nullptr);
  for (const int number : {1, HUSHLINK_EXPECTED_EMPTY_EXPORT_NUMBERS, 20}) {
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(number)), nullptr) << number;
  }
  for (const char* decorated : {"FWinit@0", "_FWinit@0", "_FWinit", "FWwrite32@8"}) {
    EXPECT_EQ(GetProcAddress(module, decorated), nullptr) << decorated;
  }
  FreeLibrary(module);
  const std::uint16_t expected = sizeof(void*) == 4 ? 0x014C : 0x8664;  // i386 : AMD64
  EXPECT_EQ(machineOf(HUSHLINK_MODULE), expected);
}

}  // namespace
}  // namespace hushlink::testing
