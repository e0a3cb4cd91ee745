// LSORT under a memory budget: in memory, in runs merged in one pass or in
// several, from a pipe, whole and compact runs, against a plain stable
// sort, and no work file left behind.
#include "lsort.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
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

// ---- the memory budget: runs, merges and their work files ----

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
  bool fromPipe = false;        // the input read from standard input
  std::size_t newKeysFrom = 0;  // from this record on (if not 0), bytes of 256 values: keys all new
  // If not 0, every record takes the key bytes of one of the first
  // `keyVariety` records: few keys, the other bytes as random as `values`
  // makes them.
  std::size_t keyVariety = 0;
  const char* threads = nullptr;  // LSORT_THREADS, when given
};

void PrintTo(const BudgetCase& c, std::ostream* out) { *out << c.name; }

class LsortRuns : public ::testing::TestWithParam<BudgetCase> {};

// The program itself, against a plain stable sort: in memory, in two runs,
// in many runs merged in several passes, from a pipe.
TEST_P(LsortRuns, OutputIsTheStableSortOfTheInput) {
  const BudgetCase& c = GetParam();
  std::vector<std::string> words = {
      "-H", "H", "C", "C", c.fromPipe ? "/dev/stdin" : "IN", "OUT", "F", std::to_string(c.recordLength)};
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
  for (std::uint32_t n : referenceOrder(job, input))
    expected += input.substr(std::size_t{n} * c.recordLength, c.recordLength);

  ScratchDir dir;
  RunOptions options;
  options.arguments = words;
  options.environment["LSORT_MEMORY"] = c.budget;
  options.environment["LSORT_MEMORY_FLOOR"] = "0";  // budgets of a few KiB
  if (c.threads != nullptr) options.environment["LSORT_THREADS"] = c.threads;
  if (c.fromPipe)
    options.input = input;
  else
    writeFile(dir / "IN", input);
  const auto result = runProgram(programPath("LSORT"), dir.path(), options);
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_TRUE(readFile(dir / "OUT") == expected) << c.name;
  // No work file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), c.fromPipe ? 1 : 2);
}

const std::vector<std::string> kMtallyKeys = {"30", "2", "I",  "A", "32", "2", "I",  "A",  "34", "2",
                                              "I",  "A", "36", "2", "I",  "A", "14", "16", "C",  "A"};

INSTANTIATE_TEST_SUITE_P(
    AroundTheBudget, LsortRuns,
    ::testing::Values(
        // 2000 records of 41 bytes and 49 bytes of budget each: 98000 bytes.
        BudgetCase{"one run", 41, kMtallyKeys, 2000, "200K", 3},
        BudgetCase{"two runs", 41, kMtallyKeys, 2000, "60K", 3},
        BudgetCase{"many runs in several merges", 41, kMtallyKeys, 2000, "4K", 3},
        BudgetCase{"equal keys across runs", 41, {"30", "2", "I", "A"}, 3000, "16K", 2},
        BudgetCase{"descending keys, input in ascending order",
                   41,
                   {"30", "2", "I", "D", "14", "16", "C", "D"},
                   3000,
                   "8K",
                   4,
                   true},
        BudgetCase{"all keys different", 41, kMtallyKeys, 3000, "16K", 256},
        BudgetCase{"short records", 3, {"2", "2", "I", "D", "1", "1", "C", "A"}, 5000, "2K", 5},
        BudgetCase{"integer of 8 bytes ending the record", 9, {"2", "8", "I", "A"}, 3000, "3K", 3},
        BudgetCase{
            "keys far apart", 100, {"1", "2", "I", "A", "90", "10", "C", "D", "40", "4", "I", "D"}, 1500, "20K", 3},
        BudgetCase{"long key list", 48, {"1", "40", "C", "A", "41", "8", "I", "D"}, 1500, "10K", 2},
        BudgetCase{"records longer than a KiB", 1500, {"700", "4", "I", "A", "3", "2", "C", "D"}, 200, "20K", 3},
        BudgetCase{"no keys", 5, {}, 1000, "1K", 3},
        BudgetCase{"from a pipe, many runs", 41, kMtallyKeys, 2000, "4K", 3, false, true},
        BudgetCase{"from a pipe, in memory", 41, kMtallyKeys, 2000, "1M", 3, false, true},
        // Inputs large enough to be sorted by several threads side by side:
        // keys met first in any thread's part, runs ended by the budget in
        // the middle of a part, more keys than are counted side by side.
        BudgetCase{"side by side, in memory", 41, {"30", "2", "I", "A", "32", "2", "I", "A"}, 60000, "64M", 3},
        BudgetCase{"side by side, many keys met late",
                   41,
                   {"30", "2", "I", "A", "32", "2", "I", "A", "14", "2", "C", "D"},
                   60000,
                   "64M",
                   5},
        BudgetCase{"side by side, runs", 41, {"30", "2", "I", "A", "32", "2", "I", "A"}, 60000, "512K", 3},
        // The merge writes up to block boundaries and keeps the rest for
        // the next write: long records side by side, compact runs merged
        // by one thread while another writes.
        BudgetCase{"side by side, long records in compact runs",
                   700,
                   {"30", "2", "I", "A", "32", "2", "I", "A"},
                   20000,
                   "1M",
                   3,
                   false,
                   false,
                   0,
                   20},
        BudgetCase{"from a pipe, compact runs", 41, kMtallyKeys, 60000, "256K", 256, false, true, 0, 20},
        BudgetCase{"side by side, descending keys in runs",
                   41,
                   {"30", "2", "I", "D", "14", "2", "C", "D"},
                   40000,
                   "256K",
                   4,
                   true},
        BudgetCase{"side by side, all keys different", 41, kMtallyKeys, 100000, "8M", 256},
        // The first chunk's few keys leave the budget room; the next
        // chunks' keys, all new, spend it in the middle of a thread's part.
        BudgetCase{"side by side, new keys end runs",
                   41,
                   {"30", "2", "I", "A", "32", "2", "I", "A"},
                   100000,
                   "8M",
                   3,
                   false,
                   false,
                   30000},
        BudgetCase{"side by side, more keys than counted side by side", 41, kMtallyKeys, 80000, "64M", 256},
        BudgetCase{"side by side, short records", 9, {"2", "8", "I", "A"}, 70000, "300K", 3},
        // Few keys against many records: runs kept compactly, each stretch
        // of one key as its first record and the other records' own bytes.
        BudgetCase{"few keys, compact runs", 41, kMtallyKeys, 20000, "64K", 256, false, false, 0, 40},
        BudgetCase{"few keys, compact and whole runs in several merges", 41, kMtallyKeys, 4000, "4K", 256, false, false,
                   0, 3},
        BudgetCase{"few keys, stretches longer than a merge window", 41, kMtallyKeys, 6000, "32K", 256, false, false, 0,
                   2},
        BudgetCase{"few keys, descending, compact runs",
                   41,
                   {"30", "2", "I", "D", "14", "16", "C", "D"},
                   6000,
                   "32K",
                   256,
                   true,
                   false,
                   0,
                   7},
        BudgetCase{"few keys from a pipe, compact runs", 41, kMtallyKeys, 6000, "16K", 256, false, true, 0, 9},
        BudgetCase{"few keys side by side, compact runs", 41, kMtallyKeys, 100000, "1M", 256, false, false, 0, 200},
        // Merges side by side, each thread a range of the keys: parts cut
        // inside stretches that span several parts of a run's writing,
        // fewer keys than threads (empty parts), merges of merged runs.
        BudgetCase{"few keys side by side, compact runs in several merges", 41, kMtallyKeys, 120000, "16K", 256, false,
                   false, 0, 300},
        BudgetCase{"two keys side by side, stretches over many parts", 41, kMtallyKeys, 150000, "256K", 256, false,
                   false, 0, 2},
        BudgetCase{"side by side, fewer keys than threads", 41, kMtallyKeys, 100000, "256K", 256, false, false, 0, 3},
        BudgetCase{"side by side, all keys different in several merges", 41, kMtallyKeys, 60000, "16K", 256},
        // Runs written as pieces, a work file for each thread, merged as
        // runs one after another.
        BudgetCase{"pieces of compact runs", 41, kMtallyKeys, 200000, "512K", 256, false, false, 0, 300, "3"},
        BudgetCase{"pieces of whole runs", 41, {"30", "2", "I", "A"}, 200000, "600K", 3, false, false, 0, 0, "3"},
        BudgetCase{"pieces of runs, four threads", 41, kMtallyKeys, 300000, "512K", 256, false, false, 0, 50, "4"},
        BudgetCase{"few keys far apart in long records",
                   1500,
                   {"700", "4", "I", "A", "3", "2", "C", "D"},
                   300,
                   "64K",
                   256,
                   false,
                   false,
                   0,
                   3},
        BudgetCase{"few keys covering the whole record",
                   6,
                   {"1", "2", "I", "A", "3", "4", "C", "D"},
                   3000,
                   "4K",
                   256,
                   false,
                   false,
                   0,
                   5}),
    [](const ::testing::TestParamInfo<BudgetCase>& param) {
      std::string name = param.param.name;
      for (char& ch : name) {
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'))) ch = '_';
      }
      return name;
    });

std::string caseName(const ::testing::TestParamInfo<BudgetCase>& param) {
  std::string name = param.param.name;
  for (char& ch : name) {
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'))) ch = '_';
  }
  return name;
}

// One thread puts each run together in one pass, record by record into
// its key's chain of blocks: one run straight into the output, runs ended
// by the pool or by the keys' table, chains of many blocks, keys met late
// and all new, records of every length the chains take.
INSTANTIATE_TEST_SUITE_P(
    OneThread, LsortRuns,
    ::testing::Values(
        BudgetCase{"one thread, in memory", 41, kMtallyKeys, 20000, "64M", 256, false, false, 0, 40, "1"},
        // Short records of few keys with one own byte: the chains hold
        // more records than the budget holds key numbers and order, so the
        // input is one run of chains, written as whole records.
        BudgetCase{"one thread, one run of chains", 9, {"1", "8", "I", "A"}, 70000, "512K", 256, false, false, 0, 16,
                   "1"},
        BudgetCase{"one thread, one key, one run of chains",
                   9,
                   {"1", "8", "I", "A"},
                   70000,
                   "512K",
                   256,
                   false,
                   false,
                   0,
                   1,
                   "1"},
        BudgetCase{"one thread, compact runs in several merges", 41, kMtallyKeys, 20000, "16K", 256, false, false, 0,
                   40, "1"},
        BudgetCase{"one thread, two keys, chains longer than a write", 41, kMtallyKeys, 60000, "2M", 256, false, false,
                   0, 2, "1"},
        BudgetCase{"one thread, runs ended by the pool", 41, kMtallyKeys, 60000, "256K", 256, false, false, 0, 300,
                   "1"},
        BudgetCase{"one thread, new keys end runs",
                   41,
                   {"30", "2", "I", "A", "32", "2", "I", "A"},
                   40000,
                   "256K",
                   3,
                   false,
                   false,
                   20000,
                   0,
                   "1"},
        BudgetCase{"one thread, descending keys in runs",
                   41,
                   {"30", "2", "I", "D", "14", "2", "C", "D"},
                   40000,
                   "256K",
                   4,
                   true,
                   false,
                   0,
                   0,
                   "1"},
        BudgetCase{"one thread, short records", 9, {"2", "4", "I", "A"}, 30000, "64K", 3, false, false, 0, 0, "1"},
        BudgetCase{"one thread, one own byte", 5, {"1", "4", "I", "D"}, 30000, "16K", 4, false, false, 0, 0, "1"},
        BudgetCase{"one thread, records longer than a KiB",
                   1500,
                   {"700", "4", "I", "A", "705", "2", "C", "D"},
                   600,
                   "64K",
                   256,
                   false,
                   false,
                   0,
                   3,
                   "1"},
        BudgetCase{"one thread, all keys different", 41, kMtallyKeys, 30000, "64K", 256, false, false, 0, 0, "1"}),
    caseName);

// Few descriptors for the runs, with threads: runs whose pieces would
// not fit one merge stay whole, the merges come as the runs do, and the
// order stays stable.
TEST(LsortRunPieces, FewDescriptorsKeepTheOrderWithThreads) {
  const std::size_t records = 300000;
  const std::vector<std::string> words = {"-H", "H", "C", "C", "IN", "OUT", "F", "41", "30", "2", "I", "A", "14", "16",
                                          "C", "A", "0"};
  const SortJob job = parseSortArguments(words);
  std::string input = recordsWithFewValues(records, 41, 256, 5);
  std::mt19937 random(3);
  for (std::size_t n = 40; n < records; ++n) {
    const std::size_t from = random() % 40;
    input.replace(n * 41 + 29, 2, input, from * 41 + 29, 2);
    input.replace(n * 41 + 13, 16, input, from * 41 + 13, 16);
  }
  std::string expected;
  for (std::uint32_t n : referenceOrder(job, input)) expected += input.substr(std::size_t{n} * 41, 41);
  ScratchDir dir;
  writeFile(dir / "IN", input);
  RunOptions options;
  options.arguments = words;
  options.environment["LSORT_MEMORY"] = "512K";
  options.environment["LSORT_MEMORY_FLOOR"] = "0";
  options.environment["LSORT_THREADS"] = "4";
  // The program inherits the lower limit: some 18 descriptors for its
  // runs, fewer than four pieces of each of its runs would take.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit few = saved;
  few.rlim_cur = 24;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  const auto result = runProgram(programPath("LSORT"), dir.path(), options);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_TRUE(readFile(dir / "OUT") == expected);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

}  // namespace
