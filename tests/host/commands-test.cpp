// SPDX-License-Identifier: GPL-2.0-or-later
// hushlink-host run end to end on the built module, in a fresh working
// directory each, as a user would run it.
#include <gmock/gmock.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/test_support.h"

namespace hushlink::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class HostTest : public HarnessTest {};

// The expected format line follows the test binary's own pointer width: sizeof(void*) == 8 picks
// the 64-bit ELF line. The module under test is assumed to be built at the same width.
TEST_F(HostTest, InfoShowsIdentificationAndAllThirteenEntryPoints) {
  const CommandResult result = runHost({"info", HUSHLINK_MODULE});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const char* const format =
      sizeof(void*) == 8 ? "\nformat:   ELF 64-bit x86-64\n" : "\nformat:   ELF 32-bit x86\n";
  // The format line and the type line are joined into one expected string. The test therefore also
  // checks that the type line comes right after the format line.
  EXPECT_THAT(result.out, HasSubstr(std::string(format) + "type:     0x40 (FireWire plugin)\n"));
  EXPECT_THAT(result.out, HasSubstr("name:     Hushlink Driver\n"));
  EXPECT_THAT(result.out, HasSubstr("version:  0x00020006 (2.0.6)\n"));
  // Only four of the thirteen entry-point rows are checked: the first, the two register calls and
  // the last. Each row shows the name, the export number right-aligned, and "yes" for found.
  for (const char* line :
       {"  PS2EgetLibType        2  yes\n", "  FWread32             11  yes\n",
        "  FWwrite32            14  yes\n", "  FWabout              19  yes\n"}) {
    EXPECT_THAT(result.out, HasSubstr(line));
  }
  EXPECT_EQ(result.err, "");
}

TEST_F(HostTest, DemoSessionShowsTheDeviceAndLogsIt) {
  // Logging is turned on before the run, so the session leaves a log to check below.
  directory.writeSettings("logging = 1\n");
  const CommandResult result = runHost({"run", HUSHLINK_MODULE});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The store is addressed by the low 16 bits, and only exact reads of 0x1f808410 are pinned to 8.
  // A write to 0x1f808410 still lands at offset 0x8410, so reading 0x00008410 returns the written
  // 0x12345678.
  for (const char* line : {"FWinit -> 0\n", "read  0x1f808410 -> 0x00000008\n",
                           "read  0x00008410 -> 0x12345678\n", "read  0x1f800001 -> 0x00112233\n",
                           "interrupts raised: 0\n", "FW read mem 0x1f800001: 0x112233\n"}) {
    EXPECT_THAT(result.out, HasSubstr(line));
  }
  const std::string log = directory.log();
  // rfind(text, 0) == 0 is true only when the log starts with text: the version line, then init,
  // then open, with nothing before them.
  EXPECT_EQ(log.rfind("Hushlink plugin version 0,6\nInitializing Hushlink\nOpening Hushlink.\n", 0),
            0u);
  // The log holds the write of 0x12345678 to the pinned address and the read right after it still
  // giving 0x8. The log prints values without leading zeros.
  EXPECT_THAT(log, HasSubstr("FW write mem 0x1f808410: 0x12345678\nFW read mem 0x1f808410: 0x8\n"));
  EXPECT_THAT(log, HasSubstr("FW read mem 0x1f800001: 0x112233\nClosing Hushlink.\n"));
}

TEST_F(HostTest, TraceFileIsRunLineByLine) {
  writeFile(directory.path() / "session.trace",
            "# set up a word, then read it back through an alias\n"
            "w 0x1F801000 305419896   # decimal 0x12345678\n"
            "\n"
            "r 0x00001000\n"
            "R 0x1000\n");
  const CommandResult lowerOnly = runHost({"run", HUSHLINK_MODULE, "session.trace"});
  // A parse error fails the whole trace with exit 1. The error names the file and its 1-based line
  // number, and standard output stays empty.
  EXPECT_EQ(lowerOnly.exitCode, 1);
  EXPECT_EQ(lowerOnly.err,
            "hushlink-host: session.trace:5: unknown access 'R' (expected 'r ADDRESS' or "
            "'w ADDRESS VALUE')\n");
  EXPECT_EQ(lowerOnly.out, "") << "nothing runs before the whole trace has parsed";

  // The same trace without the bad line runs. The write at 0x1F801000 is read back through its
  // alias 0x00001000.
  writeFile(directory.path() / "session.trace",
            "w 0x1F801000 305419896   # decimal 0x12345678\nr 0x00001000\n");
  const CommandResult result = runHost({"run", HUSHLINK_MODULE, "session.trace"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("write 0x1f801000 <- 0x12345678\n"
                                    "read  0x00001000 -> 0x12345678\n"));
  // No settings file existed before the first run. The first run with the plugin writes one with
  // logging off.
  EXPECT_EQ(directory.settingsFile(), "logging = 0\n") << "the plugin's first run creates it";
}

struct ErrorCase {
  const char* name;
  // PrintTo gives gtest the case's name to print, in place of a dump of the struct's bytes.
  friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> arguments;
  const char* trace;  // written to bad.trace when not null
  int exitCode;
  // Only a prefix is compared, because several messages end in text from the system or the loader.
  std::string message;  // the start of standard error
};

class HostErrorTest : public HostTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(HostErrorTest, BadInputGetsAOneLineErrorAndANonZeroExit) {
  const ErrorCase& c = GetParam();
  if (c.trace != nullptr) writeFile(directory.path() / "bad.trace", c.trace);
  const CommandResult result = runHost(c.arguments);
  EXPECT_EQ(result.exitCode, c.exitCode);
  EXPECT_EQ(result.err.substr(0, c.message.size()), c.message) << result.err;
  // Whatever the failure, no log file may be left behind in the working directory.
  EXPECT_FALSE(std::filesystem::exists(directory.path() / "logs/Hushlink.log"));
}

// Every case here is a failure at run time, not a usage error, so each exits with 1. Usage errors
// exit with 2.
const ErrorCase kErrorCases[] = {
    {"TraceIsAFolder",
     {"run", HUSHLINK_MODULE, "."},
     nullptr,
     1,
     "hushlink-host: .: cannot open trace: Is a directory\n"},
    {"ModuleMissing",
     {"run", "no-such-module.so"},
     nullptr,
     1,
     "hushlink-host: no-such-module.so: cannot load module: ./no-such-module.so: cannot open"},
    {"NotAModule",
     {"info", "bad.trace"},
     "r 1\n",
     1,
     "hushlink-host: bad.trace: cannot load module: ./bad.trace: "},
    {"InfoMissingEntryPoints",
     {"info", HUSHLINK_PARTIAL_MODULE},
     nullptr,
     1,
     std::string("hushlink-host: ") + HUSHLINK_PARTIAL_MODULE +
         ": missing entry points: FWinit, FWshutdown, FWopen, FWclose, FWread32, FWwrite32, "
         "FWirqCallback, FWconfigure, FWtest, FWabout\n"},
    {"RunMissingEntryPoints",
     {"run", HUSHLINK_PARTIAL_MODULE},
     nullptr,
     1,
     std::string("hushlink-host: ") + HUSHLINK_PARTIAL_MODULE +
         ": missing entry points: FWinit, FWshutdown, FWopen, FWclose, FWread32, FWwrite32\n"},
    {"AboutMissingEntryPoint",
     {"about", HUSHLINK_PARTIAL_MODULE},
     nullptr,
     1,
     std::string("hushlink-host: ") + HUSHLINK_PARTIAL_MODULE + ": missing entry point: FWabout\n"},
    {"ConfigureModuleMissing",
     {"configure", "no-such-module.so"},
     nullptr,
     1,
     "hushlink-host: no-such-module.so: cannot load module: "},
    {"TraceMissing",
     {"run", HUSHLINK_MODULE, "absent.trace"},
     nullptr,
     1,
     "hushlink-host: absent.trace: cannot open trace: No such file or directory\n"},
    {"ValueMissing",
     {"run", HUSHLINK_MODULE, "bad.trace"},
     "r 1\nw 0x10\n",
     1,
     "hushlink-host: bad.trace:2: 'w' takes two numbers: w ADDRESS VALUE\n"},
    {"NumberTooBig",
     {"run", HUSHLINK_MODULE, "bad.trace"},
     "# fine\nr 0x100000000\n",
     1,
     "hushlink-host: bad.trace:2: '0x100000000' is not a 32-bit number (hex with 0x, or "
     "decimal)\n"},
    {"NotANumber",
     {"run", HUSHLINK_MODULE, "bad.trace"},
     "w 0x10 ten\n",
     1,
     "hushlink-host: bad.trace:1: 'ten' is not a 32-bit number"},
    {"NegativeNumber",
     {"run", HUSHLINK_MODULE, "bad.trace"},
     "r -1\n",
     1,
     "hushlink-host: bad.trace:1: '-1' is not a 32-bit number"},
    {"ExtraNumber",
     {"run", HUSHLINK_MODULE, "bad.trace"},
     "r 1 2\n",
     1,
     "hushlink-host: bad.trace:1: 'r' takes one number: r ADDRESS\n"},
};

// Each instance is named after its case's name, which keeps to letters only, as gtest's test names
// require.
INSTANTIATE_TEST_SUITE_P(Inputs, HostErrorTest, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The plugin's two dialogs without the emulator: headless, each shows as the
// plugin's own "Message:" line; configure rewrites a hand-edited settings
// file in the current directory.
TEST_F(HostTest, AboutAndConfigureCallTheirEntryPointOnce) {
  // Headless, the About box goes to standard error as a "Message: " line and standard output stays
  // empty. The expected literal is UTF-8, converted from the GBK text the plugin stores.
  const CommandResult about = runHost({"about", HUSHLINK_MODULE});
  EXPECT_EQ(about.exitCode, 0) << about.err;
  EXPECT_EQ(about.out, "");
  EXPECT_EQ(about.err, "Message: Hushlink：纯粹的空插件。\n");

  // Configure reads logging=7 from a hand-edited file and writes it back as "logging = 7\n" alone.
  // The trailing comment, the unknown second line and the spacing are not kept.
  directory.writeSettings("logging=7 # set by hand\nsecond line\n");
  const CommandResult configure = runHost({"configure", HUSHLINK_MODULE});
  EXPECT_EQ(configure.exitCode, 0) << configure.err;
  EXPECT_EQ(configure.err, "Message: This space intentionally left blank.\n");
  EXPECT_EQ(directory.settingsFile(), "logging = 7\n");
  // Even with logging set to 7, neither dialog command leaves a log file.
  EXPECT_FALSE(std::filesystem::exists(directory.path() / "logs/Hushlink.log"));
}

// The general help lists each command in one line, with the files and the
// exit status; the whole help adds every command's options and details, the
// trace format among them, as the manual page has them.
TEST_F(HostTest, HelpDocumentsTheCommandsTheTraceFormatTheFilesAndTheExitStatus) {
  const CommandResult general = runHost({"--help"});
  const CommandResult all = runHost({"--help-all"});
  EXPECT_EQ(general.exitCode, 0);
  EXPECT_EQ(all.exitCode, 0);
  for (const char* command :
       {"info MODULE", "run MODULE [TRACE]", "check MODULE", "replay MODULE LOG", "summary LOG",
        "about MODULE", "configure MODULE", "help [COMMAND]"}) {
    // The command, then its summary on the same line.
    EXPECT_THAT(general.out, HasSubstr("\n  " + std::string(command) + "  ")) << command;
  }
  for (const char* text : {"inis/Hushlink.ini", "logs/Hushlink.log", "\nExit status:\n",
                           "\nFiles:\n", "hushlink-host help COMMAND"}) {
    EXPECT_THAT(general.out, HasSubstr(text));
    EXPECT_THAT(all.out, HasSubstr(text));
  }
  // These details appear only in the whole help. The general help must leave them out.
  for (const char* detail : {"check [--timeout=SECONDS] MODULE:", "summary [--csv] LOG:",
                             "r ADDRESS", "w ADDRESS VALUE", "# TEXT"}) {
    EXPECT_THAT(general.out, Not(HasSubstr(detail)));
    EXPECT_THAT(all.out, HasSubstr(detail));
  }
  EXPECT_THAT(all.out, Not(HasSubstr("child"))) << "the check's child mode is no command";
  for (const std::string& out : {general.out, all.out}) {
    std::istringstream lines(out);
    // Every line of both helps must fit in 79 columns.
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LE(line.size(), 79u) << line;
    }
  }
}

// ---- the command line ----

struct CommandLineCase {
  const char* name;
  std::vector<std::string> arguments;
  int exitCode;
  // Success: the first line of standard output. Failure: all of standard
  // error, or its start when it ends in a message of the system's.
  std::string expected;
  friend void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }
};

class CommandLineTest : public HostTest, public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLineTest, GivesTheExitStatusAndTheFirstLine) {
  const CommandLineCase& c = GetParam();
  // Every case gets the same small log in its working directory: an init line, a write to
  // 0x1f801000 and a read of its alias 0x1000. summary and replay then have a file to read.
  writeFile(directory.path() / "session.log",
            "Initializing Hushlink\nFW write mem 0x1f801000: 0x5\nFW read mem 0x1000: 0x5\n");
  const CommandResult result = runHost(c.arguments);
  EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
  // On success only the first line of standard output is compared, and standard error must be
  // empty.
  if (c.exitCode == 0) {
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')), c.expected);
    EXPECT_EQ(result.err, "");
  } else {
    EXPECT_EQ(result.err.substr(0, c.expected.size()), c.expected);
    // A usage error (exit 2) must be exactly the expected text: one line, then the pointer to the
    // help. Other failures compare only a prefix.
    if (c.exitCode == 2) {
      EXPECT_EQ(result.err, c.expected) << "one line and a pointer to the help";
    }
    EXPECT_EQ(result.out, "");
  }
}

// For example, usageError("unknown option '-x'", "summary") gives "hushlink-host: unknown option
// '-x'\nTry 'hushlink-host summary --help'.\n". With no command, the second line is "Try
// 'hushlink-host --help'.".
std::string usageError(const std::string& message, const std::string& command = "") {
  return "hushlink-host: " + message + "\nTry 'hushlink-host " + command +
         (command.empty() ? "" : " ") + "--help'.\n";
}

// Only the prefix is fixed: the loader's own message follows it.
const std::string kNoModule = "hushlink-host: absent.so: cannot load module: ";

const CommandLineCase kCommandLineCases[] = {
    // The help of each command, asked for in every way.
    {"InfoHelp", {"info", "--help"}, 0, "Usage: hushlink-host info MODULE"},
    {"RunHelp", {"run", "-h"}, 0, "Usage: hushlink-host run MODULE [TRACE]"},
    {"CheckHelp", {"check", "--help"}, 0, "Usage: hushlink-host check [OPTION]... MODULE"},
    {"CheckHelpAfterTheOperand",
     {"check", HUSHLINK_MODULE, "--help"},
     0,
     "Usage: hushlink-host check [OPTION]... MODULE"},
    {"ReplayHelp", {"help", "replay"}, 0, "Usage: hushlink-host replay MODULE LOG"},
    {"SummaryHelp", {"summary", "--help"}, 0, "Usage: hushlink-host summary [OPTION]... LOG"},
    {"AboutHelp", {"help", "about"}, 0, "Usage: hushlink-host about MODULE"},
    {"ConfigureHelp", {"configure", "--help"}, 0, "Usage: hushlink-host configure MODULE"},
    {"GeneralHelp", {"--help"}, 0, "Usage: hushlink-host COMMAND [OPTION]... OPERAND..."},
    {"HelpAlone", {"help"}, 0, "Usage: hushlink-host COMMAND [OPTION]... OPERAND..."},
    {"Version", {"--version"}, 0, "hushlink-host " HUSHLINK_STATED_VERSION},
    // Options before and after the operands, in both spellings.
    {"OptionBeforeTheOperand",
     {"summary", "--csv", "session.log"},
     0,
     "offset,addresses,reads,writes,values,first_written,last_read"},
    {"OptionAfterTheOperand",
     {"summary", "session.log", "--csv"},
     0,
     "offset,addresses,reads,writes,values,first_written,last_read"},
    {"ValueAfterTheOperand", {"check", "absent.so", "--timeout", "5"}, 1, kNoModule},
    {"ValueJoined", {"check", "--timeout=5", "absent.so"}, 1, kNoModule},
    {"BadValueAfterTheOperand",
     {"check", "absent.so", "--timeout=soon"},
     2,
     usageError("--timeout takes a positive number of seconds, not 'soon'", "check")},
    // "--" ends the options: what follows is an operand, whatever it looks like.
    {"DoubleDashEndsTheOptions",
     {"summary", "--", "--csv"},
     2,
     "hushlink-host: --csv: cannot read log: No such file or directory\n"},
    {"HelpAfterTheDoubleDash",
     {"info", "--", "--help"},
     1,
     "hushlink-host: --help: cannot load module: "},
    // Usage errors: one line naming the fault, and where the help is.
    {"UnknownOption",
     {"check", "--frobnicate", HUSHLINK_MODULE},
     2,
     usageError("unknown option '--frobnicate'", "check")},
    {"UnknownShortOption",
     {"summary", "session.log", "-x"},
     2,
     usageError("unknown option '-x'", "summary")},
    {"OptionOfAnotherCommand",
     {"replay", "--timeout=5", HUSHLINK_MODULE, "session.log"},
     2,
     usageError("unknown option '--timeout'", "replay")},
    {"OptionWithoutItsValue",
     {"check", HUSHLINK_MODULE, "--timeout"},
     2,
     usageError("option '--timeout' needs an argument: --timeout SECONDS", "check")},
    {"ValueForAnOptionWithout",
     {"summary", "--csv=yes", "session.log"},
     2,
     usageError("option '--csv' takes no argument", "summary")},
    {"MissingModule", {"info"}, 2, usageError("missing operand MODULE", "info")},
    {"MissingLog", {"replay", HUSHLINK_MODULE}, 2, usageError("missing operand LOG", "replay")},
    {"ExtraOperand",
     {"about", HUSHLINK_MODULE, "extra"},
     2,
     usageError("unexpected operand 'extra'", "about")},
    {"NoCommand", {}, 2, usageError("no command given")},
    {"UnknownCommand", {"frobnicate"}, 2, usageError("unknown command 'frobnicate'")},
    {"HelpOfTwoCommands", {"help", "check", "run"}, 2, usageError("unexpected operand 'run'")},
    {"HelpOfAnUnknownCommand",
     {"help", "frobnicate"},
     2,
     usageError("unknown command 'frobnicate'")},
    // The check's child process is no command a user can reach.
    {"ChildModeByItsOldName",
     {"--check-child", HUSHLINK_MODULE, "settings-created", "1234"},
     2,
     usageError("unknown command '--check-child'")},
};

// Each instance is named after its case's name.
INSTANTIATE_TEST_SUITE_P(Lines, CommandLineTest, ::testing::ValuesIn(kCommandLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Standard output on a full disk: every command that would have succeeded
// fails, and says why.
TEST_F(HostTest, LostOutputIsAFailure) {
  // This log is here so that the replay and summary commands can run; whether they then succeed
  // depends on what they do with it.
  writeFile(directory.path() / "session.log",
            "Initializing Hushlink\nFW read mem 0x1f808410: 0x8\n");
  const std::string hushlinkHost = HUSHLINK_HOST;
  const std::string module = HUSHLINK_MODULE;
  // replay and summary say trouble as cmp and diff do, with 2.
  for (const auto& [command, exitCode] :
       {std::pair{"info " + module, 1}, std::pair{"run " + module, 1},
        std::pair{"check --timeout 10 " + module, 1},
        std::pair{"replay " + module + " session.log", 2},
        std::pair{std::string("summary session.log"), 2}, std::pair{std::string("--help"), 1}}) {
    const CommandResult result =
        runCommand({"/bin/sh", "-c", hushlinkHost + " " + command + " > /dev/full"});
    EXPECT_EQ(result.exitCode, exitCode) << command;
    // Whatever the command, the lost output must be reported, with the system's reason.
    EXPECT_THAT(result.err, HasSubstr("hushlink-host: cannot write standard output: No space left "
                                      "on device\n"))
        << command;
  }
}

}  // namespace
}  // namespace hushlink::testing
