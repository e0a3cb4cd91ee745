// Work files of a program that replaces its output at once and keeps runs
// of its own beside it (LSORT): run files that never take a name, the
// unsynced commit over an existing target, the stale files of one target,
// and the program's own step on an ending signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "failure.h"
#include "test_support.h"
#include "work_file.h"

namespace {

using testing_support::directoryNames;
using testing_support::readFile;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace fs = std::filesystem;

long endedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

void writeText(int fd, const std::string& text) { ASSERT_EQ(writeAll(fd, text.data(), text.size()), 0); }

// Each test with unnamed files and with named ones.
class WorkFileReplaceTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { setUnnamedWorkFilesRefused(GetParam()); }
  void TearDown() override { setUnnamedWorkFilesRefused(false); }
  std::string dir() const { return dir_.path().string(); }
  std::string pidText() const { return std::to_string(::getpid()); }
  ScratchDir dir_;
};

TEST_P(WorkFileReplaceTest, ARunFileHasNoNameAndPassesATakenOne) {
  // Another file holds the first name a run file would take.
  const std::string taken = "DL3.TST.lsort-run-" + pidText() + "-0";
  writeFile(dir_ / taken, "someone else's");
  Descriptor run = createRunFile(dir(), "DL3.TST", "lsort", 0600);
  ASSERT_GE(run.fd, 0);
  writeText(run.fd, "a sorted run");
  EXPECT_EQ(directoryNames(dir_.path()), (std::vector<std::string>{taken}));
  EXPECT_EQ(readFile(dir_ / taken), "someone else's");
  char back[12];
  ASSERT_EQ(::pread(run.fd, back, sizeof back, 0), static_cast<ssize_t>(sizeof back));
  EXPECT_EQ(std::string(back, sizeof back), "a sorted run");
}

TEST_P(WorkFileReplaceTest, ARunFileInAMissingDirectoryNamesTheTarget) {
  try {
    createRunFile(dir() + "/missing", "DL3.TST", "lsort", 0600);
    FAIL() << "no error";
  } catch (const RunError& error) {
    EXPECT_EQ(error.number, kErrFileNotFound);
    EXPECT_EQ(error.place, "creating a work file for DL3.TST");
  }
}

TEST_P(WorkFileReplaceTest, TheUnsyncedCommitReplacesTheTargetWhole) {
  writeFile(dir_ / "DL3.TST", "the old sort");
  WorkFile file = createWorkFile(dir(), "DL3.TST", "lsort");
  writeText(file.file.fd, "the new sort");
  EXPECT_EQ(readFile(dir_ / "DL3.TST"), "the old sort");
  commitWorkFileUnsynced(file);
  EXPECT_TRUE(file.done);
  EXPECT_EQ(file.file.fd, -1);
  EXPECT_EQ(directoryNames(dir_.path()), (std::vector<std::string>{"DL3.TST"}));
  EXPECT_EQ(readFile(dir_ / "DL3.TST"), "the new sort");
}

TEST_P(WorkFileReplaceTest, ATargetThatCannotBeReplacedStaysAndTheWorkFileGoes) {
  // A directory with something in it: no file takes its name.
  fs::create_directory(dir_ / "DL3.TST");
  writeFile(dir_ / "DL3.TST" / "inside", "kept");
  WorkFile file = createWorkFile(dir(), "DL3.TST", "lsort");
  writeText(file.file.fd, "the new sort");
  try {
    commitWorkFileUnsynced(file);
    FAIL() << "no error";
  } catch (const RunError& error) {
    EXPECT_EQ(error.place, "putting DL3.TST in place");
  }
  EXPECT_TRUE(file.done);
  EXPECT_EQ(directoryNames(dir_.path()), (std::vector<std::string>{"DL3.TST"}));
  EXPECT_EQ(readFile(dir_ / "DL3.TST" / "inside"), "kept");
}

INSTANTIATE_TEST_SUITE_P(UnnamedAndNamed, WorkFileReplaceTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? std::string("Named") : std::string("Unnamed");
                         });

TEST(StaleWorkFilesOfATarget, OnlyThoseOfTheTargetWhoseProcessIsGoneOrThisOne) {
  ScratchDir dir;
  const std::string ended = std::to_string(endedProcess());
  const std::string self = std::to_string(::getpid());
  const std::string running = std::to_string(::getppid());
  const std::vector<std::string> stale = {
      "DL3.TST.lsort-" + ended + "-0",    "DL3.TST.lsort-" + ended + "-123", "DL3.TST.lsort-run-" + ended + "-4",
      "DL3.TST.lsort-" + self + "-0",  // an earlier process of this number
      "DL3.TST.lsort-run-" + self + "-2",
  };
  const std::vector<std::string> kept = {
      "DL3.TST.lsort-" + running + "-0",      // its sort goes on
      "DL3.TST.lsort-run-" + running + "-0",  //
      "OTHER.lsort-" + ended + "-0",          // another target's
      "DL3.TST.x.lsort-" + ended + "-0",      // the target DL3.TST.x's
      "XDL3.TST.lsort-" + ended + "-0",       //
      "DL3.TST.report-" + ended + "-0",       // another program's
      "DL3.TST.lsort-" + ended,               // no work names
      "DL3.TST.lsort-" + ended + "-",
      "DL3.TST.lsort-" + ended + "-1x",
      "DL3.TST.lsort-run-" + ended,
      "DL3.TST.lsort-run-x-0",
      "DL3.TST.lsort-run-run-" + ended + "-0",
      "DL3.TST.lsort--0",
      "DL3.TST.lsort-1234567890-0",
      "DL3.TST",
  };
  for (const std::string& name : stale) writeFile(dir / name, "left by a killed run");
  for (const std::string& name : kept) writeFile(dir / name, "someone else's");
  fs::create_directory(dir / ("DL3.TST.lsort-" + ended + "-9"));
  EXPECT_EQ(removeStaleWorkFilesOf(dir.path().string(), "DL3.TST", "lsort"), static_cast<int>(stale.size()));
  std::vector<std::string> expected = kept;
  expected.push_back("DL3.TST.lsort-" + ended + "-9");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(directoryNames(dir.path()), expected);
  EXPECT_EQ(removeStaleWorkFilesOf((dir / "missing").string(), "DL3.TST", "lsort"), 0);
}

// The program's own step runs after the work files went, and the process
// still ends by the signal.
int gSignalled = -1;  // the child's end of the pipe

void sayEnded() { [[maybe_unused]] const ssize_t put = ::write(gSignalled, "e", 1); }

TEST(WorkFileSignals, TheProgramsOwnStepRunsAfterTheWorkFilesWent) {
  ScratchDir dir;
  int ready[2];
  int ending[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(ending), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ending[0]);
    gSignalled = ending[1];
    setUnnamedWorkFilesRefused(true);
    installWorkFileCleanup(sayEnded);
    WorkFile file = createWorkFile(dir.path().string(), "DL3.TST", "lsort");
    [[maybe_unused]] const ssize_t put = ::write(ready[1], "r", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  ::close(ending[1]);
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(directoryNames(dir.path()), (std::vector<std::string>{"DL3.TST.lsort-" + std::to_string(child) + "-0"}));
  ::kill(child, SIGTERM);
  ASSERT_EQ(::read(ending[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'e');
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(directoryNames(dir.path()).empty());
  ::close(ready[0]);
  ::close(ending[0]);
}

}  // namespace
