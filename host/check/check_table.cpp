// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/check/check_table.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/report.h"
#include "host/system/platform.h"
#include "plugin/hushlink.h"

namespace hushlink::host {
namespace {

constexpr const char* kSettingsFile = HUSHLINK_SETTINGS_PATH;
constexpr const char* kLogFile = HUSHLINK_LOG_PATH;
constexpr std::uint32_t kOffsetMask = HUSHLINK_OFFSET_MASK;
constexpr std::uint32_t kFixedReadAddress = HUSHLINK_FIXED_READ_ADDRESS;
constexpr std::uint32_t kFixedReadValue = HUSHLINK_FIXED_READ_VALUE;
constexpr std::uint32_t kLibType = HUSHLINK_LIB_TYPE;
constexpr std::uint32_t kLibVersion = HUSHLINK_LIB_VERSION;

// Reads a missing file as "(no file)", which then shows as a failure's got text.
std::string readFile(const char* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return "(no file)";
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// Truncates, so each write replaces the whole file.
void writeFile(const char* path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Text as the plugin writes it: the platform's line ends.
std::string lines(std::initializer_list<std::string> texts) {
  std::string out;
  for (const std::string& text : texts) out += text + kTextLineEnd;
  return out;
}

// A register access's log line, as a module of this interface writes it.
std::string accessLine(const char* prefix, std::uint32_t address, std::uint32_t value) {
  return std::string(prefix) + " " + hex(address) + ": " + hex(value);
}

// Builds the line without a line end; logging 3 gives the key, " = " and "3".
std::string settingsLine(int logging) {
  // Appended to, not "literal" + std::string: g++ 12 at -O3 for i386 warns
  // of an overlap in the latter that cannot happen (-Wrestrict).
  std::string line = HUSHLINK_LOGGING_KEY " = ";
  line += std::to_string(logging);
  return line;
}

// The log's first two lines after every FWinit. The lines a module must log
// are written out here, in the check's own words, wherever the interface
// header does not name them: the check is an oracle for any module, and the
// tests state what a module must show once more for themselves
// (tests/expected.h and the lines each suite expects). Each catches a slip
// in the others; they are not copies to merge.
constexpr const char* kVersionLine = "Hushlink plugin version 0,6";
constexpr const char* kStartLine = HUSHLINK_SESSION_START_LINE;

// Gives an empty Verdict for equal texts; otherwise the Failure's expected is `what` followed by
// the visible form of the expected text.
Verdict expectText(const std::string& what, const std::string& expected, const std::string& got) {
  if (expected == got) return {};
  return Failure{what + " " + visible(expected), visible(got)};
}

// Calls read32 only once, and the value it gave is the one reported.
Verdict expectRead(const SessionEntryPoints& fw, std::uint32_t address, std::uint32_t expected) {
  const std::uint32_t got = fw.read32(address);
  if (got == expected) return {};
  return Failure{"FWread32(" + hex(address) + ") = " + hex(expected), hex(got)};
}

Verdict expectInit(const SessionEntryPoints& fw) {
  const std::int32_t result = fw.init();
  if (result == 0) return {};
  return Failure{"FWinit() = 0", std::to_string(result)};
}

// Ends the line with a bare LF whatever the platform's line ends; each check calls it before its
// FWinit.
void setLogging(int logging) { writeFile(kSettingsFile, settingsLine(logging) + "\n"); }

// Runs steps in order and stops at the first that fails.
Verdict firstFailure(std::initializer_list<std::function<Verdict()>> steps) {
  for (const auto& step : steps) {
    if (Verdict verdict = step()) return verdict;
  }
  return {};
}

// Needs only a loaded module. The library type must match, the name must match, the version must
// match for three arguments (0, the library type, all ones), and FWtest must return 0. Missing
// pointers fail before any call, and a null name shows as "(null)".
Verdict checkIdentification(CheckSession& s) {
  const EntryPoints& fw = s.plugin.entryPoints();
  const PS2EgetLibTypeFn type = fw.PS2EgetLibType;
  const PS2EgetLibNameFn name = fw.PS2EgetLibName;
  const PS2EgetLibVersion2Fn version = fw.PS2EgetLibVersion2;
  const FWtestFn test = fw.FWtest;
  if (!type || !name || !version || !test) {
    return Failure{"the identification entry points and FWtest", "some are missing"};
  }
  const char* text = name();
  return firstFailure({
      [&]() -> Verdict {
        if (type() == kLibType) return {};
        return Failure{"PS2EgetLibType() = " + hex(kLibType), hex(type())};
      },
      [&] { return expectText("PS2EgetLibName() =", HUSHLINK_LIB_NAME, text ? text : "(null)"); },
      [&]() -> Verdict {
        for (const std::uint32_t argument : {0u, kLibType, 0xFFFFFFFFu}) {
          if (version(argument) != kLibVersion) {
            return Failure{"PS2EgetLibVersion2(" + hex(argument) + ") = " + hex(kLibVersion, 8),
                           hex(version(argument), 8)};
          }
        }
        return {};
      },
      [&]() -> Verdict {
        if (test() == 0) return {};
        return Failure{"FWtest() = 0", std::to_string(test())};
      },
  });
}

// Every entry point in kEntryPoints must be exported by name. Where modules carry export numbers,
// each number must lead to the same address as its name, and each number in kUnusedExportNumbers
// to nothing.
Verdict checkExportedNames(CheckSession& s) {
  std::vector<const char*> names;
  for (const EntryPointInfo& entry : kEntryPoints) names.push_back(entry.name);
  const std::vector<std::string> absent = s.plugin.missing(names);
  if (!absent.empty()) return Failure{"all thirteen entry points", "missing " + joined(absent)};
  if (!modulesHaveExportNumbers()) return {};
  for (const EntryPointInfo& entry : kEntryPoints) {
    if (s.plugin.addressByNumber(entry.exportNumber) != s.plugin.address(entry.name)) {
      return Failure{
          std::string(entry.name) + " at export number " + std::to_string(entry.exportNumber),
          "another address"};
    }
  }
  for (const int number : kUnusedExportNumbers) {
    if (s.plugin.addressByNumber(number) != nullptr) {
      return Failure{"export number " + std::to_string(number) + " empty", "an entry point"};
    }
  }
  return {};
}

// After FWinit, every offset from 0 to kOffsetMask, read through base 0x1F800000, must give 0,
// except the fixed-read address, which gives its fixed value.
Verdict checkFreshStore(CheckSession& s) {
  setLogging(0);
  if (Verdict verdict = expectInit(s.fw)) return verdict;
  for (std::uint32_t offset = 0; offset <= kOffsetMask; ++offset) {
    const std::uint32_t address = 0x1F800000 | offset;
    if (Verdict verdict =
            expectRead(s.fw, address, address == kFixedReadAddress ? kFixedReadValue : 0))
      return verdict;
  }
  return {};
}

// A write to the fixed-read address still reads back the fixed value there, yet the word is
// stored: reads through 0x00008410 and 0xFFFF8410 must both return 0x12345678.
Verdict checkFixedRegister(CheckSession& s) {
  setLogging(0);
  return firstFailure({
      [&] { return expectInit(s.fw); },
      [&] {
        s.fw.write32(kFixedReadAddress, 0x12345678);
        return expectRead(s.fw, kFixedReadAddress, kFixedReadValue);
      },
      [&] { return expectRead(s.fw, 0x00008410, 0x12345678); },
      [&] { return expectRead(s.fw, 0xFFFF8410, 0x12345678); },
  });
}

// The high bits of an address are ignored: a write through 0x1F801000 reads back through
// 0x00001000 and 0xFFFF1000, and one through 0x00002000 reads back at 0x1F802000.
Verdict checkAliasing(CheckSession& s) {
  setLogging(0);
  return firstFailure({
      [&] { return expectInit(s.fw); },
      [&] {
        s.fw.write32(0x1F801000, 0xA5A5F00D);
        return expectRead(s.fw, 0x00001000, 0xA5A5F00D);
      },
      [&] { return expectRead(s.fw, 0xFFFF1000, 0xA5A5F00D); },
      [&] {
        s.fw.write32(0x00002000, 0x0BADCAFE);
        return expectRead(s.fw, 0x1F802000, 0x0BADCAFE);
      },
  });
}

// Words at byte offsets overlap, low byte at the lowest address. 0x11223344 written at 0x100
// leaves bytes 44 33 22 11 at 0x100 to 0x103. So a read at 0x101 sees 33 22 11 00, or 0x00112233,
// and one at 0xFF sees 00 44 33 22, or 0x22334400.
Verdict checkOverlappingWords(CheckSession& s) {
  setLogging(0);
  return firstFailure({
      [&] { return expectInit(s.fw); },
      [&] {
        s.fw.write32(0x1F800100, 0x11223344);
        return expectRead(s.fw, 0x1F800101, 0x00112233);
      },
      [&] { return expectRead(s.fw, 0x1F8000FF, 0x22334400); },
  });
}

// With logging on, one session reads and then writes the fixed-read address. The log file and the
// captured standard output must each hold the version line, the start line, the open, the read of
// the fixed value, the write of 1 and the close, each with the platform's line end.
Verdict checkLog(CheckSession& s) {
  setLogging(1);
  const std::string expected =
      lines({kVersionLine, kStartLine, "Opening Hushlink.",
             accessLine(HUSHLINK_READ_LINE_PREFIX, kFixedReadAddress, kFixedReadValue),
             accessLine(HUSHLINK_WRITE_LINE_PREFIX, kFixedReadAddress, 1), "Closing Hushlink."});
  if (Verdict verdict = expectInit(s.fw)) return verdict;
  s.fw.open(nullptr);
  s.fw.read32(kFixedReadAddress);
  s.fw.write32(kFixedReadAddress, 1);
  s.fw.close();
  s.fw.shutdown();
  // Flushes before the captured output is read back, so nothing is left waiting in the buffer.
  std::fflush(stdout);
  return firstFailure({
      [&] { return expectText("log file", expected, readFile(kLogFile)); },
      [&] { return expectText("standard output", expected, readFile(kCheckOutputFile)); },
  });
}

// Writes no settings first; after FWinit and FWshutdown, a settings file must exist holding the
// one line that sets logging to 0.
Verdict checkSettingsCreated(CheckSession& s) {
  if (Verdict verdict = expectInit(s.fw)) return verdict;
  s.fw.shutdown();
  return expectText("settings file", lines({settingsLine(0)}), readFile(kSettingsFile));
}

// A hand-edited settings file ("=3" with no spaces and trailing words) must be taken up by
// FWconfigure. The file is then rewritten in the module's form with 3, and only the read after
// configure is logged, so the log holds that one line.
Verdict checkSettingsConfigure(CheckSession& s) {
  const FWconfigureFn configure = s.plugin.entryPoints().FWconfigure;
  if (!configure) return Failure{"FWconfigure", "missing"};
  setLogging(0);
  if (Verdict verdict = expectInit(s.fw)) return verdict;
  s.fw.read32(0x100);
  writeFile(kSettingsFile, HUSHLINK_LOGGING_KEY "=3 (edited by hand)\n");
  configure();
  s.fw.read32(0x100);
  s.fw.shutdown();
  return firstFailure({
      [&] {
        return expectText("settings file", lines({settingsLine(3)}), readFile(kSettingsFile));
      },
      [&] {
        return expectText("log file", lines({accessLine(HUSHLINK_READ_LINE_PREFIX, 0x100, 0)}),
                          readFile(kLogFile));
      },
  });
}

// A second FWinit must clear the store, so the word written at 0x200 reads 0. It must also start
// the log afresh, leaving only the version line, the start line and the new read, with no line
// from the first session.
Verdict checkReinit(CheckSession& s) {
  setLogging(1);
  return firstFailure({
      [&] { return expectInit(s.fw); },
      [&] {
        s.fw.write32(0x1F800200, 0x76543210);
        s.fw.shutdown();
        return expectInit(s.fw);
      },
      [&] { return expectRead(s.fw, 0x200, 0); },
      [&] {
        s.fw.shutdown();
        return expectText(
            "log file after the second FWinit",
            lines({kVersionLine, kStartLine, accessLine(HUSHLINK_READ_LINE_PREFIX, 0x200, 0)}),
            readFile(kLogFile));
      },
  });
}

// Each entry gives the name the child is called with, the function, and whether the check needs a
// session from loadForSession rather than a bare load.
constexpr Check kChecks[] = {
    {"identification", checkIdentification, false},
    {"exported-names", checkExportedNames, false},
    {"fresh-store", checkFreshStore, true},
    {"fixed-register", checkFixedRegister, true},
    {"aliasing", checkAliasing, true},
    {"overlapping-words", checkOverlappingWords, true},
    {"log", checkLog, true},
    {"settings-created", checkSettingsCreated, true},
    {"settings-configure", checkSettingsConfigure, true},
    {"reinit", checkReinit, true},
};

}  // namespace

std::span<const Check> allChecks() { return kChecks; }

// Searches linearly by name and returns nullptr for an unknown one, which runAsCheckChild reports
// as a usage error.
const Check* findCheck(const std::string& name) {
  for (const Check& check : kChecks) {
    if (name == check.name) return &check;
  }
  return nullptr;
}

}  // namespace hushlink::host
