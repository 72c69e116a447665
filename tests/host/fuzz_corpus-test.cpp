// SPDX-License-Identifier: GPL-2.0-or-later
// The seeds of the log and trace readers' fuzz targets, each read as its
// target reads it: every build, the Windows ones too, holds the readers to
// what the targets demand on the corpus kept in the tree, findings
// included.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/log_reader_check.h"
#include "tests/support/test_support.h"

namespace hushlink::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = HUSHLINK_CORPUS_DIRECTORY;

std::vector<std::string> seeds(const char* target) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kCorpus / target)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string testName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
  return name;
}

class LogReaderSeed : public ::testing::TestWithParam<std::string> {};

TEST_P(LogReaderSeed, ReadsAsThePlainReaderDoes) {
  EXPECT_EQ(fuzz::checkLogReader(readFile(kCorpus / "log_reader" / GetParam())), "");
}

INSTANTIATE_TEST_SUITE_P(Corpus, LogReaderSeed, ::testing::ValuesIn(seeds("log_reader")), testName);

class TraceReaderSeed : public ::testing::TestWithParam<std::string> {};

TEST_P(TraceReaderSeed, ReadsBackOrNamesTheLine) {
  EXPECT_EQ(fuzz::checkTraceReader(readFile(kCorpus / "trace" / GetParam())), "");
}

INSTANTIATE_TEST_SUITE_P(Corpus, TraceReaderSeed, ::testing::ValuesIn(seeds("trace")), testName);

}  // namespace
}  // namespace hushlink::testing
