// SPDX-License-Identifier: GPL-2.0-or-later
// write-log-replay on small write logs made here: which states it rebuilds,
// what each holds, which mark it is under, and how it reports a bad one.
// Each sector of the device is written whole with one letter; the judge
// records, for each state, its mark and the first byte of each sector.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using hushlink::testing::readFile;

constexpr std::uint64_t kSectors = 4;  // the device's size; the last one holds marks
constexpr std::uint64_t kFlush = 1, kFua = 2, kDiscard = 4;

struct Entry {
  std::uint64_t sector;
  std::uint64_t flags;
  std::string data;  // one letter a sector; none for a flush or a discard
  std::uint64_t sectors = 0;
};

Entry write(std::uint64_t sector, const std::string& letters, std::uint64_t flags = 0) {
  return {sector, flags, letters, letters.size()};
}
Entry flush() { return {0, kFlush, ""}; }
Entry discard(std::uint64_t sector, std::uint64_t count) { return {sector, kDiscard, "", count}; }

void put64(std::string& bytes, std::size_t at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xff);
}

struct Judged {
  std::string mark;
  std::string sectors;  // the first byte of each, '.' for zero
};

class WriteLogReplay : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("write-log-replay-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "judge.sh")
        << "for s in 0 1 2 3; do dd if=\"$HUSHLINK_STATE_IMAGE\" bs=512 skip=$s count=1 "
           "2>/dev/null | head -c 1 | tr '\\0' .; done >\"$0.state\"\n"
           "printf '%s|%s\\n' \"$HUSHLINK_STATE_MARK\" \"$(cat \"$0.state\")\" >>\"$0.out\"\n"
           "case $(cat \"$0.state\") in *\"$BAD\"*) [ -n \"$BAD\" ] && exit $VERDICT;; esac\n"
           "exit 0\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The log of `entries`; its header counts `counted` of them (all, by
  // default).
  void writeLog(const std::vector<Entry>& entries, std::uint64_t magic = 0x6a736677736872,
                std::int64_t counted = -1) {
    std::string header(512, '\0');
    put64(header, 0, magic);
    put64(header, 8, 1);
    put64(header, 16, counted < 0 ? entries.size() : static_cast<std::uint64_t>(counted));
    put64(header, 24, 512);
    std::ofstream log(dir_ / "disk.log", std::ios::binary);
    log << header;
    for (const Entry& entry : entries) {
      std::string head(512, '\0');
      put64(head, 0, entry.sector);
      put64(head, 8, entry.sectors);
      put64(head, 16, entry.flags);
      log << head;
      for (const char letter : entry.data) log << std::string(512, letter);
    }
  }

  // Runs the replayer; its exit status.
  int replay(const std::string& options, const std::string& environment = "") {
    const std::string command =
        environment + " " + HUSHLINK_WRITE_LOG_REPLAY + " " + options + " " +
        (dir_ / "disk.log").string() + " " + std::to_string(kSectors * 512) + " " +
        (dir_ / "state.img").string() + " -- sh " + (dir_ / "judge.sh").string() + " >" +
        (dir_ / "replay.out").string() + " 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<Judged> judged() const {
    std::vector<Judged> states;
    std::ifstream in(dir_ / "judge.sh.out");
    for (std::string line; std::getline(in, line);) {
      const std::size_t bar = line.find('|');
      states.push_back({line.substr(0, bar), line.substr(bar + 1)});
    }
    return states;
  }

  // The disk as QEMU would have left it after `entries`, one letter a
  // sector, '.' for zeroes.
  void writeDisk(const std::string& sectors) {
    std::ofstream disk(dir_ / "disk.img", std::ios::binary);
    for (const char letter : sectors) disk << std::string(512, letter == '.' ? '\0' : letter);
  }

  std::string output() const { return readFile(dir_ / "replay.out"); }

  fs::path dir_;
};

TEST_F(WriteLogReplay, EveryFlushPointHoldsAllWrittenBeforeIt) {
  writeLog({write(0, "ab"), flush(), write(0, "c"), discard(1, 1), flush(), write(2, "d")});
  ASSERT_EQ(replay("--every-subset 0 --prefixes 0 --subsets 0 --in-flight 0"), 0) << output();
  const std::vector<Judged> states = judged();
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0].sectors, "ab..");
  EXPECT_EQ(states[1].sectors, "c...");
  EXPECT_EQ(states[2].sectors, "c.d.");  // the log's end, never flushed
  EXPECT_NE(output().find("2 flush points, 3 states checked, 0 bad"), std::string::npos)
      << output();
}

TEST_F(WriteLogReplay, BetweenFlushesPrefixesAndSubsetsKeepWhatTheFlushHeldAndEveryFuaWrite) {
  writeLog({write(0, "aaa"), flush(), write(0, "b"), write(1, "c", kFua), write(2, "d"), flush()});
  ASSERT_EQ(replay("--every-subset 0 --prefixes 2 --subsets 40 --seed 7 --in-flight 0"), 0)
      << output();
  const std::vector<Judged> states = judged();
  ASSERT_GT(states.size(), 4u);
  bool reordered = false;
  for (const Judged& state : states) {
    const std::string& s = state.sectors;
    EXPECT_TRUE(s[0] == 'a' || s[0] == 'b') << s;
    EXPECT_TRUE(s[1] == 'a' || s[1] == 'c') << s;
    EXPECT_TRUE(s[2] == 'a' || s[2] == 'd') << s;
    // Once a later write is on the disk, the FUA write before it is too.
    if (s[2] == 'd') {
      EXPECT_EQ(s[1], 'c') << s;
    }
    if (s[0] == 'a' && s[1] == 'c') reordered = true;
  }
  EXPECT_TRUE(reordered) << "no subset left out a write before a kept one";
  for (std::size_t i = 0; i < states.size(); ++i) {
    for (std::size_t j = i + 1; j < states.size(); ++j) {
      if (states[i].sectors == states[j].sectors && states[i].sectors != "aaa.") {
        ADD_FAILURE() << "judged twice: " << states[i].sectors;
      }
    }
  }
}

TEST_F(WriteLogReplay, EachStateIsUnderTheLastMarkIssuedBeforeItsMoment) {
  writeLog({write(3, "M"), write(0, "a"), flush(), write(3, "N"), write(0, "b"), flush()});
  ASSERT_EQ(replay("--every-subset 0 --prefixes 1 --subsets 0 --in-flight 0 --mark-sector 3"), 0)
      << output();
  const std::vector<Judged> states = judged();
  ASSERT_EQ(states.size(), 4u);  // each flush point, and the first write before it
  EXPECT_EQ(states[0].mark, std::string(512, 'M'));
  EXPECT_EQ(states[0].sectors, "...M");
  EXPECT_EQ(states[1].mark.substr(0, 1) + states[1].sectors, "Ma..M");
  EXPECT_EQ(states[2].mark.substr(0, 1) + states[2].sectors, "Na..N");
  EXPECT_EQ(states[3].mark.substr(0, 1) + states[3].sectors, "Nb..N");
}

TEST_F(WriteLogReplay, OnlyStatesUnderAJudgedMarkAreJudgedAndCounted) {
  writeLog({write(3, "e"), flush(), write(3, "s"), write(0, "a"), flush(), write(3, "e"), flush()});
  ASSERT_EQ(replay("--every-subset 0 --prefixes 0 --subsets 0 --in-flight 0 --mark-sector 3 "
                   "--judged-marks s"),
            0)
      << output();
  const std::vector<Judged> states = judged();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].sectors, "a..s");
  EXPECT_NE(output().find("1 flush points, 1 states checked, 0 bad"), std::string::npos)
      << output();
}

TEST_F(WriteLogReplay, ABadStateIsCountedAndKeptAndFailsTheReplay) {
  writeLog({write(0, "a"), flush(), write(0, "z"), flush(), write(0, "b"), flush()});
  fs::create_directories(dir_ / "kept");
  EXPECT_EQ(replay("--every-subset 0 --prefixes 0 --subsets 0 --in-flight 0 --keep-bad " +
                       (dir_ / "kept").string(),
                   "BAD=z VERDICT=1"),
            1);
  EXPECT_NE(output().find("3 flush points, 3 states checked, 1 bad"), std::string::npos)
      << output();
  std::ifstream kept(dir_ / "kept" / "bad-state-1.img", std::ios::binary);
  EXPECT_EQ(kept.get(), 'z');
}

TEST_F(WriteLogReplay, AJudgeThatCannotJudgeStopsTheReplay) {
  writeLog({write(0, "a"), flush(), write(0, "b"), flush()});
  EXPECT_EQ(replay("--every-subset 0 --prefixes 0 --subsets 0 --in-flight 0", "BAD=a VERDICT=3"),
            2);
  EXPECT_EQ(judged().size(), 1u);
}

// Between two flushes with few enough writes, the states are every subset of
// them (but the FUA writes before the last one held, and the empty and the
// full one, which are the flush points), each once.
TEST_F(WriteLogReplay, FewWritesBetweenFlushesGiveEverySubsetOnce) {
  struct Case {
    std::vector<Entry> between;
    std::set<std::string> states;  // besides the flush points "...." and the last
  };
  const std::vector<Case> cases = {
      {{write(0, "a"), write(1, "b"), write(2, "c")},
       {"a...", ".b..", "ab..", "..c.", "a.c.", ".bc."}},
      // The FUA write is on the disk once a later write is.
      {{write(0, "a", kFua), write(1, "b"), write(2, "c")}, {"a...", "ab..", "a.c."}},
      // A later write over an earlier one: holding both is holding the later.
      {{write(0, "a"), write(0, "b"), write(1, "c")}, {"a...", "b...", ".c..", "ac.."}},
  };
  for (const Case& c : cases) {
    std::vector<Entry> entries = c.between;
    entries.push_back(flush());
    writeLog(entries);
    fs::remove(dir_ / "judge.sh.out");
    ASSERT_EQ(replay("--in-flight 0"), 0) << output();
    std::multiset<std::string> seen;
    for (const Judged& state : judged()) seen.insert(state.sectors);
    std::multiset<std::string> want(c.states.begin(), c.states.end());
    want.insert(judged().back().sectors);  // the flush point
    EXPECT_EQ(seen, want) << output();
  }
}

// Above the bound, a sample: here the 2 prefixes alone.
TEST_F(WriteLogReplay, ManyWritesBetweenFlushesAreSampled) {
  writeLog({write(0, "a"), write(1, "b"), write(2, "c"), flush()});
  ASSERT_EQ(replay("--every-subset 2 --prefixes 2 --subsets 0 --in-flight 0"), 0) << output();
  std::vector<std::string> states;
  for (const Judged& state : judged()) states.push_back(state.sectors);
  EXPECT_EQ(states, (std::vector<std::string>{"a...", "ab..", "abc."}));
  EXPECT_NE(output().find("0 of every subset between two flushes, 2 sampled"), std::string::npos)
      << output();
}

// A write of the mark sector alone makes no state of its own: the file
// system never reads it.
TEST_F(WriteLogReplay, AMarksOwnWriteMakesNoStateOfItsOwn) {
  writeLog({write(3, "M"), write(0, "a"), flush()});
  ASSERT_EQ(replay("--in-flight 0 --mark-sector 3"), 0) << output();
  ASSERT_EQ(judged().size(), 1u) << output();  // the flush point: {a} alone is all of it
  writeLog({write(0, "a"), write(3, "M"), write(1, "b"), flush()});
  fs::remove(dir_ / "judge.sh.out");
  ASSERT_EQ(replay("--in-flight 0 --mark-sector 3"), 0) << output();
  std::set<std::string> states;
  for (const Judged& state : judged()) states.insert(state.sectors.substr(0, 2));
  EXPECT_EQ(states, (std::set<std::string>{"a.", ".b", "ab"})) << output();
  EXPECT_EQ(judged().size(), 3u) << output();
}

// A write logged just before a flush may have been in flight as it began:
// the flush point is also judged without it, under the flush's own mark, as
// late as the flush.
TEST_F(WriteLogReplay, AFlushPointIsAlsoJudgedWithoutTheWritesLoggedJustBeforeIt) {
  writeLog({write(3, "S"), write(0, "a"), flush(), write(1, "b"), write(3, "T"), flush()});
  ASSERT_EQ(replay("--every-subset 0 --prefixes 0 --subsets 0 --mark-sector 3 --judged-marks T"), 0)
      << output();
  std::set<std::string> states;
  for (const Judged& state : judged()) {
    EXPECT_EQ(state.mark, std::string(512, 'T'));
    states.insert(state.sectors.substr(0, 2));
  }
  // The flush point, and it without "b" (the mark's write aside); "a" alone
  // without both.
  EXPECT_EQ(states, (std::set<std::string>{"ab", "a."})) << output();
  EXPECT_NE(output().find("1 without writes in flight at a flush"), std::string::npos) << output();
}

// Each judged mark's flush points, states and bad ones, for a run's check
// that every stretch of its workload was judged; and --until-bad, which
// judges no more under a mark once one state under it is bad.
TEST_F(WriteLogReplay, MarkCountsAndUntilBad) {
  writeLog({write(3, "s"), write(0, "z"), flush(), write(1, "z"), flush(), write(3, "t"),
            write(2, "c"), flush()});
  const std::string counts = (dir_ / "counts").string();
  ASSERT_EQ(replay("--every-subset 0 --prefixes 0 --subsets 0 --in-flight 0 --mark-sector 3 "
                   "--mark-counts " +
                       counts,
                   "BAD=z VERDICT=1"),
            1)
      << output();
  EXPECT_EQ(readFile(counts), std::string("2 2 2 ") + std::string(512, 's') + "\n1 1 1 " +
                                  std::string(512, 't') + "\n");
  fs::remove(dir_ / "judge.sh.out");
  ASSERT_EQ(replay("--every-subset 0 --prefixes 0 --subsets 0 --in-flight 0 --mark-sector 3 "
                   "--until-bad --mark-counts " +
                       counts,
                   "BAD=z VERDICT=1"),
            1)
      << output();
  EXPECT_EQ(readFile(counts), std::string("1 1 1 ") + std::string(512, 's') + "\n1 1 1 " +
                                  std::string(512, 't') + "\n");
}

// The replayer checks itself: a header that counts other than the entries
// there are, a log cut inside an entry, a rebuilt disk that is not the real
// one, and a replay that judged nothing are all errors, never a pass.
TEST_F(WriteLogReplay, AReplayThatCannotBeTrustedIsAnError) {
  const std::vector<Entry> entries = {write(0, "a"), flush(), write(1, "b"), flush()};
  struct Case {
    const char* what;
    std::int64_t counted;
    std::string disk;
    std::string options;
    int status;
  };
  const std::vector<Case> cases = {
      {"as it is", -1, "ab..", "", 0},
      {"the header counts fewer", 2, "ab..", "", 2},
      {"the header counts more", 5, "ab..", "", 2},
      {"the disk holds other than the log", -1, "aB..", "", 2},
      {"the disk is shorter", -1, "ab.", "", 2},
      {"nothing judged", -1, "ab..", "--mark-sector 3 --judged-marks x", 2},
  };
  for (const Case& c : cases) {
    writeLog(entries, 0x6a736677736872, c.counted);
    writeDisk(c.disk);
    EXPECT_EQ(replay(c.options + " --disk " + (dir_ / "disk.img").string()), c.status)
        << c.what << "\n"
        << output();
  }
  writeLog(entries);
  fs::resize_file(dir_ / "disk.log", fs::file_size(dir_ / "disk.log") - 100);
  EXPECT_EQ(replay(""), 2) << "a log cut inside an entry\n" << output();
}

// Replays of one log in parts judge, between them, each state once.
TEST_F(WriteLogReplay, PartsJudgeEachStateOnceBetweenThem) {
  writeLog({write(0, "a"), write(1, "b"), write(2, "c"), flush(), write(0, "d"), flush()});
  ASSERT_EQ(replay(""), 0) << output();
  std::multiset<std::string> whole;
  for (const Judged& state : judged()) whole.insert(state.sectors);
  std::multiset<std::string> parts;
  for (const char* part : {"0/3", "1/3", "2/3"}) {
    fs::remove(dir_ / "judge.sh.out");
    ASSERT_EQ(replay(std::string("--part ") + part), 0) << output();
    for (const Judged& state : judged()) parts.insert(state.sectors);
  }
  EXPECT_EQ(parts, whole);
  EXPECT_EQ(replay("--part 3/3"), 2);
}

TEST_F(WriteLogReplay, ALogOfAnotherFormatIsRefused) {
  writeLog({write(0, "a"), flush()}, 0x1234);
  EXPECT_EQ(replay(""), 2);
  EXPECT_TRUE(judged().empty());
}

TEST_F(WriteLogReplay, AWriteBeyondTheDevicesEndIsRefused) {
  writeLog({write(kSectors - 1, "ab"), flush()});
  EXPECT_EQ(replay(""), 2);
  EXPECT_TRUE(judged().empty());
}

}  // namespace
