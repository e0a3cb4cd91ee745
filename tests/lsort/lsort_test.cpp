// LSORT: the command mtally gives it, every key type and direction, the
// stable order, refused commands and inputs, and an output that is complete
// or absent.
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
#include <thread>
#include <filesystem>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "pty_support.h"
#include "test_support.h"

namespace {

using testing_support::programPath;
using testing_support::readFile;
using testing_support::recordString;
using testing_support::RecordFields;
using testing_support::RunOptions;
using testing_support::runProgram;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace fs = std::filesystem;

// The command mtally runs, split into words as the interpreter splits it.
const std::vector<std::string> kMtallyWords = {"-H", "H", "C", "C", "DL3.TMP", "DL3.TST", "F", "41",
                                               "30", "2",  "I", "A", "32",      "2",       "I", "A",
                                               "34", "2",  "I", "A", "36",      "2",       "I", "A",
                                               "14", "16", "C", "A", "0"};

// An extract record: the area's value followed by zero bytes, as mtally
// writes DL3.TMP. `traffic_count` tells records apart in the tests.
std::string extractRecord(std::int16_t zone, std::int16_t net, std::int16_t node, std::int16_t point,
                          const std::string& area, std::int16_t traffic) {
  RecordFields f;
  f.zone = zone;
  f.net = net;
  f.node = node;
  f.point = point;
  f.area = area;
  f.traffic_count = traffic;
  return recordString(f);
}

std::vector<std::int16_t> trafficOrder(const std::string& file) {
  std::vector<std::int16_t> order;
  for (std::size_t at = 0; at + kLogRecordSize <= file.size(); at += kLogRecordSize) {
    order.push_back(recordInt16(reinterpret_cast<const unsigned char*>(file.data() + at), kOffsetTrafficCount));
  }
  return order;
}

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
      extractRecord(-1, 5, 5, 0, "AREA", 1),        // a negative zone first
      extractRecord(1, -300, 1, 0, "AREA", 2),      // then a negative net
      extractRecord(1, 100, -1, 0, "AREA", 3),
      extractRecord(1, 100, 1, 0, "AREA", 4),
      extractRecord(1, 100, 1, 0, "AREB", 5),
      extractRecord(1, 100, 1, 7, "A", 6),          // a point after point 0
      extractRecord(1, 100, 256, 0, "A", 7),        // 256 after 1: not byte order
      extractRecord(1, 100, 32767, 0, "A", 8),
      extractRecord(2, -32768, 0, 0, "A", 9),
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
                            extractRecord(1, 1, 1, 0, std::string("AB\0C", 4), 2) +
                            extractRecord(1, 1, 1, 0, "AB", 1);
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

// The reference: fields decoded one by one and compared as numbers or
// unsigned bytes, std::stable_sort for the order of equal keys.
std::int64_t referenceInteger(const unsigned char* field, std::size_t length) {
  switch (length) {
    case 1: { std::int8_t v; std::memcpy(&v, field, 1); return v; }
    case 2: { std::int16_t v; std::memcpy(&v, field, 2); return v; }
    case 4: { std::int32_t v; std::memcpy(&v, field, 4); return v; }
    default: { std::int64_t v; std::memcpy(&v, field, 8); return v; }
  }
}

std::vector<std::uint32_t> referenceOrder(const SortJob& job, const std::string& records) {
  const std::size_t count = records.size() / job.recordLength;
  std::vector<std::uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  const auto* base = reinterpret_cast<const unsigned char*>(records.data());
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
    for (const SortKey& key : job.keys) {
      const unsigned char* a = base + x * job.recordLength + key.position - 1;
      const unsigned char* b = base + y * job.recordLength + key.position - 1;
      int c = 0;
      if (key.type == KeyType::Integer) {
        const std::int64_t u = referenceInteger(a, key.length), v = referenceInteger(b, key.length);
        c = u < v ? -1 : (u > v ? 1 : 0);
      } else {
        for (std::size_t i = 0; i < key.length && c == 0; ++i) c = a[i] < b[i] ? -1 : (a[i] > b[i] ? 1 : 0);
      }
      if (key.descending) c = -c;
      if (c != 0) return c < 0;
    }
    return false;
  });
  return order;
}

// Records whose bytes take few values, so that keys tie often and every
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
    {"position 0 in a group", {"-H", "H", "C", "C", "IN", "OUT", "F", "41", "1", "1", "C", "A", "-1", "1", "C", "A", "0"}},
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

// ---- the files ----

class LsortFiles : public ::testing::Test {
 protected:
  testing_support::RunResult sort(const std::vector<std::string>& words = kMtallyWords,
                                  const std::string& shellPrefix = "") {
    RunOptions options;
    if (shellPrefix.empty()) {
      options.arguments = words;
      return runProgram(programPath("LSORT"), dir_.path(), options);
    }
    // The limit is set by a shell that then becomes LSORT.
    std::string command = shellPrefix + " exec '" + programPath("LSORT").string() + "'";
    for (const std::string& w : words) command += " " + w;
    options.arguments = {"-c", command};
    return runProgram("/bin/sh", dir_.path(), options);
  }
  // LSORT with mtally's command on `input` as DL3.TMP, beside a DL3.TST
  // that holds "kept", under a memory budget and a file size limit.
  testing_support::RunResult sortUnderLimit(const std::string& input, const char* budget, std::size_t limit) {
    writeFile(dir_ / "DL3.TMP", input);
    writeFile(dir_ / "DL3.TST", "kept");
    RunOptions options;
    options.arguments = kMtallyWords;
    options.environment["LSORT_MEMORY"] = budget;
    options.environment["LSORT_MEMORY_FLOOR"] = "0";  // budgets of a few KiB
    options.fileSizeLimit = limit;
    return runProgram(programPath("LSORT"), dir_.path(), options);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_.path())) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }
  ScratchDir dir_;
};

TEST_F(LsortFiles, SortsIntoTheOutputAndLeavesTheInputAsItWas) {
  const std::string input = extractRecord(2, 1, 1, 0, "B", 1) + extractRecord(1, 1, 1, 0, "A", 2) +
                            extractRecord(1, 1, 1, 0, "A", 3);
  writeFile(dir_ / "DL3.TMP", input);
  writeFile(dir_ / "DL3.TST", "an older sorted extract");
  const auto result = sort();
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(readFile(dir_ / "DL3.TMP"), input);
  EXPECT_EQ(trafficOrder(readFile(dir_ / "DL3.TST")), (std::vector<std::int16_t>{2, 3, 1}));
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TMP", "DL3.TST"}));
}

TEST_F(LsortFiles, AnEmptyInputGivesAnEmptyOutput) {
  writeFile(dir_ / "DL3.TMP", "");
  EXPECT_EQ(sort().exitStatus, 0);
  ASSERT_TRUE(fs::exists(dir_ / "DL3.TST"));
  EXPECT_EQ(fs::file_size(dir_ / "DL3.TST"), 0u);
}

TEST_F(LsortFiles, AnInputOfNoWholeNumberOfRecordsIsRefused) {
  writeFile(dir_ / "DL3.TMP", extractRecord(1, 1, 1, 0, "A", 1) + "abc");
  writeFile(dir_ / "DL3.TST", "kept");
  const auto result = sort();
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.errors,
            "LSORT: DL3.TMP: 44 bytes are no whole number of 41-byte records (3 bytes over)\n" + usageText() + "\n");
  EXPECT_EQ(readFile(dir_ / "DL3.TST"), "kept");
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TMP", "DL3.TST"}));
}

TEST_F(LsortFiles, AMissingInputIsAnErrorAndNoOutputAppears) {
  const auto result = sort();
  EXPECT_EQ(result.exitStatus, 53);
  // A runtime error is the error alone: the command was right.
  EXPECT_EQ(result.errors, "LSORT: Error 53 opening DL3.TMP: file not found\n");
  EXPECT_TRUE(names().empty());
}

TEST_F(LsortFiles, TheInputIsNeverItsOwnOutput) {
  const std::string input = extractRecord(2, 1, 1, 0, "B", 1) + extractRecord(1, 1, 1, 0, "A", 2);
  writeFile(dir_ / "DL3.TMP", input);
  std::vector<std::string> words = kMtallyWords;
  words[5] = "./DL3.TMP";
  const auto result = sort(words);
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_NE(result.errors.find("is the input"), std::string::npos) << result.errors;
  EXPECT_EQ(readFile(dir_ / "DL3.TMP"), input);
}

TEST_F(LsortFiles, AnOutputThatCannotBePutInPlaceLeavesNoFile) {
  writeFile(dir_ / "DL3.TMP", extractRecord(1, 1, 1, 0, "A", 1));
  fs::create_directory(dir_ / "DL3.TST");
  writeFile(dir_ / "DL3.TST" / "inside", "x");
  const auto result = sort();
  EXPECT_NE(result.exitStatus, 0);
  EXPECT_NE(result.errors.find("LSORT: Error"), std::string::npos) << result.errors;
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TMP", "DL3.TST"}));
  EXPECT_TRUE(fs::is_directory(dir_ / "DL3.TST"));
}

TEST_F(LsortFiles, AnOutputInAMissingDirectoryIsAnError) {
  writeFile(dir_ / "DL3.TMP", extractRecord(1, 1, 1, 0, "A", 1));
  std::vector<std::string> words = kMtallyWords;
  words[5] = "nowhere/DL3.TST";
  const auto result = sort(words);
  EXPECT_EQ(result.exitStatus, 53);
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TMP"}));
}

TEST_F(LsortFiles, AFullDiskLeavesNoPartialOutput) {
  // 3000 records (123000 bytes) against a file size limit of 64 KB: the
  // writing fails part way.
  std::string input;
  for (int n = 0; n < 3000; ++n) input += extractRecord(1, 1, static_cast<std::int16_t>(3000 - n), 0, "A", 1);
  writeFile(dir_ / "DL3.TMP", input);
  writeFile(dir_ / "DL3.TST", "kept");
  const auto result = sort(kMtallyWords, "ulimit -f 128;");
  EXPECT_EQ(result.exitStatus, 61) << result.errors;
  EXPECT_EQ(result.errors.rfind("LSORT: Error 61 writing DL3.TST: disk full\n", 0), 0u) << result.errors;
  EXPECT_EQ(readFile(dir_ / "DL3.TST"), "kept");
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TMP", "DL3.TST"}));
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

// Records of random keys from `values` distinct byte values per byte: few
// values give many equal keys, across runs too.
std::string recordsWithFewValues(std::size_t count, std::size_t length, int values, unsigned seed) {
  std::mt19937 random(seed);
  std::string records(count * length, '\0');
  for (char& c : records) c = static_cast<char>(random() % static_cast<unsigned>(values) * 37);
  return records;
}

struct BudgetCase {
  const char* name;
  std::size_t recordLength;
  std::vector<std::string> keyWords;
  std::size_t records;
  const char* budget;  // LSORT_MEMORY
  int values;          // distinct values per byte
  bool descendingInput = false;
  bool fromPipe = false;  // the input read from standard input
  std::size_t newKeysFrom = 0;  // from this record on (if not 0), bytes of 256 values: keys all new
  // If not 0, every record takes the key bytes of one of the first
  // `keyVariety` records: few keys, the other bytes as random as `values`
  // makes them.
  std::size_t keyVariety = 0;
};

void PrintTo(const BudgetCase& c, std::ostream* out) { *out << c.name; }

class LsortRuns : public ::testing::TestWithParam<BudgetCase> {};

// The program itself, against a plain stable sort: in memory, in two runs,
// in many runs merged in several passes, from a pipe.
TEST_P(LsortRuns, OutputIsTheStableSortOfTheInput) {
  const BudgetCase& c = GetParam();
  std::vector<std::string> words = {"-H", "H", "C", "C", c.fromPipe ? "/dev/stdin" : "IN", "OUT",
                                    "F",  std::to_string(c.recordLength)};
  words.insert(words.end(), c.keyWords.begin(), c.keyWords.end());
  words.push_back("0");
  const SortJob job = parseSortArguments(words);
  std::string input = recordsWithFewValues(c.records, c.recordLength, c.values, 7);
  if (c.newKeysFrom != 0) {
    const std::string later = recordsWithFewValues(c.records - c.newKeysFrom, c.recordLength, 256, 11);
    input.replace(c.newKeysFrom * c.recordLength, later.size(), later);
  }
  if (c.keyVariety != 0) {
    std::mt19937 random(13);
    for (std::size_t n = c.keyVariety; n < c.records; ++n) {
      const std::size_t from = random() % c.keyVariety;
      for (std::size_t k = 0; k + 3 < c.keyWords.size(); k += 4) {
        const std::size_t position = std::stoul(c.keyWords[k]) - 1, length = std::stoul(c.keyWords[k + 1]);
        input.replace(n * c.recordLength + position, length, input, from * c.recordLength + position, length);
      }
    }
  }
  if (c.descendingInput) {
    // Sorted the other way round first: the worst order for every key.
    std::string reversed;
    const std::vector<std::uint32_t> order = referenceOrder(job, input);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      reversed += input.substr(std::size_t{*it} * c.recordLength, c.recordLength);
    }
    input = reversed;
  }
  std::string expected;
  for (std::uint32_t n : referenceOrder(job, input)) expected += input.substr(std::size_t{n} * c.recordLength, c.recordLength);

  ScratchDir dir;
  RunOptions options;
  options.arguments = words;
  options.environment["LSORT_MEMORY"] = c.budget;
  options.environment["LSORT_MEMORY_FLOOR"] = "0";  // budgets of a few KiB
  if (c.fromPipe) options.input = input;
  else writeFile(dir / "IN", input);
  const auto result = runProgram(programPath("LSORT"), dir.path(), options);
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_TRUE(readFile(dir / "OUT") == expected) << c.name;
  // No work file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), c.fromPipe ? 1 : 2);
}

const std::vector<std::string> kMtallyKeys = {"30", "2", "I", "A", "32", "2", "I", "A", "34", "2", "I", "A",
                                              "36", "2", "I", "A", "14", "16", "C", "A"};

INSTANTIATE_TEST_SUITE_P(
    AroundTheBudget, LsortRuns,
    ::testing::Values(
        // 2000 records of 41 bytes and 49 bytes of budget each: 98000 bytes.
        BudgetCase{"one run", 41, kMtallyKeys, 2000, "200K", 3},
        BudgetCase{"two runs", 41, kMtallyKeys, 2000, "60K", 3},
        BudgetCase{"many runs in several merges", 41, kMtallyKeys, 2000, "4K", 3},
        BudgetCase{"equal keys across runs", 41, {"30", "2", "I", "A"}, 3000, "16K", 2},
        BudgetCase{"descending keys, input in ascending order", 41, {"30", "2", "I", "D", "14", "16", "C", "D"}, 3000,
                   "8K", 4, true},
        BudgetCase{"all keys different", 41, kMtallyKeys, 3000, "16K", 256},
        BudgetCase{"short records", 3, {"2", "2", "I", "D", "1", "1", "C", "A"}, 5000, "2K", 5},
        BudgetCase{"integer of 8 bytes ending the record", 9, {"2", "8", "I", "A"}, 3000, "3K", 3},
        BudgetCase{"keys far apart", 100, {"1", "2", "I", "A", "90", "10", "C", "D", "40", "4", "I", "D"}, 1500,
                   "20K", 3},
        BudgetCase{"long key list", 48, {"1", "40", "C", "A", "41", "8", "I", "D"}, 1500, "10K", 2},
        BudgetCase{"records longer than a KiB", 1500, {"700", "4", "I", "A", "3", "2", "C", "D"}, 200, "20K", 3},
        BudgetCase{"no keys", 5, {}, 1000, "1K", 3},
        BudgetCase{"from a pipe, many runs", 41, kMtallyKeys, 2000, "4K", 3, false, true},
        BudgetCase{"from a pipe, in memory", 41, kMtallyKeys, 2000, "1M", 3, false, true},
        // Inputs large enough to be sorted by several threads side by side:
        // keys met first in any thread's part, runs ended by the budget in
        // the middle of a part, more keys than are counted side by side.
        BudgetCase{"side by side, in memory", 41, {"30", "2", "I", "A", "32", "2", "I", "A"}, 60000, "64M", 3},
        BudgetCase{"side by side, many keys met late", 41, {"30", "2", "I", "A", "32", "2", "I", "A", "14", "2", "C", "D"},
                   60000, "64M", 5},
        BudgetCase{"side by side, runs", 41, {"30", "2", "I", "A", "32", "2", "I", "A"}, 60000, "512K", 3},
        BudgetCase{"side by side, descending keys in runs", 41, {"30", "2", "I", "D", "14", "2", "C", "D"}, 40000,
                   "256K", 4, true},
        BudgetCase{"side by side, all keys different", 41, kMtallyKeys, 100000, "8M", 256},
        // The first chunk's few keys leave the budget room; the next
        // chunks' keys, all new, spend it in the middle of a thread's part.
        BudgetCase{"side by side, new keys end runs", 41, {"30", "2", "I", "A", "32", "2", "I", "A"}, 100000, "8M",
                   3, false, false, 30000},
        BudgetCase{"side by side, more keys than counted side by side", 41, kMtallyKeys, 80000, "64M", 256},
        BudgetCase{"side by side, short records", 9, {"2", "8", "I", "A"}, 70000, "300K", 3},
        // Few keys against many records: runs kept compactly, each stretch
        // of one key as its first record and the other records' own bytes.
        BudgetCase{"few keys, compact runs", 41, kMtallyKeys, 20000, "64K", 256, false, false, 0, 40},
        BudgetCase{"few keys, compact and whole runs in several merges", 41, kMtallyKeys, 4000, "4K", 256, false,
                   false, 0, 3},
        BudgetCase{"few keys, stretches longer than a merge window", 41, kMtallyKeys, 6000, "32K", 256, false,
                   false, 0, 2},
        BudgetCase{"few keys, descending, compact runs", 41, {"30", "2", "I", "D", "14", "16", "C", "D"}, 6000,
                   "32K", 256, true, false, 0, 7},
        BudgetCase{"few keys from a pipe, compact runs", 41, kMtallyKeys, 6000, "16K", 256, false, true, 0, 9},
        BudgetCase{"few keys side by side, compact runs", 41, kMtallyKeys, 100000, "1M", 256, false, false, 0, 200},
        BudgetCase{"few keys far apart in long records", 1500, {"700", "4", "I", "A", "3", "2", "C", "D"}, 300,
                   "64K", 256, false, false, 0, 3},
        BudgetCase{"few keys covering the whole record", 6, {"1", "2", "I", "A", "3", "4", "C", "D"}, 3000, "4K",
                   256, false, false, 0, 5}),
    [](const ::testing::TestParamInfo<BudgetCase>& param) {
      std::string name = param.param.name;
      for (char& ch : name) {
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'))) ch = '_';
      }
      return name;
    });

std::string descendingExtract(int count) {
  std::string input;
  for (int n = 0; n < count; ++n) {
    input += extractRecord(1, static_cast<std::int16_t>(n % 7), static_cast<std::int16_t>(count - n), 0, "AREA", 1);
  }
  return input;
}

TEST_F(LsortFiles, AFullDiskInAMergeBetweenRunsLeavesNoFileBehind) {
  // A budget of 4 KiB makes runs of about 3 KB that are merged three at a
  // time while the input is read; the merged runs outgrow a file size limit
  // of 16 KB long before the output would.
  const auto result = sortUnderLimit(descendingExtract(3000), "4K", 16 * 1024);
  EXPECT_EQ(result.exitStatus, 61) << result.errors;
  EXPECT_EQ(result.errors.rfind("LSORT: Error 61 writing a work file beside DL3.TST: disk full\n", 0), 0u)
      << result.errors;
  EXPECT_EQ(readFile(dir_ / "DL3.TST"), "kept");
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TMP", "DL3.TST"}));
}

// Inputs large enough for several threads: the writes fail while other
// threads are still copying records into sorted order.
TEST_F(LsortFiles, AFullDiskWhileThreadsCopyLeavesNoPartialOutput) {
  const std::string input = descendingExtract(60000);
  // In memory, the output fails; in runs of about 850 KB, the first run
  // under a limit of 512 KB, the merge into the output under 1.5 MB.
  const struct {
    const char* budget;
    std::size_t limit;
  } cases[] = {{"64M", 512 * 1024}, {"1M", 512 * 1024}, {"1M", 1536 * 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.budget) + " " + std::to_string(c.limit));
    const auto result = sortUnderLimit(input, c.budget, c.limit);
    EXPECT_EQ(result.exitStatus, 61) << result.errors;
    EXPECT_NE(result.errors.find("disk full"), std::string::npos) << result.errors;
    EXPECT_EQ(readFile(dir_ / "DL3.TST"), "kept");
    EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TMP", "DL3.TST"}));
  }
}

TEST_F(LsortFiles, AFullDiskWhileWritingACompactRunLeavesNoFileBehind) {
  // Six keys against 20000 records: runs of 16384 records (8 bytes each
  // of the budget) kept compactly, the first some 280 KB, past a file size
  // limit of 32 KB.
  std::string input;
  for (int n = 0; n < 20000; ++n) {
    input += extractRecord(2, static_cast<std::int16_t>(250 + n % 3), 1, 0, n % 2 == 0 ? "ECHO" : "NET",
                           static_cast<std::int16_t>(n));
  }
  const auto result = sortUnderLimit(input, "128K", 32 * 1024);
  EXPECT_EQ(result.exitStatus, 61) << result.errors;
  EXPECT_EQ(result.errors.rfind("LSORT: Error 61 writing a work file beside DL3.TST: disk full\n", 0), 0u)
      << result.errors;
  EXPECT_EQ(readFile(dir_ / "DL3.TST"), "kept");
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TMP", "DL3.TST"}));
}

TEST_F(LsortFiles, AFullDiskInTheFinalMergeLeavesNoPartialOutput) {
  // Three runs of about 53 KB fit under the 100 KB limit; the 123 KB
  // output does not.
  const auto result = sortUnderLimit(descendingExtract(3000), "64K", 100 * 1024);
  EXPECT_EQ(result.exitStatus, 61) << result.errors;
  EXPECT_EQ(result.errors.rfind("LSORT: Error 61 writing DL3.TST: disk full\n", 0), 0u) << result.errors;
  EXPECT_EQ(readFile(dir_ / "DL3.TST"), "kept");
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TMP", "DL3.TST"}));
}

TEST_F(LsortFiles, ABrokenRecordAtTheEndOfAPipeAfterSeveralMergesLeavesNothing) {
  // From a pipe the length is known only at its end, after runs were
  // written and merged.
  RunOptions options;
  options.arguments = kMtallyWords;
  options.arguments[4] = "/dev/stdin";
  options.environment["LSORT_MEMORY"] = "4K";
  options.environment["LSORT_MEMORY_FLOOR"] = "0";
  options.input = descendingExtract(2000) + "xyz";
  writeFile(dir_ / "DL3.TST", "kept");
  const auto result = runProgram(programPath("LSORT"), dir_.path(), options);
  EXPECT_EQ(result.exitStatus, 2) << result.errors;
  EXPECT_EQ(result.errors,
            "LSORT: /dev/stdin: 82003 bytes are no whole number of 41-byte records (3 bytes over)\n" + usageText() +
                "\n");
  EXPECT_EQ(readFile(dir_ / "DL3.TST"), "kept");
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TST"}));
}

// LSORT reading a FIFO that a test writes: the work file of the output
// exists while it waits for more.
pid_t startLsortOnFifo(const fs::path& dir, const std::vector<std::string>& words) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::setenv("LSORT_MEMORY", "4K", 1);
    ::setenv("LSORT_MEMORY_FLOOR", "0", 1);
    std::vector<std::string> argv = {programPath("LSORT").string()};
    argv.insert(argv.end(), words.begin(), words.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// A work file of LSORT's in `dir`: one of its work names, or an unnamed
// file in the directory that LSORT holds open.
bool hasWorkFile(const fs::path& dir, pid_t pid) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind("DL3.TST.lsort-", 0) == 0) return true;
  }
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (target.rfind((dir / "#").string(), 0) == 0) return true;
  }
  return false;
}

TEST_F(LsortFiles, SigtermOrSigintInTheMiddleRemovesTheWorkFiles) {
  for (const int signalNumber : {SIGTERM, SIGINT}) {
    ASSERT_EQ(::mkfifo((dir_ / "DL3.TMP").c_str(), 0600), 0);
    writeFile(dir_ / "DL3.TST", "kept");
    const pid_t pid = startLsortOnFifo(dir_.path(), kMtallyWords);
    const int fifo = ::open((dir_ / "DL3.TMP").c_str(), O_WRONLY);
    ASSERT_GE(fifo, 0);
    // Several runs' worth, merged already, and LSORT waiting for more.
    const std::string part = descendingExtract(1000);
    ASSERT_EQ(::write(fifo, part.data(), part.size()), static_cast<ssize_t>(part.size()));
    for (int wait = 0; wait < 500 && !hasWorkFile(dir_.path(), pid); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(hasWorkFile(dir_.path(), pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(pid, signalNumber);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fifo);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
    EXPECT_EQ(readFile(dir_ / "DL3.TST"), "kept");
    EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TMP", "DL3.TST"}));
    fs::remove(dir_ / "DL3.TMP");
  }
}

TEST_F(LsortFiles, AnOutputThatIsAFifoOrADeviceIsRefusedAndLeftAsItIs) {
  writeFile(dir_ / "DL3.TMP", extractRecord(1, 1, 1, 0, "A", 1));
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", dir_ / "null");
  for (const char* output : {"fifo", "null"}) {
    std::vector<std::string> words = kMtallyWords;
    words[5] = output;
    const auto result = sort(words);
    EXPECT_EQ(result.exitStatus, 2) << output;
    EXPECT_EQ(result.errors, std::string("LSORT: ") + output +
                                 " is a device, a FIFO or a socket, not a file: the sorted records go only to a"
                                 " file, and it is left as it is\n" +
                                 usageText() + "\n");
  }
  EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "null"));
  EXPECT_TRUE(fs::is_character_file(dir_ / "null"));
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TMP", "fifo", "null"}));
}

TEST_F(LsortFiles, ABadBudgetIsRefusedBeforeAnythingIsTouched) {
  writeFile(dir_ / "DL3.TMP", extractRecord(1, 1, 1, 0, "A", 1));
  RunOptions options;
  options.arguments = kMtallyWords;
  options.environment["LSORT_MEMORY"] = "lots";
  const auto result = runProgram(programPath("LSORT"), dir_.path(), options);
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_NE(result.errors.find("LSORT_MEMORY \"lots\""), std::string::npos) << result.errors;
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TMP"}));
}

TEST_F(LsortFiles, HelpAndVersionTouchNoFile) {
  for (const char* word : {"--help", "--version"}) {
    const auto result = sort({word});
    EXPECT_EQ(result.exitStatus, 0) << word;
    EXPECT_EQ(result.errors, "") << word;
    EXPECT_TRUE(names().empty()) << word;
    if (std::string(word) == "--help") {
      EXPECT_EQ(result.output, helpText());
      EXPECT_EQ(result.output.rfind(usageText() + "\n", 0), 0u);
      EXPECT_NE(result.output.find("LSORT_MEMORY"), std::string::npos);
    } else {
      EXPECT_EQ(result.output, "LSORT 1.1.0\n");
    }
  }
}

TEST_F(LsortFiles, ClosedStandardDescriptorsStillGiveTheSortedOutput) {
  const std::string input = extractRecord(2, 1, 1, 0, "B", 1) + extractRecord(1, 1, 1, 0, "A", 2);
  writeFile(dir_ / "DL3.TMP", input);
  std::string command = "exec '" + programPath("LSORT").string() + "'";
  for (const std::string& w : kMtallyWords) command += " " + w;
  RunOptions options;
  options.arguments = {"-c", command + " <&- >&- 2>&-"};
  const auto result = runProgram("/bin/sh", dir_.path(), options);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(trafficOrder(readFile(dir_ / "DL3.TST")), (std::vector<std::int16_t>{2, 1}));
  EXPECT_EQ(readFile(dir_ / "DL3.TMP"), input);
}

// ---- the progress row on a terminal ----

TEST_F(LsortFiles, OnATerminalAQuickSortShowsNothing) {
  writeFile(dir_ / "DL3.TMP", descendingExtract(500));
  testing_support::PtyOptions options;
  options.arguments = kMtallyWords;
  const testing_support::PtyResult run = testing_support::runOnPty(programPath("LSORT"), dir_.path(), options);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output, "");
}

TEST_F(LsortFiles, OnATerminalASortPastASecondShowsItsProgressAndErasesIt) {
  // The input comes from a FIFO that pauses past a second between two
  // parts; after the pause LSORT shows its row, and at the end erases it
  // and puts the cursor back.
  ASSERT_EQ(::mkfifo((dir_ / "DL3.TMP").c_str(), 0600), 0);
  const std::string part = descendingExtract(60000);  // 2.46 MB
  std::thread writer([&] {
    const int fifo = ::open((dir_ / "DL3.TMP").c_str(), O_WRONLY);
    if (fifo < 0) return;
    auto put = [&](const std::string& bytes) {
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = ::write(fifo, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
    };
    put(part);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    put(part);
    ::close(fifo);
  });
  testing_support::PtyOptions options;
  options.arguments = kMtallyWords;
  const testing_support::PtyResult run = testing_support::runOnPty(programPath("LSORT"), dir_.path(), options);
  writer.join();
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output.rfind("\0337LSORT: sorting, ", 0), 0u) << run.output;
  EXPECT_NE(run.output.find(" MB\033[K"), std::string::npos) << run.output;
  const std::string erase = "\0338\033[K";
  ASSERT_GE(run.output.size(), erase.size());
  EXPECT_EQ(run.output.substr(run.output.size() - erase.size()), erase) << run.output;
  EXPECT_EQ(fs::file_size(dir_ / "DL3.TST"), 2 * part.size());
}

}  // namespace
