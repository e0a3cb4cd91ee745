// LSORT's work files: unnamed while they are written, so that a kill at
// any moment leaves nothing behind, and work names that a killed run left
// removed by the next run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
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

namespace fs = std::filesystem;

using lsort_testing::kMtallyWords;
using lsort_testing::shuffledExtract;

// LSORT started in `dir` with no standard input or output, not waited for.
pid_t startLsort(const fs::path& dir, const std::map<std::string, std::string>& environment) {
  std::vector<std::string> argv = {programPath("LSORT").string()};
  argv.insert(argv.end(), kMtallyWords.begin(), kMtallyWords.end());
  std::vector<std::string> envStrings = testing_support::programEnvironment(environment, "");
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// A process number that no process has any more.
pid_t endedProcess() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(LsortWorkFiles, AKillAtAnyMomentLeavesNoFileBehind) {
  ScratchDir dir;
  const std::string input = shuffledExtract(200000, 5);
  writeFile(dir / "DL3.TMP", input);
  // A budget that makes runs and merges, so that a kill meets every kind
  // of work file.
  const std::map<std::string, std::string> environment = {{"LSORT_MEMORY", "1M"}};
  const auto started = std::chrono::steady_clock::now();
  RunOptions options;
  options.arguments = kMtallyWords;
  options.environment = environment;
  const auto clean = runProgram(programPath("LSORT"), dir.path(), options);
  ASSERT_EQ(clean.exitStatus, 0) << clean.errors;
  const auto lasted = std::chrono::steady_clock::now() - started;
  const std::string sorted = readFile(dir / "DL3.TST");
  ASSERT_EQ(sorted.size(), input.size());

  std::mt19937 random(17);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(lasted).count();
  for (int kill = 0; kill < 20; ++kill) {
    const pid_t pid = startLsort(dir.path(), environment);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % static_cast<unsigned>(span + 1)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The output is the old one or the new one, whole; a work name may
    // stay only from the moment between its naming and its rename, and the
    // next run removes it.
    EXPECT_TRUE(readFile(dir / "DL3.TST") == sorted) << "kill " << kill;
    for (const std::string& name : directoryNames(dir.path())) {
      if (name == "DL3.TMP" || name == "DL3.TST") continue;
      EXPECT_EQ(name.rfind("DL3.TST.lsort-" + std::to_string(pid) + "-", 0), 0u) << "kill " << kill << ": " << name;
    }
  }
  const auto last = runProgram(programPath("LSORT"), dir.path(), options);
  ASSERT_EQ(last.exitStatus, 0) << last.errors;
  EXPECT_TRUE(readFile(dir / "DL3.TST") == sorted);
  EXPECT_EQ(directoryNames(dir.path()), (std::vector<std::string>{"DL3.TMP", "DL3.TST"}));
}

TEST(LsortWorkFiles, TheNextRunRemovesWhatAnEndedRunLeftUnderAWorkName) {
  ScratchDir dir;
  writeFile(dir / "DL3.TMP", shuffledExtract(100, 3));
  const std::string ended = std::to_string(endedProcess());
  const std::string running = std::to_string(::getpid());
  const std::vector<std::string> stale = {"DL3.TST.lsort-" + ended + "-0", "DL3.TST.lsort-" + ended + "-17",
                                          "DL3.TST.lsort-run-" + ended + "-3"};
  const std::vector<std::string> kept = {
      "DL3.TST.lsort-" + running + "-0",  // a sort that still runs
      "DL3.TST.lsort-notes",              // no work name
      "DL3.TST.lsort-" + ended + "-x",    // no work name
      "DL3.TST.lsort-" + ended,           // no work name
      "OTHER.lsort-" + ended + "-0",      // beside another file
  };
  for (const std::string& name : stale) writeFile(dir / name, "left by a killed sort");
  for (const std::string& name : kept) writeFile(dir / name, "someone else's");
  // A directory of a work name is not LSORT's file either.
  fs::create_directory(dir / ("DL3.TST.lsort-" + ended + "-1"));
  RunOptions options;
  options.arguments = kMtallyWords;
  const auto result = runProgram(programPath("LSORT"), dir.path(), options);
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  std::vector<std::string> expected = kept;
  expected.push_back("DL3.TMP");
  expected.push_back("DL3.TST");
  expected.push_back("DL3.TST.lsort-" + ended + "-1");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(directoryNames(dir.path()), expected);
  for (const std::string& name : kept) EXPECT_EQ(readFile(dir / name), "someone else's") << name;
}

// Where the file system has no unnamed files, every work file of LSORT has
// a name from the start: the output's NAME.lsort-PID-N, a run's
// NAME.lsort-run-PID-N for the moment before it is removed.
const std::map<std::string, std::string> kNamedWorkFiles = {{"LSORT_MEMORY", "1M"}, {"MTALLY_TEST_NO_TMPFILE", "1"}};

TEST(LsortNamedWorkFiles, AKillLeavesOnlyItsWorkNamesAndTheNextRunRemovesThem) {
  ScratchDir dir;
  const std::string input = shuffledExtract(200000, 8);
  writeFile(dir / "DL3.TMP", input);
  const auto started = std::chrono::steady_clock::now();
  RunOptions options;
  options.arguments = kMtallyWords;
  options.environment = kNamedWorkFiles;
  const auto clean = runProgram(programPath("LSORT"), dir.path(), options);
  ASSERT_EQ(clean.exitStatus, 0) << clean.errors;
  const auto lasted = std::chrono::steady_clock::now() - started;
  const std::string sorted = readFile(dir / "DL3.TST");
  ASSERT_EQ(sorted.size(), input.size());
  EXPECT_EQ(directoryNames(dir.path()), (std::vector<std::string>{"DL3.TMP", "DL3.TST"}));

  std::mt19937 random(23);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(lasted).count();
  bool leftOne = false;
  for (int kill = 0; kill < 12; ++kill) {
    const pid_t pid = startLsort(dir.path(), kNamedWorkFiles);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % static_cast<unsigned>(span + 1)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(readFile(dir / "DL3.TST") == sorted) << "kill " << kill;
    const std::string own = std::to_string(pid) + "-";
    for (const std::string& name : directoryNames(dir.path())) {
      if (name == "DL3.TMP" || name == "DL3.TST") continue;
      // This kill's names, or those of earlier kills that this run had
      // not reached yet.
      const bool workName = name.rfind("DL3.TST.lsort-", 0) == 0;
      EXPECT_TRUE(workName) << "kill " << kill << ": " << name;
      if (workName && name.find(own) != std::string::npos) leftOne = true;
    }
  }
  // The sort was killed while its output had a work name.
  EXPECT_TRUE(leftOne);
  const auto last = runProgram(programPath("LSORT"), dir.path(), options);
  ASSERT_EQ(last.exitStatus, 0) << last.errors;
  EXPECT_TRUE(readFile(dir / "DL3.TST") == sorted);
  EXPECT_EQ(directoryNames(dir.path()), (std::vector<std::string>{"DL3.TMP", "DL3.TST"}));
}

TEST(LsortNamedWorkFiles, SigtermRemovesTheOutputsWorkName) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo((dir / "DL3.TMP").c_str(), 0600), 0);
  writeFile(dir / "DL3.TST", "kept");
  const pid_t pid = startLsort(dir.path(), kNamedWorkFiles);
  // Opening the FIFO waits for LSORT to open it; its work name comes next.
  const int fifo = ::open((dir / "DL3.TMP").c_str(), O_WRONLY);
  ASSERT_GE(fifo, 0);
  const std::string workName = "DL3.TST.lsort-" + std::to_string(pid) + "-0";
  const std::string part = shuffledExtract(40000, 4);
  ASSERT_EQ(::write(fifo, part.data(), part.size()), static_cast<ssize_t>(part.size()));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(dir / workName) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(fs::exists(dir / workName));
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(fifo);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(readFile(dir / "DL3.TST"), "kept");
  EXPECT_EQ(directoryNames(dir.path()), (std::vector<std::string>{"DL3.TMP", "DL3.TST"}));
}

}  // namespace
