// SPDX-License-Identifier: GPL-2.0-or-later
// The scenarios, and one run of one: laid out in a fresh working folder,
// the module loaded afresh, its calls numbered (and the planned ones
// failed) while its entry points run, what it showed gathered and judged,
// and then later calls made in the same process, none of them failed.
#include "tests/plugin/fault_injection/fault_scenarios.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "plugin/register_store.h"
#include "plugin/settings/file_system.h"
#include "tests/support/test_support.h"

namespace hushlink::testing::sweep {

namespace fs = std::filesystem;

// True only when HUSHLINK_FAULT_SWEEP is exactly "short"; unset or any other value gives the full
// sweep.
bool shortSweep() {
  const char* sweep = std::getenv("HUSHLINK_FAULT_SWEEP");
  return sweep != nullptr && std::string_view(sweep) == "short";
}

// The number of write-and-read pairs a Session makes; every pair adds calls, and each of them may
// be failed in a run of its own, so the short sweep keeps the run count small.
int writesInSession() { return shortSweep() ? 3 : 100; }
// Addresses eight apart from 0x100: i = 0 gives 0x100, i = 2 gives 0x110.
std::uint32_t addressOf(int i) { return 0x100 + 8 * static_cast<std::uint32_t>(i); }
// Uses i + 1 so that even the first value is not 0, which a read of an empty store would also
// give; the product wraps in 32 bits, so i = 1 gives 0x3C6EF372.
std::uint32_t valueOf(int i) { return 0x9E3779B9u * static_cast<std::uint32_t>(i + 1); }

// Taken from the plugin's own line end, so a written line is cut back by exactly what the plugin
// appended.
const std::string kLineEnd = files::kTextLineEnd;

namespace {

const std::string kLoggingOn = "logging = 1\n";
// Differs in spacing and carries a comment, so a file that the plugin rewrote no longer matches
// it.
const std::string kHandWritten = "logging=1   # as I left it\n";

// Each entry point runs inside injector.during under its own name, which is how its calls are
// numbered and attributed, and how a planned failure lands in the right place.
void runSteps(Steps steps, const LoadedModule& plugin, faults::Injector& injector, Seen& seen) {
  std::uint32_t value = 0;
  switch (steps) {
    case Steps::Session:
      injector.during("FWinit", [&] { seen.init = plugin.FWinit(); });
      injector.during("FWopen", [&] { plugin.FWopen(nullptr); });
      for (int i = 0; i < writesInSession(); ++i) {
        injector.during("FWwrite32", [&] { plugin.FWwrite32(addressOf(i), valueOf(i)); });
        injector.during("FWread32", [&] { value = plugin.FWread32(addressOf(i)); });
        // Each read follows the write to the same address, so a store that keeps nothing shows up
        // as 0 here.
        seen.reads.push_back(value);
      }
      // The fixed register is read last, after all the writes.
      injector.during("FWread32", [&] { value = plugin.FWread32(kFixedReadAddress); });
      seen.reads.push_back(value);
      injector.during("FWclose", [&] { plugin.FWclose(); });
      injector.during("FWshutdown", [&] { plugin.FWshutdown(); });
      return;
    case Steps::Configure:
      injector.during("FWinit", [&] { seen.init = plugin.FWinit(); });
      injector.during("FWconfigure", [&] { plugin.FWconfigure(); });
      injector.during("FWshutdown", [&] { plugin.FWshutdown(); });
      return;
    case Steps::InitAlone:
      injector.during("FWinit", [&] { seen.init = plugin.FWinit(); });
      // A single write and read after FWinit show whether its store works.
      injector.during("FWwrite32", [&] { plugin.FWwrite32(kInitAloneAddress, kInitAloneValue); });
      injector.during("FWread32", [&] { value = plugin.FWread32(kInitAloneAddress); });
      seen.reads.push_back(value);
      injector.during("FWshutdown", [&] { plugin.FWshutdown(); });
      return;
    case Steps::About:
      injector.during("FWabout", [&] { plugin.FWabout(); });
      return;
  }
}

// ---- the scenarios ----

Arranged settingsFile(const std::string& content) {
  // The path is relative to the run's fresh working folder; an empty Arranged means the scenario
  // can run.
  writeFile("inis/Hushlink.ini", content);
  return {};
}

// A user's file as a user leaves it: written by hand, readable by its group
// only, and (as root) someone else's.
Arranged handWrittenFile() {
  settingsFile(kHandWritten);
  setOwnerAndPermissions("inis/Hushlink.ini");
  return {};
}

Arranged linkedFile() {
  fs::create_directory("real");
  writeFile("real/Hushlink.ini", kHandWritten);
  // Its Arranged is passed on, so that where no link can be made the run reports notHere rather
  // than failing; the target is relative to the inis folder.
  return makeSymbolicLink("inis/Hushlink.ini", "../real/Hushlink.ini");
}

Arranged hardLinkedFile() {
  settingsFile(kHandWritten);
  fs::create_directory("backup");
  // The file gets a second name, so a save that replaces it would split the two names apart.
  fs::create_hard_link("inis/Hushlink.ini", "backup/Hushlink.ini");
  return {};
}

// An access list and a user attribute on Linux, the hidden attribute on
// Windows: whichever the platform's files carry.
Arranged fileWithAttributes() {
  settingsFile(kHandWritten);
  Arranged attributes = addAccessListAndAttribute("inis/Hushlink.ini");
  // The first kind the platform supports is used; only when both fail are the two reasons joined.
  if (attributes.notHere.empty()) return attributes;
  Arranged hidden = setHiddenAttribute("inis/Hushlink.ini");
  if (hidden.notHere.empty()) return hidden;
  return Arranged::cannot(attributes.notHere + "; " + hidden.notHere);
}

// What a save writes: the normalized form of either settings file.
const std::string kSaved = lines({"logging = 1"});

// Scenarios with pairs also try the failures that the cleanup of a first failure makes.
const Scenario kScenarios[] = {
    {.name = "Session",
     .steps = Steps::Session,
     .arrange = [] { return settingsFile(kLoggingOn); },
     .before = kLoggingOn,
     .after = kLoggingOn},
    {.name = "ConfigurePlainFile",
     .steps = Steps::Configure,
     .arrange = handWrittenFile,
     .before = kHandWritten,
     .after = kSaved,
     .pairs = true},
    {.name = "ConfigureSymbolicLink",
     .steps = Steps::Configure,
     .arrange = linkedFile,
     .before = kHandWritten,
     .after = kSaved,
     .file = "real/Hushlink.ini",
     .link = "../real/Hushlink.ini",
     .pairs = true},
    {.name = "ConfigureHardLinkedFile",
     .steps = Steps::Configure,
     .arrange = hardLinkedFile,
     .before = kHandWritten,
     .after = kSaved,
     .secondName = "backup/Hushlink.ini",
     .pairs = true},
    {.name = "ConfigureFileWithAttributes",
     .steps = Steps::Configure,
     .arrange = fileWithAttributes,
     .before = kHandWritten,
     .after = kSaved,
     .pairs = true},
    {.name = "InitWithoutSettingsFile",
     .steps = Steps::InitAlone,
     .arrange = [] { return Arranged{}; },
     .before = "<missing>",
     .after = lines({"logging = 0"}),
     .logging = 0,
     .pairs = true},
    // Logging on, but nowhere to log to.
    {.name = "InitWithoutALogsFolder",
     .steps = Steps::InitAlone,
     .arrange =
         [] {
           // Logging stays on, but without the logs folder there is nowhere to write the log.
           fs::remove("logs");
           return settingsFile(kLoggingOn);
         },
     .before = kLoggingOn,
     .after = kLoggingOn,
     .logsFolder = false},
    {.name = "About",
     .steps = Steps::About,
     .arrange = [] { return settingsFile(kLoggingOn); },
     .before = kLoggingOn,
     .after = kLoggingOn},
    {.name = "AboutThroughADialogProgram",
     .steps = Steps::About,
     .arrange = [] { return settingsFile(kLoggingOn); },
     .before = kLoggingOn,
     .after = kLoggingOn,
     .desktop = true,
     .notOnWindows = "Windows shows its own message box, which the About row answers"},
};

// Later calls in the same process, none of them failed: a retried FWinit,
// its store, Configure's save.
void callLater(const LoadedModule& plugin, faults::Injector& injector,
               faults::MessageWatch& messages, Later& later) {
  // An empty plan fails nothing, and the restart makes later.shown hold only what these later
  // calls showed.
  injector.plan(Plan{});
  messages.restart();
  injector.during("FWinit", [&] { later.init = plugin.FWinit(); });
  injector.during("FWwrite32", [&] { plugin.FWwrite32(kLaterAddress, kLaterValue); });
  injector.during("FWread32", [&] { later.read = plugin.FWread32(kLaterAddress); });
  injector.during("FWconfigure", [&] { plugin.FWconfigure(); });
  injector.during("FWshutdown", [&] { plugin.FWshutdown(); });
  // The second FWshutdown must do no harm after the first.
  injector.during("FWshutdown", [&] { plugin.FWshutdown(); });
  later.shown = messages.shown();
  later.log = readFile("logs/Hushlink.log");
  // A missing log becomes empty, the same as in seen.log.
  if (later.log == "<missing>") later.log.clear();
}

}  // namespace

std::span<const Scenario> scenarios() { return kScenarios; }

const Scenario& scenarioNamed(std::string_view name) {
  for (const Scenario& s : kScenarios) {
    if (name == s.name) return s;
  }
  // An unknown name is a mistake in the test itself, not a fault of the plugin.
  throw std::logic_error("no scenario " + std::string(name));
}

Outcome runScenario(const Scenario& s, const Plan& plan, const Reference* reference) {
  Outcome outcome;
  Problems problems;
  // The working folder lasts for the whole run, and every path that arrange uses is relative to
  // it.
  const TempWorkingDirectory directory;
  const Arranged arranged = s.arrange();
  // An arrangement the platform cannot make ends the run before the module is loaded, so no calls
  // are recorded.
  if (!arranged.notHere.empty()) {
    outcome.notHere = arranged.notHere;
    return outcome;
  }
  // Both are taken before the module runs, so judge can tell whether the file was replaced or its
  // metadata changed.
  const std::string identity = fileIdentity(s.file);
  const std::string metadata = fileMetadata(s.file);
  Seen& seen = outcome.seen;
  faults::MessageWatch messages(s.desktop);
  const CapturedOutput console(1);
  // The count is taken before the module loads and compared after the block below ends.
  const std::size_t handles = faults::openHandles();
  {
    // The module lives only within this block, so it is unloaded before descriptors are counted
    // again.
    LoadedModule plugin;
    plugin.skipShutdownAtUnload();
    faults::Injector injector;
    injector.plan(plan);
    runSteps(s.steps, plugin, injector, seen);
    // Copied before callLater, so outcome.calls holds only the numbered calls of the steps, and
    // the numbers of later runs line up with them.
    outcome.calls = injector.calls();
    seen.shown = messages.shown();
    seen.stray = messages.stray();
    seen.log = readFile("logs/Hushlink.log");
    if (seen.log == "<missing>") seen.log.clear();
    seen.settings = readFile(s.file);
    // The first steps are judged before callLater runs, so what the later calls show or log cannot
    // change that verdict.
    judge(s, plan, reference, identity, metadata, outcome, problems);
    callLater(plugin, injector, messages, outcome.later);
  }
  problems.expect(faults::openHandles() == handles,
                  "after FWshutdown and unload " + std::to_string(faults::openHandles() - handles) +
                      " more descriptors are open than before");
  judgeLater(s, metadata, outcome.later, problems);
  outcome.problems = problems.text();
  return outcome;
}

// No call is failed, and there is no earlier run to compare with; its calls give the numbers that
// the fault runs target.
Reference referenceRun(const Scenario& s) {
  Reference reference;
  reference.outcome = runScenario(s, Plan{}, nullptr);
  return reference;
}

}  // namespace hushlink::testing::sweep
