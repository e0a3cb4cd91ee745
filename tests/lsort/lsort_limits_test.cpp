// LSORT within its limits: the budget LSORT_MEMORY gives (its floor, its
// units, empty as unset, clamped to the machine), merges in balanced
// passes at any budget, and no more runs open than the descriptors allow.
#include "lsort.h"
#include "merge.h"
#include "sort_room.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "lsort_test_support.h"
#include "test_support.h"

namespace {

using testing_support::directoryNames;
using testing_support::programPath;
using testing_support::readFile;
using testing_support::RecordFields;
using testing_support::recordString;
using testing_support::RunOptions;
using testing_support::runProgram;
using testing_support::ScratchDir;
using testing_support::writeFile;

constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(LsortBudget, TheEnvironmentGivesTheBudgetWithinTheFloorAndTheMachine) {
  const std::size_t machine = std::size_t{8} << 30;
  const struct {
    const char* text;
    std::size_t floor;
    std::size_t expected;
  } cases[] = {
      {nullptr, kMemoryFloor, kDefaultMemoryBudget},
      {"", kMemoryFloor, kDefaultMemoryBudget},  // empty is unset
      {"1M", kMemoryFloor, kMiB},
      {"1048576", kMemoryFloor, kMiB},
      {"100M", kMemoryFloor, 100 * kMiB},
      {"100G", kMemoryFloor, machine},  // more than the machine has
      {"4K", 0, 4096},                  // a lower floor
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "unset" : c.text);
    EXPECT_EQ(memoryBudgetFrom(c.text, c.floor, machine), c.expected);
  }
  // The default is clamped too, on a machine smaller than it.
  EXPECT_EQ(memoryBudgetFrom(nullptr, kMemoryFloor, 32 * kMiB), 32 * kMiB);
}

TEST(LsortBudget, ABudgetBelowTheFloorIsRefusedSayingTheFloorAndTheUnits) {
  for (const char* text : {"64", "1023K", "1048575", "512k"}) {
    SCOPED_TRACE(text);
    try {
      memoryBudgetFrom(text, kMemoryFloor, SIZE_MAX);
      ADD_FAILURE() << "accepted";
    } catch (const SortRefusal& refusal) {
      EXPECT_EQ(refusal.message, "LSORT_MEMORY \"" + std::string(text) +
                                     "\" is below the least budget of 1024K (1048576 bytes): the value is in"
                                     " bytes unless K, M or G follows, as in 64M");
    }
  }
}

// The records each merge reads when `runs` runs of one record each come
// one after another, merged as runsToMerge says; and the most runs that
// ever wait at once.
struct MergeWork {
  std::uint64_t merged = 0;
  std::size_t mostWaiting = 0;
  std::size_t left = 0;
};

MergeWork simulate(std::size_t runs, const lsort::MergeLimits& limits) {
  std::vector<unsigned> levels;
  std::vector<std::uint64_t> sizes;
  MergeWork work;
  for (std::size_t r = 0; r < runs; ++r) {
    levels.push_back(0);
    sizes.push_back(1);
    for (;;) {
      work.mostWaiting = std::max(work.mostWaiting, levels.size());
      const std::size_t from = lsort::runsToMerge(levels, limits);
      if (from == levels.size()) break;
      EXPECT_GE(levels.size() - from, 2u);
      EXPECT_LE(levels.size() - from, limits.width);
      std::uint64_t size = 0;
      unsigned level = 0;
      for (std::size_t i = from; i < levels.size(); ++i) {
        size += sizes[i];
        level = std::max(level, levels[i] + 1);
      }
      work.merged += size;
      levels.resize(from);
      sizes.resize(from);
      levels.push_back(level);
      sizes.push_back(size);
    }
  }
  work.left = levels.size();
  return work;
}

TEST(LsortMerge, EveryRecordTakesPartInAboutLogRunsMergesAtAnyWidth) {
  for (const std::size_t width : {2u, 3u, 8u, 256u}) {
    for (const std::size_t runs : {1u, 7u, 100u, 5000u}) {
      SCOPED_TRACE("width " + std::to_string(width) + ", " + std::to_string(runs) + " runs");
      const MergeWork work = simulate(runs, {width, 100000});
      std::size_t passes = 0;
      for (std::size_t reach = 1; reach < runs; reach *= width) ++passes;
      EXPECT_LE(work.merged, std::uint64_t{runs} * passes);
      // What waits for the last merge is at most width - 1 runs a level.
      EXPECT_LE(work.left, (width - 1) * std::max<std::size_t>(1, passes));
    }
  }
}

TEST(LsortMerge, NoMoreRunsWaitThanTheDescriptorsAllow) {
  for (const std::size_t held : {2u, 3u, 10u}) {
    SCOPED_TRACE(held);
    const MergeWork work = simulate(3000, {std::min<std::size_t>(held, 4), held});
    EXPECT_LE(work.mostWaiting, held);
  }
}

TEST(LsortRoom, AnAddressSpaceLimitLowersTheBudgetAndTheWindow) {
  constexpr std::size_t kNone = SIZE_MAX;
  const struct {
    std::size_t budget, limit, used;
    std::size_t budgetGiven, windowGiven;
  } cases[] = {
      {64 * kMiB, kNone, 4 * kMiB, 64 * kMiB, lsort::kInputWindow},  // no limit
      {64 * kMiB, 1024 * kMiB, 4 * kMiB, 64 * kMiB, lsort::kInputWindow},
      // 64 MiB less 4 used and 8 kept: 26 MiB of window, 26 of budget.
      {64 * kMiB, 64 * kMiB, 4 * kMiB, 26 * kMiB, 26 * kMiB},
      {8 * kMiB, 64 * kMiB, 4 * kMiB, 8 * kMiB, 26 * kMiB},
      // Next to nothing free: the least of each, and the sort tries.
      {64 * kMiB, 12 * kMiB, 4 * kMiB, kMiB, kMiB},
      {64 * kMiB, 2 * kMiB, 4 * kMiB, kMiB, kMiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + " " + std::to_string(c.used));
    const lsort::SortRoom room = lsort::roomWithin(c.budget, c.limit, c.used);
    EXPECT_EQ(room.budget, c.budgetGiven);
    EXPECT_EQ(room.window, c.windowGiven);
  }
}

using lsort_testing::kMtallyWords;
using lsort_testing::shuffledExtract;

// The records in the order of mtally's keys, equal keys in input order:
// each record's key decoded once into bytes that compare as the keys do
// (the four addresses as numbers, then the area's 16 bytes).
std::string stableSorted(const std::string& records) {
  const std::size_t count = records.size() / 41;
  std::vector<std::array<unsigned char, 24>> keys(count);
  for (std::size_t n = 0; n < count; ++n) {
    const auto* r = reinterpret_cast<const unsigned char*>(records.data()) + n * 41;
    std::size_t at = 0;
    for (int offset : {29, 31, 33, 35}) {
      const auto value =
          static_cast<std::uint16_t>(static_cast<std::int16_t>(r[offset] | (r[offset + 1] << 8)) + 32768);
      keys[n][at++] = static_cast<unsigned char>(value >> 8);
      keys[n][at++] = static_cast<unsigned char>(value & 0xFF);
    }
    for (int b = 13; b < 29; ++b) keys[n][at++] = r[b];
  }
  std::vector<std::uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
  std::string sorted;
  sorted.reserve(records.size());
  for (std::uint32_t n : order) sorted.append(records, std::size_t{n} * 41, 41);
  return sorted;
}

TEST(LsortLimits, ManyMoreRunsThanOpenFilesAreMergedWithinTheLimit) {
  // A budget of 32 KiB reads some 30 runs in one merge, of about 650
  // records each; 12 descriptors leave room for a few at a time.
  ScratchDir dir;
  const std::string input = shuffledExtract(20000, 9);
  writeFile(dir / "DL3.TMP", input);
  std::string command = "ulimit -n 12 && exec '" + programPath("LSORT").string() + "'";
  for (const std::string& w : kMtallyWords) command += " " + w;
  RunOptions options;
  options.arguments = {"-c", command};
  options.environment["LSORT_MEMORY"] = "32K";
  options.environment["LSORT_MEMORY_FLOOR"] = "0";
  const auto result = runProgram("/bin/sh", dir.path(), options);
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_TRUE(readFile(dir / "DL3.TST") == stableSorted(input));
  EXPECT_EQ(directoryNames(dir.path()), (std::vector<std::string>{"DL3.TMP", "DL3.TST"}));
}

TEST(LsortLimits, TheBudgetFromTheEnvironmentInTheProgram) {
  const std::string input = shuffledExtract(2000, 4);
  const std::string sorted = stableSorted(input);
  const struct {
    const char* budget;
    bool fromPipe;
    bool refused;
  } cases[] = {
      {"64", false, true},    // meant as 64M: refused, nothing touched
      {"", false, false},     // empty: the default
      {"100G", true, false},  // more than the machine has, from a pipe
      {"1M", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("LSORT_MEMORY=") + c.budget);
    ScratchDir dir;
    RunOptions options;
    options.arguments = kMtallyWords;
    if (c.fromPipe) {
      options.arguments[4] = "/dev/stdin";
      options.input = input;
    } else {
      writeFile(dir / "DL3.TMP", input);
    }
    writeFile(dir / "DL3.TST", "kept");
    options.environment["LSORT_MEMORY"] = c.budget;
    const auto result = runProgram(programPath("LSORT"), dir.path(), options);
    if (c.refused) {
      EXPECT_EQ(result.exitStatus, 2);
      EXPECT_EQ(result.errors.rfind("LSORT: LSORT_MEMORY \"64\" is below the least budget of 1024K", 0), 0u)
          << result.errors;
      EXPECT_EQ(readFile(dir / "DL3.TST"), "kept");
    } else {
      EXPECT_EQ(result.exitStatus, 0) << result.errors;
      EXPECT_TRUE(readFile(dir / "DL3.TST") == sorted);
    }
  }
}

// An extract of `count` records from a few thousand distinct ones, made
// fast enough for millions.
std::string largeExtract(std::size_t count, int kinds = 4000) {
  const std::string distinct = shuffledExtract(kinds, 31);
  std::string records;
  records.reserve(count * 41);
  for (std::size_t n = 0; n < count; ++n) {
    const std::size_t from = (n * 2654435761u) % static_cast<std::size_t>(kinds);
    records.append(distinct, from * 41, 41);
    // The traffic count tells the copies apart, for the order of ties.
    records[records.size() - 2] = static_cast<char>(n & 0xFF);
    records[records.size() - 1] = static_cast<char>((n >> 8) & 0x7F);
  }
  return records;
}

TEST(LsortLimits, UnderAnAddressSpaceOf64MiBTheSortCompletesInRuns) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory needs far more address space";
#endif
  // A mapped extract larger than the address space, and from a pipe with a
  // budget far above it.
  const struct {
    const char* name;
    std::size_t records;
    bool fromPipe;
    const char* budget;
  } cases[] = {{"mapped", 1600000, false, ""}, {"from a pipe", 1200000, true, "1G"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = largeExtract(c.records);
    ScratchDir dir;
    RunOptions options;
    options.arguments = {"--as=67108864", programPath("LSORT").string()};
    options.arguments.insert(options.arguments.end(), kMtallyWords.begin(), kMtallyWords.end());
    if (c.fromPipe) {
      options.arguments[2 + 4] = "/dev/stdin";
      options.input = input;
    } else {
      writeFile(dir / "DL3.TMP", input);
    }
    options.environment["LSORT_MEMORY"] = c.budget;
    const auto result = runProgram("/usr/bin/prlimit", dir.path(), options);
    ASSERT_EQ(result.exitStatus, 0) << result.errors;
    EXPECT_TRUE(readFile(dir / "DL3.TST") == stableSorted(input));
  }
}

// The output is the same byte for byte with one thread and with many, in
// memory and in runs, at and around the budget.
TEST(LsortLimits, OneThreadOrManyGiveTheSameBytes) {
  const std::string input = shuffledExtract(120000, 21);
  const std::string sorted = stableSorted(input);
  ScratchDir dir;
  writeFile(dir / "DL3.TMP", input);
  for (const char* budget : {"64M", "3M", "1M"}) {
    for (const char* threads : {"1", "", "3", "8"}) {
      SCOPED_TRACE(std::string(budget) + ", LSORT_THREADS=" + threads);
      RunOptions options;
      options.arguments = kMtallyWords;
      options.environment["LSORT_MEMORY"] = budget;
      options.environment["LSORT_THREADS"] = threads;
      const auto result = runProgram(programPath("LSORT"), dir.path(), options);
      ASSERT_EQ(result.exitStatus, 0) << result.errors;
      EXPECT_TRUE(readFile(dir / "DL3.TST") == sorted);
    }
  }
  RunOptions options;
  options.arguments = kMtallyWords;
  options.environment["LSORT_THREADS"] = "none";
  const auto refused = runProgram(programPath("LSORT"), dir.path(), options);
  EXPECT_EQ(refused.exitStatus, 2);
  EXPECT_EQ(refused.errors.rfind("LSORT: LSORT_THREADS \"none\" is no number of threads", 0), 0u) << refused.errors;
}

// Tens of thousands of distinct keys in a run of many records: the keys
// are sorted side by side, and the bytes are still one thread's.
TEST(LsortLimits, ManyDistinctKeysSortedSideBySideGiveTheSameBytes) {
  const std::string input = largeExtract(700000, 40000);
  const std::string sorted = stableSorted(input);
  ScratchDir dir;
  writeFile(dir / "DL3.TMP", input);
  for (const char* threads : {"1", "2", "", "8"}) {
    SCOPED_TRACE(std::string("LSORT_THREADS=") + threads);
    RunOptions options;
    options.arguments = kMtallyWords;
    options.environment["LSORT_THREADS"] = threads;
    const auto result = runProgram(programPath("LSORT"), dir.path(), options);
    ASSERT_EQ(result.exitStatus, 0) << result.errors;
    EXPECT_TRUE(readFile(dir / "DL3.TST") == sorted);
  }
}

}  // namespace
