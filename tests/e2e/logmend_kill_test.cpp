// logmend killed at random moments (SIGKILL: no handler, no clean-up) on a
// damaged log. After every kill the log is safe in one of three states:
// untouched, repaired with the original as DL3.BAK, or stopped between the
// two renames (no log, the original as DL3.BAK, the complete copy as
// DL3.TMP), which the next run recognises and leaves alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "spawn_support.h"
#include "test_support.h"

namespace {

using testing_support::programPath;
using testing_support::readFile;
using testing_support::RecordFields;
using testing_support::ScratchDir;
using testing_support::SpawnOptions;
using testing_support::writeFile;

namespace fs = std::filesystem;

// Sound records with stray bytes between some of them, and what the repair
// makes of it: the sound records alone.
struct DamagedLog {
  std::string log;
  std::string repaired;
};

DamagedLog damagedLog(int records) {
  DamagedLog d;
  std::mt19937 random(7);
  for (int i = 0; i < records; ++i) {
    RecordFields f;
    f.date = "95" + std::string(1, static_cast<char>('0' + 1 + i % 9)) + "1" + std::to_string(10 + i % 18);
    f.node = static_cast<std::int16_t>(i % 300);
    const std::string record = testing_support::recordString(f);
    d.log += record;
    d.repaired += record;
    if (random() % 4 == 0) d.log += std::string(1 + random() % 5, 'x');
  }
  return d;
}

enum class State { Untouched, Repaired, BetweenRenames, Lost };

State stateOf(const ScratchDir& dir, const DamagedLog& d) {
  const bool log = fs::exists(dir / "HUBMAIL.DL3");
  const bool backup = fs::exists(dir / "DL3.BAK");
  const bool copy = fs::exists(dir / "DL3.TMP");
  if (log && !backup && readFile(dir / "HUBMAIL.DL3") == d.log) return State::Untouched;
  if (log && backup && !copy && readFile(dir / "HUBMAIL.DL3") == d.repaired && readFile(dir / "DL3.BAK") == d.log) {
    return State::Repaired;
  }
  if (!log && backup && copy && readFile(dir / "DL3.BAK") == d.log && readFile(dir / "DL3.TMP") == d.repaired) {
    return State::BetweenRenames;
  }
  return State::Lost;
}

TEST(LogmendKilled, AtRandomMomentsNeverLosesTheLog) {
  const DamagedLog d = damagedLog(3000);
  const fs::path logmend = programPath("logmend");
  SpawnOptions options;

  // How long a whole run takes here (the middle of five): the kills fall
  // anywhere in it, and a little after.
  std::vector<std::chrono::microseconds> runs;
  for (int i = 0; i < 5; ++i) {
    ScratchDir timing;
    writeFile(timing / "HUBMAIL.DL3", d.log);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(testing_support::runWith(logmend, timing.path(), options).exitStatus, 0);
    runs.push_back(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
    ASSERT_EQ(stateOf(timing, d), State::Repaired);
  }
  std::sort(runs.begin(), runs.end());
  const std::chrono::microseconds whole = runs[2];

  std::mt19937 random(2024);
  // Every other kill falls in the last third of the run, where the copy is
  // put on disk and the renames happen.
  std::uniform_int_distribution<long> anyMoment(0, whole.count() * 11 / 10);
  std::uniform_int_distribution<long> lateMoment(whole.count() * 2 / 3, whole.count());
  int counts[4] = {0, 0, 0, 0};
  bool betweenRenamesRetried = false;
  for (int kill = 0; kill < 250; ++kill) {
    ScratchDir dir;
    writeFile(dir / "HUBMAIL.DL3", d.log);
    testing_support::Spawned running = testing_support::spawnProgram(logmend, dir.path(), options);
    std::this_thread::sleep_for(std::chrono::microseconds(kill % 2 ? lateMoment(random) : anyMoment(random)));
    ::kill(running.pid, SIGKILL);
    testing_support::waitForProgram(running);
    const State state = stateOf(dir, d);
    ++counts[static_cast<int>(state)];
    ASSERT_NE(state, State::Lost) << "kill " << kill;
    if (state == State::BetweenRenames && !betweenRenamesRetried) {
      // The next run says what it found and changes nothing.
      betweenRenamesRetried = true;
      EXPECT_EQ(testing_support::runWith(logmend, dir.path(), options).exitStatus, 1);
      EXPECT_EQ(stateOf(dir, d), State::BetweenRenames);
    }
    if (state == State::Untouched && counts[static_cast<int>(State::Untouched)] <= 20) {
      // A run after the kill repairs the log: the killed run's lock and
      // partial copy are gone with it.
      EXPECT_EQ(testing_support::runWith(logmend, dir.path(), options).exitStatus, 0) << "kill " << kill;
      EXPECT_EQ(stateOf(dir, d), State::Repaired) << "kill " << kill;
    }
  }
  // The kills fell both before and after the renames.
  EXPECT_GT(counts[static_cast<int>(State::Untouched)], 0);
  EXPECT_GT(counts[static_cast<int>(State::Repaired)], 0);
  RecordProperty("untouched", counts[0]);
  RecordProperty("repaired", counts[1]);
  RecordProperty("between_renames", counts[2]);
}

}  // namespace
