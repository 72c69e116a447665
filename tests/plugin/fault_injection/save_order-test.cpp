// SPDX-License-Identifier: GPL-2.0-or-later
// A save must leave, after a power cut at any moment, the old file or the new
// one, never neither and never a mix: the fresh file's data reaches the disk
// before it takes the file's name, and the new name is made to last; a
// rewrite in place, where one is chosen, reaches the disk before the save
// returns. These tests read the order of the calls a plain, unfaulted
// Configure makes, as the stand-ins saw them. They do not model the disk or
// prove what survives a power cut: they keep the order from drifting.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "host/report.h"
#include "tests/plugin/fault_injection/fault_scenarios.h"
#include "tests/support/test_support.h"

namespace hushlink::testing::sweep {
namespace {

using host::visible;

struct SaveCalls {
  const char* open;
  const char* sync;
  const char* move;  // the fresh file into place
  std::vector<std::string> writes;
};

const SaveCalls kSaveCalls =
    kOnWindows
        ? SaveCalls{"CreateFileW", "FlushFileBuffers", "MoveFileExW", {"WriteFile", "SetEndOfFile"}}
        : SaveCalls{"open", "fsync", "rename", {"write", "pwrite", "ftruncate"}};

// The FWconfigure calls of the scenario's unfaulted run.
std::vector<Call> configureCalls(const char* scenario) {
  const Reference reference = referenceRun(scenarioNamed(scenario));
  EXPECT_EQ(reference.outcome.problems, "");
  std::vector<Call> calls;
  for (const Call& call : reference.outcome.calls) {
    if (call.entryPoint == "FWconfigure") calls.push_back(call);
  }
  return calls;
}

// The first call at or after `from` that `matches`; calls.size() when none.
std::size_t findCall(const std::vector<Call>& calls, std::size_t from,
                     const std::function<bool(const Call&)>& matches) {
  while (from < calls.size() && !matches(calls[from])) ++from;
  return from;
}

bool writes(const Call& call, const std::string& object) {
  return call.object == object && call.role != Role::LogWrite &&
         std::count(kSaveCalls.writes.begin(), kSaveCalls.writes.end(), call.name) > 0;
}

std::string listedCalls(const std::vector<Call>& calls) {
  std::string text;
  for (const Call& call : calls) text += "  " + call.detail + "\n";
  return text;
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Replacing: the fresh file's data synced, then the move; on POSIX the
// folder synced after the rename, on Windows the move written through.
void expectTheReplacementsOrder() {
  const std::vector<Call> calls = configureCalls("ConfigurePlainFile");
  const std::size_t fresh = findCall(calls, 0, [](const Call& c) {
    return c.name == kSaveCalls.open && endsWith(c.text, ".new");
  });
  ASSERT_LT(fresh, calls.size()) << "no fresh file opened:\n" << listedCalls(calls);
  const std::string file = calls[fresh].gave;
  const std::size_t move =
      findCall(calls, fresh, [](const Call& c) { return c.name == kSaveCalls.move; });
  ASSERT_LT(move, calls.size()) << "the fresh file never moved into place:\n" << listedCalls(calls);
  std::size_t lastWrite = fresh;
  for (std::size_t i = fresh; i < move; ++i) {
    if (writes(calls[i], file)) lastWrite = i;
  }
  const std::size_t synced = findCall(calls, lastWrite, [&](const Call& c) {
    return c.name == kSaveCalls.sync && c.object == file;
  });
  EXPECT_LT(synced, move) << "the fresh file's data is not synced between its last write and "
                             "the move:\n"
                          << listedCalls(calls);
  for (std::size_t i = move; i < calls.size(); ++i) {
    EXPECT_FALSE(writes(calls[i], file)) << "written after the move: " << calls[i].detail;
  }
  if (kOnWindows) {
    constexpr unsigned long kWriteThrough = 0x8;  // MOVEFILE_WRITE_THROUGH
    EXPECT_NE(calls[move].flags & kWriteThrough, 0u)
        << "the move is not written through: " << calls[move].detail;
    return;
  }
  // The folder the file was renamed in, synced after the rename.
  const std::string& target = calls[move].text;
  const std::string folder = withoutTrailingSlashes(target.substr(0, target.find_last_of('/') + 1));
  const std::size_t folderSynced = findCall(calls, move, [&](const Call& c) {
    if (c.name != kSaveCalls.sync) return false;
    return findCall(calls, 0, [&](const Call& o) {
             return o.name == kSaveCalls.open && o.gave == c.object &&
                    withoutTrailingSlashes(o.text) == folder;
           }) < calls.size();
  });
  EXPECT_LT(folderSynced, calls.size())
      << "the folder " << visible(folder) << " is not synced after the rename:\n"
      << listedCalls(calls);
}

// Rewriting in place (a file with a second name): synced after its last
// write, before Configure returns, and no move.
void expectTheRewritesOrder() {
  const std::vector<Call> calls = configureCalls("ConfigureHardLinkedFile");
  std::size_t lastWrite = calls.size();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (!calls[i].object.empty() && writes(calls[i], calls[i].object)) lastWrite = i;
  }
  ASSERT_LT(lastWrite, calls.size()) << "nothing rewritten:\n" << listedCalls(calls);
  const std::string file = calls[lastWrite].object;
  EXPECT_LT(findCall(calls, lastWrite,
                     [&](const Call& c) { return c.name == kSaveCalls.sync && c.object == file; }),
            calls.size())
      << "the rewritten file is not synced before Configure returns:\n"
      << listedCalls(calls);
  EXPECT_EQ(findCall(calls, 0, [](const Call& c) { return c.name == kSaveCalls.move; }),
            calls.size())
      << "a file with a second name was replaced:\n"
      << listedCalls(calls);
}

#ifdef _WIN32
TEST(SaveOrder, FlushedBeforeAMoveWrittenThroughAndInPlaceFlushedBeforeReturning) {
#else
TEST(SaveOrder, SyncedBeforeTheRenameTheFolderAfterItAndInPlaceSyncedBeforeReturning) {
#endif
  ASSERT_EQ(faults::unavailable(), "");
  expectTheReplacementsOrder();
  expectTheRewritesOrder();
}

}  // namespace
}  // namespace hushlink::testing::sweep
