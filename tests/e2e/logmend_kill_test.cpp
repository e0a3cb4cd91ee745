// logmend killed at random moments (SIGKILL: no handler, no clean-up) on a
// damaged log. After every kill HUBMAIL.DL3 is the old log or the repaired
// one: untouched, linked (the old log also named DL3.BAK, the complete copy
// as DL3.TMP), or repaired with the original as DL3.BAK. Killed inside the
// swap, held open there by a delay injected into its rename, the same; and
// the man page's weekly line and an mtally run afterwards lose nothing.
// Where hard links are refused, the two renames leave a moment without a
// log, which mtally and logmend recognise and leave alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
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

enum class State { Untouched, Linked, Repaired, BetweenRenames, Lost };

State stateOf(const ScratchDir& dir, const DamagedLog& d) {
  const bool log = fs::exists(dir / "HUBMAIL.DL3");
  const bool backup = fs::exists(dir / "DL3.BAK");
  const bool copy = fs::exists(dir / "DL3.TMP");
  if (log && !backup && readFile(dir / "HUBMAIL.DL3") == d.log) return State::Untouched;
  if (log && backup && copy && fs::equivalent(dir / "HUBMAIL.DL3", dir / "DL3.BAK") &&
      readFile(dir / "HUBMAIL.DL3") == d.log && readFile(dir / "DL3.TMP") == d.repaired) {
    return State::Linked;
  }
  if (log && backup && !copy && readFile(dir / "HUBMAIL.DL3") == d.repaired && readFile(dir / "DL3.BAK") == d.log) {
    return State::Repaired;
  }
  if (!log && backup && copy && readFile(dir / "DL3.BAK") == d.log && readFile(dir / "DL3.TMP") == d.repaired) {
    return State::BetweenRenames;
  }
  return State::Lost;
}

int runShell(const std::string& command, const fs::path& directory) {
  SpawnOptions options;
  options.arguments = {"-c", command};
  return testing_support::runWith("/bin/sh", directory, options).exitStatus;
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
  int counts[5] = {0, 0, 0, 0, 0};
  bool linkedRetried = false;
  for (int kill = 0; kill < 250; ++kill) {
    ScratchDir dir;
    writeFile(dir / "HUBMAIL.DL3", d.log);
    testing_support::Spawned running = testing_support::spawnProgram(logmend, dir.path(), options);
    std::this_thread::sleep_for(std::chrono::microseconds(kill % 2 ? lateMoment(random) : anyMoment(random)));
    ::kill(running.pid, SIGKILL);
    testing_support::waitForProgram(running);
    const State state = stateOf(dir, d);
    ++counts[static_cast<int>(state)];
    // The log's name is never missing.
    ASSERT_NE(state, State::Lost) << "kill " << kill;
    ASSERT_NE(state, State::BetweenRenames) << "kill " << kill;
    if (state == State::Linked && !linkedRetried) {
      // The next run stops at the backup; the weekly line repairs again.
      linkedRetried = true;
      EXPECT_EQ(testing_support::runWith(logmend, dir.path(), options).exitStatus, 58);
      EXPECT_EQ(stateOf(dir, d), State::Linked);
      EXPECT_EQ(runShell("rm -f DL3.BAK && '" + logmend.string() + "'", dir.path()), 0);
      EXPECT_EQ(stateOf(dir, d), State::Repaired);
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
  RecordProperty("untouched", counts[static_cast<int>(State::Untouched)]);
  RecordProperty("repaired", counts[static_cast<int>(State::Repaired)]);
  RecordProperty("linked", counts[static_cast<int>(State::Linked)]);
}

// The process whose parent is `parent`, or -1 while there is none.
pid_t childOf(pid_t parent) {
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = readFile(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // After the name: the state, then the parent's number.
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    long ppid = 0;
    fields >> state >> ppid;
    if (ppid == parent) return static_cast<pid_t>(std::stol(name));
  }
  return -1;
}

// Waits up to ten seconds for the condition; false when it did not come.
template <typename Condition>
bool waitFor(Condition condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// logmend under strace, which holds it for a long while at the entry of a
// chosen system call of the swap (and makes the hard link fail where the
// case says so); the test kills logmend itself there.
struct SwapCase {
  const char* what;
  std::vector<std::string> injections;  // strace's -e inject=... expressions
  State killedIn;                       // the state at the kill
};

TEST(LogmendKilled, InsideTheSwapLosesNothingAndTheWeeklyLineRepairsAgain) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  const DamagedLog d = damagedLog(300);
  const fs::path logmend = programPath("logmend");
  const std::string delay = ":delay_enter=20000000";  // 20 s: far longer than the test waits
  const SwapCase cases[] = {
      {"between the link and the rename", {"renameat,renameat2,rename" + delay + ":when=1"}, State::Linked},
      {"hard links refused, between the two renames",
       {"linkat,link:error=EPERM", "renameat,renameat2,rename" + delay + ":when=2"},
       State::BetweenRenames},
  };
  for (const SwapCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    writeFile(dir / "HUBMAIL.DL3", d.log);
    writeFile(dir / "hubmail.aut", testing_support::sampleMailerConfiguration());
    SpawnOptions traced;
    traced.arguments = {"-f", "-o", "/dev/null", "-e", "trace=link,linkat,rename,renameat,renameat2"};
    for (const std::string& injection : c.injections) {
      traced.arguments.push_back("-e");
      traced.arguments.push_back("inject=" + injection);
    }
    traced.arguments.push_back(logmend.string());
    traced.environment["ASAN_OPTIONS"] = "detect_leaks=0";  // the leak checker cannot run under ptrace
    testing_support::Spawned strace = testing_support::spawnProgram("/usr/bin/strace", dir.path(), traced);
    // The moment the swap's first step is done and the next one is held.
    const bool held = waitFor([&] {
      return c.killedIn == State::Linked ? fs::exists(dir / "DL3.BAK") && fs::exists(dir / "DL3.TMP")
                                         : fs::exists(dir / "DL3.BAK") && !fs::exists(dir / "HUBMAIL.DL3");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const pid_t traced_logmend = childOf(strace.pid);
    if (traced_logmend > 0) ::kill(traced_logmend, SIGKILL);
    ::kill(strace.pid, SIGKILL);
    testing_support::waitForProgram(strace);
    ASSERT_TRUE(held) << "the swap was never held";
    ASSERT_GT(traced_logmend, 0);
    ASSERT_EQ(stateOf(dir, d), c.killedIn);

    // A report run after the kill loses nothing.
    SpawnOptions report;
    report.arguments = {"s", "y"};
    testing_support::fakeDateByPreload(report, "1995-10-05");
    const int mtallyStatus = testing_support::runWith(programPath("mtally"), dir.path(), report).exitStatus;
    if (c.killedIn == State::BetweenRenames) {
      // It stops at once: DL3.TMP is the repaired log.
      EXPECT_EQ(mtallyStatus, 1);
      EXPECT_EQ(stateOf(dir, d), State::BetweenRenames);
      EXPECT_EQ(testing_support::runWith(logmend, dir.path(), SpawnOptions{}).exitStatus, 1);
      EXPECT_EQ(stateOf(dir, d), State::BetweenRenames);
      continue;
    }
    EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), d.log);
    EXPECT_TRUE(fs::equivalent(dir / "HUBMAIL.DL3", dir / "DL3.BAK"));
    // The man page's weekly line repairs the log again.
    EXPECT_EQ(runShell("rm -f DL3.BAK && '" + logmend.string() + "'", dir.path()), 0);
    EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), d.repaired);
    EXPECT_EQ(readFile(dir / "DL3.BAK"), d.log);
    EXPECT_FALSE(fs::exists(dir / "DL3.TMP"));
  }
}

}  // namespace
