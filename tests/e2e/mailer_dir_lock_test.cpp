// Two runs in one mailer directory at once: the second is refused while
// the first holds the directory's lock, through its sort and its report
// module, and a directory that cannot hold the lock is refused.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mailer_dir_support.h"
#include "reachable_program.h"
#include "spawn_support.h"
#include "test_support.h"

namespace {

using testing_support::directoryNames;
using testing_support::extractRecordOf;
using testing_support::Input;
using testing_support::logBytes;
using testing_support::Output;
using testing_support::programPath;
using testing_support::readFile;
using testing_support::RecordFields;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::sampleMailerConfiguration;
using testing_support::ScratchDir;
using testing_support::SpawnOptions;
using testing_support::writeFile;

using namespace mailer_dir_testing;

namespace fs = std::filesystem;

// ---- two runs at once ----

// Starts mtally with no command words and waits until it has gone on to
// its dialogue: the screen "Initializing..." is written out when the
// dialogue clears it, after the lock is taken and DL3.TMP is made, and
// from there the run touches no entry of the directory until it has its
// answers.
testing_support::Spawned startMtallyInItsDialogue(const fs::path& dir) {
  SpawnOptions first;
  first.fakeDate = "1995-02-14";
  first.input = Input::Pipe;
  first.output = Output::Pipe;
  testing_support::Spawned running = testing_support::spawnProgram(programPath("mtally"), dir, first);
  EXPECT_TRUE(testing_support::waitForOutput(running, "Initializing...\n")) << running.output;
  return running;
}

TEST(DirectoryLock, SecondRunsAreRefusedWhileTheFirstWaitsInItsDialogue) {
  ScratchDir dir;
  writeMailerDirectory(dir);
  testing_support::Spawned running = startMtallyInItsDialogue(dir.path());
  ASSERT_TRUE(fs::exists(dir / "DL3.TMP"));
  const std::vector<std::string> before = directoryNames(dir.path());

  const RunResult second = runMtally(dir.path(), {"s", "y"});
  EXPECT_NE(second.exitStatus, 0);
  EXPECT_EQ(second.output, "Initializing...\n" + kInUse);
  const RunResult repair = runLogmend(dir.path());
  EXPECT_NE(repair.exitStatus, 0);
  EXPECT_EQ(repair.output, kInUse);

  EXPECT_EQ(directoryNames(dir.path()), before);
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), logBytes(threeDays()));
  EXPECT_TRUE(fs::exists(dir / "DL3.TMP"));

  // The first run goes on undisturbed.
  testing_support::sendInput(running, "950213\n950213\nS\n");
  const RunResult done = testing_support::waitForProgram(running);
  EXPECT_EQ(done.exitStatus, 0) << done.output;
  EXPECT_EQ(readFile(dir / "DL3.TMP"), extractOf13th());
  EXPECT_TRUE(fs::exists(dir / "USER_DET.045")) << done.output;

  // Its end gave the directory free: nothing stale is left.
  const RunResult after = runLogmend(dir.path());
  EXPECT_EQ(after.exitStatus, 0) << after.output;
}

// A directory that may be written and searched but not read (0333) cannot
// be opened to hold the lock: a run there is refused, touching nothing,
// rather than run beside another one. Root may read any directory, so the
// runs are the user nobody's.
TEST(DirectoryLock, ADirectoryThatMayNotBeReadIsRefusedRatherThanRunUnlocked) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  ScratchDir dir;
  writeMailerDirectory(dir);
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
    fs::permissions(entry.path(),
                    fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
  }
  const std::vector<std::string> before = directoryNames(dir.path());
  ::chmod(dir.path().c_str(), 0333);
  const std::string refused =
      "This directory may not be read, so this run cannot lock it against another\n"
      "mtally or logmend run. Give read permission on it (chmod u+r .) and run again.\n";
  for (const char* program : {"mtally", "logmend"}) {
    SCOPED_TRACE(program);
    const testing_support::ReachableProgram reachable(program);
    RunOptions options;
    options.asNobody = true;
    options.fakeDate = "1995-02-14";
    if (std::string(program) == "mtally") options.arguments = {"s", "y"};
    const RunResult result = testing_support::runProgram(reachable.path(), dir.path(), options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, (std::string(program) == "mtally" ? "Initializing...\n" : "") + refused);
    EXPECT_EQ(directoryNames(dir.path()), before);
    EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), logBytes(threeDays()));
  }
}

TEST(DirectoryLock, IsHeldThroughTheSortAndTheReportModule) {
  ScratchDir dir;
  writeMailerDirectory(dir);
  const fs::path bin = dir / "bin";
  fs::create_directory(bin);
  for (const char* name : {"mtally", "LSORT"}) fs::copy_file(programPath(name), bin / name);
  const std::string tryLogmend = "'" + programPath("logmend").string() + "' > TRIED 2>&1; echo $? >> TRIED";
  // The interpreter tries a repair before it runs the sort, the module
  // after it.
  writeFile(bin / "interpreter", "#!/bin/sh\n" + tryLogmend + "\nexec /bin/sh \"$@\"\n");
  writeFile(bin / "SUMMARY2", "#!/bin/sh\nmv TRIED TRIED_DURING_SORT\n" + tryLogmend + "\n");
  fs::permissions(bin / "interpreter", fs::perms::owner_all);
  fs::permissions(bin / "SUMMARY2", fs::perms::owner_all);
  RunOptions options;
  options.arguments = {"s", "y"};
  options.fakeDate = "1995-02-14";
  options.environment = {{"COMSPEC", (bin / "interpreter").string()}};
  const RunResult result = testing_support::runProgram(bin / "mtally", dir.path(), options);
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(readFile(dir / "TRIED_DURING_SORT"), kInUse + "1\n");
  EXPECT_EQ(readFile(dir / "TRIED"), kInUse + "1\n");
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), logBytes(threeDays()));
  EXPECT_FALSE(fs::exists(dir / "DL3.BAK"));
  EXPECT_EQ(fs::file_size(dir / "DL3.TST"), extractOf13th().size());
}

TEST(DirectoryLock, TheSortAndTheReportModulesRunByHandTakeNoLock) {
  ScratchDir dir;
  writeMailerDirectory(dir);
  writeFile(dir / "SORTME", extractOf13th());
  testing_support::Spawned running = startMtallyInItsDialogue(dir.path());
  ASSERT_TRUE(fs::exists(dir / "DL3.TMP"));
  RunOptions sort;
  sort.arguments = {"-H", "H", "C", "C", "SORTME", "SORTED", "F", "41", "30", "2", "I", "A", "0"};
  const RunResult sorted = testing_support::runProgram(programPath("LSORT"), dir.path(), sort);
  EXPECT_EQ(sorted.exitStatus, 0) << sorted.output << sorted.errors;
  EXPECT_EQ(fs::file_size(dir / "SORTED"), extractOf13th().size());
  RunOptions report;
  report.arguments = {"02-13-1995", "02-13-1995", "1", "100", "1", "BYHAND.045"};
  const RunResult reported = testing_support::runProgram(programPath("SUMMARY2"), dir.path(), report);
  EXPECT_FALSE(contains(reported.output + reported.errors, kInUse));
  const RunResult done = testing_support::waitForProgram(running);
  EXPECT_EQ(done.exitStatus, 62);
}

}  // namespace
