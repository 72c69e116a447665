// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/commands/help.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/hushlink.h"

namespace hushlink::host {
namespace {

// Lines of at most 79 columns. The list of commands hangs its texts at
// column 22, where help2man takes an indented paragraph for a term's
// description.
constexpr std::size_t kWidth = 79;
// Room for a term is kHang minus two columns of gap, so the widest term that fits beside its text,
// counting its two-space lead, is 20 columns.
constexpr std::size_t kHang = 22;

// The paragraph under the usage lines, printed wrapped like every paragraph here.
constexpr const char* kIntroduction =
    "Load a FireWire plugin module (libHushlink.so, Hushlink.dll) and call its entry points the "
    "way the emulator does: run a session, check the module against the interface, or replay and "
    "sum up a log the plugin wrote.";

constexpr const char* kDetailsRule =
    "A command's options and details: hushlink-host help COMMAND (or COMMAND --help); every "
    "command's, as the manual page has them: hushlink-host --help-all.";

constexpr const char* kOptionsRule =
    "Options may come before or after the operands, as --name VALUE or --name=VALUE; -- ends the "
    "options. Every command takes -h, --help.";

// The help shows these lists after every form of the general help, whichever depth was asked for.
constexpr HelpEntry kExitStatus[] = {
    {"0", "success"},
    {"1",
     "a check failed, or a replayed read did not match its log; for info, run, check, about and "
     "configure, also trouble: the module could not be loaded or lacks an entry point, the "
     "session failed, a file could not be read, or standard output could not be written"},
    {"2",
     "a usage error: an unknown command or option, a missing or unexpected operand, an option "
     "value out of range; for replay and summary, as for cmp and diff, also trouble: a log or "
     "module that cannot be read, a garbled or cut line, output that cannot be written, no "
     "memory"},
};

constexpr HelpEntry kEnvironment[] = {
    {"TMPDIR", "where check and replay make their scratch folders (TEMP on Windows)"},
    {HUSHLINK_DESKTOP_VARIABLE ", " HUSHLINK_WAYLAND_DESKTOP_VARIABLE,
     "the desktop where the plugin shows its message boxes on Linux; without either, a box shows "
     "as a \"" HUSHLINK_MESSAGE_CAPTION ":\" line on standard error"},
};

constexpr HelpEntry kFiles[] = {
    {HUSHLINK_SETTINGS_PATH,
     "The plugin's settings, in the current directory: the line \"" HUSHLINK_LOGGING_KEY
     " = 1\" turns its log on, \"" HUSHLINK_LOGGING_KEY
     " = 0\" off. The plugin writes it when it is missing and whenever configure runs."},
    {HUSHLINK_LOG_PATH,
     "The plugin's log while logging is on, in the current directory: one line per event and per "
     "register access, \"" HUSHLINK_READ_LINE_PREFIX
     " 0xADDRESS: 0xVALUE\" or \"" HUSHLINK_WRITE_LINE_PREFIX " 0xADDRESS: 0xVALUE\". "
     "Emptied at each start of the plugin. The plugin creates neither folder."},
};

constexpr const char* kExamples[] = {
    "hushlink-host check ./libHushlink.so",
    "hushlink-host run ./libHushlink.so session.trace",
    "hushlink-host summary " HUSHLINK_LOG_PATH,
};

// A greedy word wrap. Splitting on whitespace collapses runs of spaces and newlines. A word longer
// than width gets a line of its own, unbroken, and empty text gives no lines. With width 10, "aa
// bbb cccc dd" becomes "aa bbb" and "cccc dd", because adding " cccc" would make 11 columns.
std::vector<std::string> wrapped(const std::string& text, std::size_t width) {
  std::vector<std::string> lines;
  std::istringstream words(text);
  std::string line;
  for (std::string word; words >> word;) {
    // The 1 is the space that would join the word to the line.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    // The first word of each line takes no leading space.
    line += (line.empty() ? "" : " ") + word;
  }
  // Keeps the last, partly filled line.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The indent is taken off the width, so indented lines still end within kWidth. %*s with "" prints
// exactly indent spaces.
void printParagraph(const std::string& text, std::size_t indent = 0) {
  for (const std::string& line : wrapped(text, kWidth - indent)) {
    std::printf("%*s%s\n", static_cast<int>(indent), "", line.c_str());
  }
}

// "  TERM" and the text hung at kHang: beside the term when it leaves room,
// else from the next line.
void printEntry(const std::string& term, const std::string& text) {
  const std::string lead = "  " + term;
  std::vector<std::string> lines = wrapped(text, kWidth - kHang);
  // Terms too wide to fit go on a line of their own. "    --timeout=SECONDS" gets a two-space
  // lead, giving 23 columns; 23 plus the 2-column gap is 25, more than 22, so its text starts on
  // the next line. "help [COMMAND]" gives 16 plus 2, which is 18 and fits beside its text.
  if (lead.size() + 2 > kHang) {
    std::printf("%s\n", lead.c_str());
  } else if (!lines.empty()) {
    // %-*s pads the term out to kHang columns, so the text begins exactly at the hang.
    std::printf("%-*s%s\n", static_cast<int>(kHang), lead.c_str(), lines.front().c_str());
    // The first line is already printed beside the term, so only the rest go below.
    lines.erase(lines.begin());
  }
  for (const std::string& line : lines) {
    std::printf("%*s%s\n", static_cast<int>(kHang), "", line.c_str());
  }
}

void printSection(const HelpSection& section) {
  // The blank line before the heading separates it from whatever was printed above.
  std::printf("\n%s:\n", section.heading);
  for (const HelpEntry& entry : section.entries) printEntry(entry.term, entry.text);
  // The optional paragraph after the list is printed unindented.
  if (section.after != nullptr) printParagraph(section.after);
}

std::string optionName(const Option& option) {
  std::string name = option.name;
  // Gives "--timeout=SECONDS", or the bare name for an option that takes no value.
  if (option.argument != nullptr) name += std::string("=") + option.argument;
  return name;
}

// The command with its options written out, as the list of commands shows it.
std::string synopsis(const Command& command) {
  // For check this gives "check [--timeout=SECONDS] MODULE".
  std::string line = command.name;
  for (const Option& option : command.options) {
    line += " [";
    line += optionName(option);
    line += ']';
  }
  return line + " " + command.operands;
}

// A command's help as a part of the whole: under a heading of its synopsis,
// its texts, options and lists.
void printCommandDetails(const Command& command) {
  // Indented under its heading, which help2man then takes for a subsection's.
  std::printf("\n%s:\n", synopsis(command).c_str());
  // Summary and description form one paragraph at a two-space indent. An empty description leaves
  // only a trailing space, which the wrap discards.
  printParagraph(std::string(command.summary) + " " + command.description, 2);
  for (const Option& option : command.options) {
    // Four spaces here plus printEntry's two put option names at column six, under the command's
    // paragraph.
    printEntry("    " + optionName(option), option.help);
  }
  if (command.section != nullptr) printSection(*command.section);
}

}  // namespace

void printHelp(std::span<const Command* const> commands, HelpDepth depth) {
  std::printf(
      "Usage: hushlink-host COMMAND [OPTION]... OPERAND...\n"
      "  or:  hushlink-host help [COMMAND]\n"
      "  or:  hushlink-host --help-all\n"
      "  or:  hushlink-host --version\n");
  // Usage lines, introduction, options rule, the list of commands, then the details rule, all in
  // this order.
  printParagraph(kIntroduction);
  std::printf("\n");
  printParagraph(kOptionsRule);
  std::printf("\nCommands:\n");
  // Commands are listed in the order of the span. The help command itself is not in the span, so
  // it gets its own entry below.
  for (const Command* command : commands) {
    printEntry(std::string(command->name) + " " + command->operands, command->summary);
  }
  printEntry("help [COMMAND]", "Show this help, or a command's options and details.");
  printParagraph(kDetailsRule);
  // Only the whole help adds every command's details, between the command list and the shared
  // sections.
  if (depth == HelpDepth::EveryCommand) {
    for (const Command* command : commands) printCommandDetails(*command);
  }
  // help2man makes sections of Environment, Files and Examples, and
  // subsections of the other headings, as for GNU's own programs.
  printSection({"Exit status", kExitStatus, nullptr});
  printSection({"Environment", kEnvironment, nullptr});
  printSection({"Files", kFiles, nullptr});
  // help2man keeps lines behind "$ " as they are, in a fixed-width font.
  std::printf("\nExamples:\n");
  // Each example goes out as it stands, never wrapped, since the "$ " lines must stay whole.
  for (const char* example : kExamples) std::printf("  $ %s\n", example);
}

void printCommandHelp(const Command& command) {
  // "[OPTION]..." appears only for a command that has options, so about prints "Usage:
  // hushlink-host about MODULE".
  std::printf("Usage: hushlink-host %s%s %s\n", command.name,
              command.options.empty() ? "" : " [OPTION]...", command.operands);
  printParagraph(command.summary);
  // A command with nothing more to say has "" here, not null. The description is read without a
  // null check.
  if (*command.description != '\0') {
    std::printf("\n");
    printParagraph(command.description);
  }
  // The Options heading appears even for a command with no options of its own, since -h, --help
  // always follows.
  std::printf("\nOptions:\n");
  for (const Option& option : command.options) {
    printEntry("    " + optionName(option), option.help);
  }
  printEntry("-h, --help", "show this help");
  if (command.section != nullptr) printSection(*command.section);
}

// HUSHLINK_VERSION comes from the plugin's header, so the host reports the same version as the
// plugin it was built with.
void printVersion() { std::printf("hushlink-host %s\n", HUSHLINK_VERSION); }

}  // namespace hushlink::host
