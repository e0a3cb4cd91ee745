// mhistory update killed at random moments (SIGKILL: no handler, no
// clean-up) while it reads a trimmed log again over a store of the log
// before: after every kill the store, once opened (which rolls a killed
// transaction back), is the store before the update or the store after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "log_builder.h"
#include "spawn_support.h"
#include "sqlite_store.h"
#include "store_model.h"
#include "store_schema.h"
#include "test_support.h"

namespace {

using namespace history_testing;
using testing_support::programPath;
using testing_support::readFile;
using testing_support::ScratchDir;
using testing_support::SpawnOptions;
using testing_support::writeFile;

namespace fs = std::filesystem;

std::string storeTextOf(const fs::path& file) {
  Database db = openStore(file.string(), StoreAccess::Write);
  return storeText(db);
}

TEST(HistoryKilled, AtRandomMomentsLeavesTheStoreBeforeOrAfter) {
  const LogPlan plan{.firstDate = "01-01-1994",
                     .days = 4 * 365,
                     .areas = {"FIDONEWS", "LINUX", "PASCAL", "AMIGA", "ATARI_ST", "C_ECHO", "MODEMS", "SCIFI"},
                     .nodes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                     .seed = 5};
  const std::string whole = planLog(plan);
  // The log before: its first three years; the log after: trimmed to the
  // last three, so the update deletes days, replaces them and adds more.
  const std::size_t third = whole.size() / 41 / 4 * 41;
  const std::string before = whole.substr(0, whole.size() - third);
  const std::string after = whole.substr(third);
  const fs::path mhistory = programPath("mhistory");
  SpawnOptions options;
  options.arguments = {"update"};

  ScratchDir made;
  writeFile(made / "HUBMAIL.DL3", before);
  ASSERT_EQ(testing_support::runWith(mhistory, made.path(), options).exitStatus, 0);
  const std::string storeBefore = readFile(made / "mtally.db");
  const std::string textBefore = storeTextOf(made / "mtally.db");

  // The store after, and how long the update takes (the middle of three).
  std::vector<std::chrono::microseconds> runs;
  std::string textAfter;
  for (int i = 0; i < 3; ++i) {
    ScratchDir timing;
    writeFile(timing / "mtally.db", storeBefore);
    writeFile(timing / "HUBMAIL.DL3", after);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(testing_support::runWith(mhistory, timing.path(), options).exitStatus, 0);
    runs.push_back(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
    textAfter = storeTextOf(timing / "mtally.db");
  }
  ASSERT_NE(textAfter, textBefore);
  std::sort(runs.begin(), runs.end());
  const std::chrono::microseconds run = runs[1];

  std::mt19937 random(2025);
  std::uniform_int_distribution<long> anyMoment(0, run.count() * 11 / 10);
  int befores = 0, afters = 0;
  for (int kill = 0; kill < 40; ++kill) {
    ScratchDir dir;
    writeFile(dir / "mtally.db", storeBefore);
    writeFile(dir / "HUBMAIL.DL3", after);
    testing_support::Spawned running = testing_support::spawnProgram(mhistory, dir.path(), options);
    std::this_thread::sleep_for(std::chrono::microseconds(anyMoment(random)));
    ::kill(running.pid, SIGKILL);
    testing_support::waitForProgram(running);
    const std::string text = storeTextOf(dir / "mtally.db");
    ASSERT_TRUE(text == textBefore || text == textAfter) << "kill " << kill;
    ++(text == textBefore ? befores : afters);
    if (text == textBefore && befores <= 5) {
      // The next update finishes the work.
      ASSERT_EQ(testing_support::runWith(mhistory, dir.path(), options).exitStatus, 0);
      EXPECT_EQ(storeTextOf(dir / "mtally.db"), textAfter);
    }
  }
  EXPECT_GT(befores, 0);
  RecordProperty("before", befores);
  RecordProperty("after", afters);
}

}  // namespace
