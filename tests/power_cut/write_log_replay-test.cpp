// SPDX-License-Identifier: GPL-2.0-or-later
// write-log-replay on small write logs made here: which states it rebuilds,
// what each holds, which mark it is under, and how it reports a bad one.
// Each sector of the device is written whole with one letter; the judge
// records, for each state, its mark and the first byte of each sector.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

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

  void writeLog(const std::vector<Entry>& entries, std::uint64_t magic = 0x6a736677736872) {
    std::string header(512, '\0');
    put64(header, 0, magic);
    put64(header, 8, 1);
    put64(header, 16, entries.size());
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

  std::string output() const {
    std::ifstream in(dir_ / "replay.out");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
};

TEST_F(WriteLogReplay, EveryFlushPointHoldsAllWrittenBeforeIt) {
  writeLog({write(0, "ab"), flush(), write(0, "c"), discard(1, 1), flush(), write(2, "d")});
  ASSERT_EQ(replay("--prefixes 0 --subsets 0"), 0) << output();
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
  ASSERT_EQ(replay("--prefixes 2 --subsets 40 --seed 7"), 0) << output();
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
  ASSERT_EQ(replay("--prefixes 1 --subsets 0 --mark-sector 3"), 0) << output();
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
  ASSERT_EQ(replay("--prefixes 0 --subsets 0 --mark-sector 3 --judged-marks s"), 0) << output();
  const std::vector<Judged> states = judged();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].sectors, "a..s");
  EXPECT_NE(output().find("1 flush points, 1 states checked, 0 bad"), std::string::npos)
      << output();
}

TEST_F(WriteLogReplay, ABadStateIsCountedAndKeptAndFailsTheReplay) {
  writeLog({write(0, "a"), flush(), write(0, "z"), flush(), write(0, "b"), flush()});
  fs::create_directories(dir_ / "kept");
  EXPECT_EQ(
      replay("--prefixes 0 --subsets 0 --keep-bad " + (dir_ / "kept").string(), "BAD=z VERDICT=1"),
      1);
  EXPECT_NE(output().find("3 flush points, 3 states checked, 1 bad"), std::string::npos)
      << output();
  std::ifstream kept(dir_ / "kept" / "bad-state-1.img", std::ios::binary);
  EXPECT_EQ(kept.get(), 'z');
}

TEST_F(WriteLogReplay, AJudgeThatCannotJudgeStopsTheReplay) {
  writeLog({write(0, "a"), flush(), write(0, "b"), flush()});
  EXPECT_EQ(replay("--prefixes 0 --subsets 0", "BAD=a VERDICT=3"), 2);
  EXPECT_EQ(judged().size(), 1u);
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
