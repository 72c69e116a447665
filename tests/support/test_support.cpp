// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/test_support.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host/system/platform.h"
#include "plugin/settings/file_system.h"
#include "tests/expected.h"
#include "tests/support/descriptors.h"

namespace hushlink::testing {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  // Binary mode keeps the bytes as they are, so "\r\n" line ends stay visible to the tests.
  std::ifstream file(path, std::ios::binary);
  if (!file) return "<missing>";
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  // A failed open leaves the stream failed and the write a no-op, so this one check catches both.
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> folderEntries(const fs::path& directory) {
  std::vector<std::string> names;
  // directory_iterator throws when the folder is missing.
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Each text gets the line end after it, the last included: {"a", "b"} on POSIX gives "a\nb\n".
std::string lines(std::initializer_list<std::string_view> texts) {
  std::string out;
  for (const std::string_view text : texts) {
    out += text;
    out += files::kTextLineEnd;
  }
  return out;
}

CapturedOutput::CapturedOutput(int descriptor) : descriptor_(descriptor) {
  // Flushing first sends output already buffered to the real descriptor, not into the capture.
  std::fflush(nullptr);
  const int file = descriptors::openTemporaryFile(file_);
  // The original is kept in saved_ until text() restores it.
  saved_ = descriptors::duplicate(descriptor_);
  descriptors::duplicateOnto(file, descriptor_);
  // The descriptor now refers to the file as well, so this extra one can go.
  descriptors::close(file);
}

// Restores the descriptor even when a test never asked for the text.
CapturedOutput::~CapturedOutput() { text(); }

std::string CapturedOutput::sofar() const {
  // After text(), the capture is over and only the stored text is left.
  if (saved_ < 0) return text_;
  std::fflush(nullptr);
  return readFile(file_);
}

std::string CapturedOutput::text() {
  // saved_ set to -1 marks a capture already stopped, so later calls and the destructor only
  // return text_.
  if (saved_ >= 0) {
    std::fflush(nullptr);
    // The descriptor is restored before the file is read, with output flushed, so nothing written
    // is lost.
    descriptors::duplicateOnto(saved_, descriptor_);
    descriptors::close(saved_);
    saved_ = -1;
    text_ = readFile(file_);
    std::error_code ignored;
    fs::remove(file_, ignored);
  }
  return text_;
}

StandardInputFrom::StandardInputFrom(const fs::path& path) {
  const int file = descriptors::openForReading(path);
  // Standard input is descriptor 0; the original is kept for the destructor to put back.
  saved_ = descriptors::duplicate(0);
  descriptors::duplicateOnto(file, 0);
  descriptors::close(file);
}

StandardInputFrom::~StandardInputFrom() {
  descriptors::duplicateOnto(saved_, 0);
  descriptors::close(saved_);
}

TempWorkingDirectory::TempWorkingDirectory(Layout layout, const fs::path& in)
    : scratch_("test", static_cast<host::ScratchDirectory::Folders>(layout), in) {
  scratch_.enter();
}

// The files as the plugin names them.
std::string TempWorkingDirectory::log() const { return readFile(path() / expected::kLogFile); }

std::string TempWorkingDirectory::settingsFile() const {
  return readFile(path() / expected::kSettingsFile);
}

void TempWorkingDirectory::writeSettings(const std::string& content) const {
  writeFile(path() / expected::kSettingsFile, content);
}

// The harness's own way of running a program, with no time limit to speak of:
// a test's own timeout stops one that hangs.
CommandResult runCommand(const std::vector<std::string>& arguments) {
  // The output folder lives until the return, after both files have been read.
  const host::ScratchDirectory outputs("command", host::ScratchDirectory::kNoFolders);
  const fs::path out = outputs.path() / "out";
  const fs::path err = outputs.path() / "err";
  const host::ChildResult child =
      host::runChild(host::toPath(arguments.at(0)), {arguments.begin() + 1, arguments.end()}, {},
                     fs::current_path(), out, err, std::chrono::hours(1));
  // Not started gives -1; exited gives its own code; anything else gives 128.
  const int exitCode = !child.started ? -1 : child.exited ? child.exitCode : 128;
  return {exitCode, readFile(out), readFile(err)};
}

CommandResult runHost(const std::vector<std::string>& arguments) {
  // The built host's path goes in front of the arguments.
  std::vector<std::string> command = {HUSHLINK_HOST};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runCommand(command);
}

std::vector<std::string> ShownMessages::texts() const {
  std::vector<std::string> result;
  for (const ShownMessage& message : shown()) result.push_back(message.text);
  return result;
}

std::string runExampleSession(const LoadedModule& plugin,
                              const std::function<void()>& beforeShutdown) {
  // Everything written to standard output during the session is captured, up to FWshutdown
  // included.
  CapturedOutput out(1);
  EXPECT_EQ(plugin.FWinit(), 0);
  plugin.FWopen(nullptr);
  EXPECT_EQ(plugin.FWread32(expected::kFixedReadAddress), expected::kFixedReadValue);
  plugin.FWwrite32(expected::kFixedReadAddress, 1);
  plugin.FWclose();
  // The hook runs after FWclose and before FWshutdown.
  if (beforeShutdown) beforeShutdown();
  plugin.FWshutdown();
  return out.text();
}

std::string exampleSessionLines() {
  // Built with lines(), so the line ends match the platform's, as runExampleSession's output does.
  return lines({"Hushlink plugin version 0,6", "Initializing Hushlink", "Opening Hushlink.",
                "FW read mem 0x1f808410: 0x8", "FW write mem 0x1f808410: 0x1",
                "Closing Hushlink."});
}

}  // namespace hushlink::testing
