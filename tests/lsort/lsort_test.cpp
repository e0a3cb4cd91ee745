// LSORT: the command mtally gives it, every key type and direction, the
// stable order, refused commands and the memory budget's words.
#include "lsort.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lsort_test_support.h"
#include "test_support.h"

namespace {

using testing_support::programPath;
using testing_support::readFile;
using testing_support::RecordFields;
using testing_support::recordString;
using testing_support::RunOptions;
using testing_support::runProgram;
using testing_support::ScratchDir;
using testing_support::writeFile;

using namespace lsort_testing;

namespace fs = std::filesystem;

std::vector<std::uint32_t> orderOf(const SortJob& job, const std::string& records) {
  return sortedOrder(job, reinterpret_cast<const unsigned char*>(records.data()), records.size() / job.recordLength);
}

// ---- the command of mtally ----

TEST(LsortCommand, MtallysCommandReadsAsFiveAscendingKeys) {
  const SortJob job = parseSortArguments(kMtallyWords);
  EXPECT_EQ(job.inputName, "DL3.TMP");
  EXPECT_EQ(job.outputName, "DL3.TST");
  EXPECT_EQ(job.recordLength, 41u);
  ASSERT_EQ(job.keys.size(), 5u);
  const std::size_t positions[] = {30, 32, 34, 36, 14};
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(job.keys[k].position, positions[k]);
    EXPECT_EQ(job.keys[k].length, k < 4 ? 2u : 16u);
    EXPECT_EQ(job.keys[k].type, k < 4 ? KeyType::Integer : KeyType::Characters);
    EXPECT_FALSE(job.keys[k].descending);
  }
}

TEST(LsortCommand, OrdersByAddressThenArea) {
  // Input order is the reverse of the expected order; traffic numbers the
  // expected place.
  const std::vector<std::string> expected = {
      extractRecord(-1, 5, 5, 0, "AREA", 1),    // a negative zone first
      extractRecord(1, -300, 1, 0, "AREA", 2),  // then a negative net
      extractRecord(1, 100, -1, 0, "AREA", 3), extractRecord(1, 100, 1, 0, "AREA", 4),
      extractRecord(1, 100, 1, 0, "AREB", 5),  extractRecord(1, 100, 1, 7, "A", 6),  // a point after point 0
      extractRecord(1, 100, 256, 0, "A", 7),                                         // 256 after 1: not byte order
      extractRecord(1, 100, 32767, 0, "A", 8), extractRecord(2, -32768, 0, 0, "A", 9),
      extractRecord(300, 0, 0, 0, "A", 10),
  };
  std::string input;
  for (auto it = expected.rbegin(); it != expected.rend(); ++it) input += *it;
  const std::vector<std::uint32_t> order = orderOf(parseSortArguments(kMtallyWords), input);
  std::string sorted;
  for (std::uint32_t n : order) sorted += input.substr(std::size_t{n} * 41, 41);
  EXPECT_EQ(trafficOrder(sorted), (std::vector<std::int16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(LsortCommand, AreaBytesAfterAZeroByteCount) {
  // "AB", "AB\0C" and "AB\0D" differ only after a zero byte: a comparison
  // that stopped at the zero would keep them in input order.
  const std::string input = extractRecord(1, 1, 1, 0, std::string("AB\0D", 4), 3) +
                            extractRecord(1, 1, 1, 0, std::string("AB\0C", 4), 2) + extractRecord(1, 1, 1, 0, "AB", 1);
  const std::vector<std::uint32_t> order = orderOf(parseSortArguments(kMtallyWords), input);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 1, 0}));
}

TEST(LsortCommand, TiesKeepTheirInputOrder) {
  // The same address and area on many days, mixed with another address.
  std::string input;
  std::vector<std::int16_t> first, second;
  for (std::int16_t day = 1; day <= 40; ++day) {
    const bool other = day % 3 == 0;
    input += extractRecord(1, 100, other ? 1 : 2, 0, "FIDONEWS", day);
    (other ? first : second).push_back(day);
  }
  const SortJob job = parseSortArguments(kMtallyWords);
  std::string sorted;
  for (std::uint32_t n : orderOf(job, input)) sorted += input.substr(std::size_t{n} * 41, 41);
  std::vector<std::int16_t> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(trafficOrder(sorted), expected);
}

// ---- every key type and direction, against a reference sort ----

// sign shows up.
std::string randomRecords(std::size_t count, std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  const unsigned char values[] = {0x00, 0x01, 0x7F, 0x80, 0xFF};
  std::string records(count * length, '\0');
  for (char& c : records) c = static_cast<char>(values[random() % 5]);
  return records;
}

struct KeyCase {
  const char* name;
  std::size_t recordLength;
  std::vector<std::string> keyWords;  // groups of four, without the closing 0
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

class LsortKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(LsortKeys, MatchesTheReferenceOrder) {
  const KeyCase& c = GetParam();
  std::vector<std::string> words = {"-H", "H", "C", "C", "IN", "OUT", "F", std::to_string(c.recordLength)};
  words.insert(words.end(), c.keyWords.begin(), c.keyWords.end());
  words.push_back("0");
  const SortJob job = parseSortArguments(words);
  // A small input and one large enough for every way LSORT may choose.
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{300}, std::size_t{6000}}) {
    const std::string records = randomRecords(count, c.recordLength, static_cast<unsigned>(count));
    EXPECT_EQ(orderOf(job, records), referenceOrder(job, records)) << c.name << ", " << count << " records";
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryTypeAndDirection, LsortKeys,
    ::testing::Values(
        KeyCase{"I1A", 40, {"3", "1", "I", "A"}}, KeyCase{"I1D", 40, {"3", "1", "I", "D"}},
        KeyCase{"I2A", 40, {"2", "2", "I", "A"}}, KeyCase{"I2D", 40, {"2", "2", "I", "D"}},
        KeyCase{"I4A", 40, {"5", "4", "I", "A"}}, KeyCase{"I4D", 40, {"5", "4", "I", "D"}},
        KeyCase{"I8A", 40, {"1", "8", "I", "A"}}, KeyCase{"I8D", 40, {"1", "8", "I", "D"}},
        KeyCase{"C3A", 40, {"7", "3", "C", "A"}}, KeyCase{"C3D", 40, {"7", "3", "C", "D"}},
        KeyCase{"area and zone", 40, {"14", "16", "C", "A", "30", "2", "I", "D"}},
        KeyCase{"mixed", 40, {"9", "1", "I", "D", "1", "2", "C", "A", "20", "4", "I", "A", "30", "2", "C", "D"}},
        // Records too short for key entries of their own.
        KeyCase{"short records", 3, {"2", "2", "I", "D", "1", "1", "C", "A"}},
        KeyCase{"I8 in 9 bytes", 9, {"2", "8", "I", "A"}},
        // Keys longer than the record together, overlapping ones included.
        KeyCase{"long key list", 24, {"1", "24", "C", "D", "1", "8", "I", "A", "9", "16", "C", "A"}},
        KeyCase{"no keys", 5, {}}),
    [](const ::testing::TestParamInfo<KeyCase>& param) {
      std::string name = param.param.name;
      for (char& ch : name) {
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'))) ch = '_';
      }
      return name;
    });

// ---- refused commands ----

struct BadCommand {
  const char* why;
  std::vector<std::string> words;
};

const BadCommand kBadCommands[] = {
    {"nothing", {}},
    {"no -H H", {"C", "C", "IN", "OUT", "F", "41", "1", "1", "C", "A", "0"}},
    {"no drive letters", {"-H", "H", "IN", "OUT", "F", "41", "1", "1", "C", "A", "0"}},
    {"no F", {"-H", "H", "C", "C", "IN", "OUT", "V", "41", "1", "1", "C", "A", "0"}},
    {"record length 0", {"-H", "H", "C", "C", "IN", "OUT", "F", "0", "0"}},
    {"record length not a number", {"-H", "H", "C", "C", "IN", "OUT", "F", "4x", "0"}},
    {"no closing 0", {"-H", "H", "C", "C", "IN", "OUT", "F", "41", "1", "1", "C", "A"}},
    {"key cut short", {"-H", "H", "C", "C", "IN", "OUT", "F", "41", "1", "1", "C", "0"}},
    {"words after 0", {"-H", "H", "C", "C", "IN", "OUT", "F", "41", "1", "1", "C", "A", "0", "X"}},
    {"key beyond record", {"-H", "H", "C", "C", "IN", "OUT", "F", "41", "41", "2", "I", "A", "0"}},
    {"position 0 in a group",
     {"-H", "H", "C", "C", "IN", "OUT", "F", "41", "1", "1", "C", "A", "-1", "1", "C", "A", "0"}},
    {"length 0", {"-H", "H", "C", "C", "IN", "OUT", "F", "41", "1", "0", "C", "A", "0"}},
    {"integer of 3 bytes", {"-H", "H", "C", "C", "IN", "OUT", "F", "41", "1", "3", "I", "A", "0"}},
    {"unknown type", {"-H", "H", "C", "C", "IN", "OUT", "F", "41", "1", "2", "X", "A", "0"}},
    {"unknown direction", {"-H", "H", "C", "C", "IN", "OUT", "F", "41", "1", "2", "I", "U", "0"}},
};

TEST(LsortRefuses, BadArgumentListsWithAMessage) {
  for (const BadCommand& bad : kBadCommands) {
    try {
      parseSortArguments(bad.words);
      ADD_FAILURE() << bad.why << ": accepted";
    } catch (const SortRefusal& refusal) {
      EXPECT_FALSE(refusal.message.empty()) << bad.why;
      EXPECT_EQ(refusal.message.find('\n'), std::string::npos) << bad.why;
    }
  }
}

TEST(LsortRefuses, ABadCommandShowsOneLineAndTheUsageAndTouchesNothing) {
  ScratchDir dir;
  writeFile(dir / "IN", std::string(41, 'x'));
  RunOptions options;
  options.arguments = {"-H", "H", "C", "C", "IN", "OUT", "F", "41", "1", "3", "I", "A", "0"};
  const auto result = runProgram(programPath("LSORT"), dir.path(), options);
  EXPECT_NE(result.exitStatus, 0);
  EXPECT_EQ(result.errors, "LSORT: key 1: an integer key has 1, 2, 4 or 8 bytes, not 3\n" + usageText() + "\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// ---- the memory budget: runs, merges and their work files ----

TEST(LsortBudget, ReadsBytesAndSuffixes) {
  EXPECT_EQ(parseMemoryBudget("4096"), 4096u);
  EXPECT_EQ(parseMemoryBudget("8K"), 8192u);
  EXPECT_EQ(parseMemoryBudget("64M"), std::size_t{64} << 20);
  EXPECT_EQ(parseMemoryBudget("1g"), std::size_t{1} << 30);
  for (const char* bad : {"", "0", "K", "12X", "-5", "1.5M", "99999999999999999999"}) {
    EXPECT_THROW(parseMemoryBudget(bad), SortRefusal) << bad;
  }
}

}  // namespace
