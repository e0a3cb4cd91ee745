// A repair of the log in the mailer directory: one stopped between its
// renames is said and left as it is, and the repaired log keeps the
// owner and the mode of the log.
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

// ---- a repair stopped between its renames ----

TEST(InterruptedRepair, LogmendSaysWhatItFoundAndTouchesNothing) {
  struct Case {
    bool copyThere;
    std::string advice;
  };
  const Case cases[] = {
      {true,
       "HUBMAIL.DL3 is missing and DL3.BAK is there: a repair stopped between\n"
       "its two renames. DL3.TMP is the repaired log, DL3.BAK the log before it.\n"
       "Rename DL3.TMP to HUBMAIL.DL3 to keep the repair, or DL3.BAK back to\n"
       "HUBMAIL.DL3 to keep the old log. Nothing has been changed.\n"},
      {false,
       "HUBMAIL.DL3 is missing and DL3.BAK is there: a repair did not finish.\n"
       "Rename DL3.BAK back to HUBMAIL.DL3 and run logmend again.\n"
       "Nothing has been changed.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copyThere);
    ScratchDir dir;
    writeFile(dir / "DL3.BAK", damagedLog());
    if (c.copyThere) writeFile(dir / "DL3.TMP", repairedLog());
    const std::vector<std::string> before = directoryNames(dir.path());
    const RunResult result = runLogmend(dir.path());
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, c.advice);
    EXPECT_EQ(directoryNames(dir.path()), before);
    EXPECT_EQ(readFile(dir / "DL3.BAK"), damagedLog());
    if (c.copyThere) {
      EXPECT_EQ(readFile(dir / "DL3.TMP"), repairedLog());
    }
  }
}

// mtally in the same state would clear DL3.TMP, the repaired log, and
// create an empty log beside the backup: it stops with logmend's words.
TEST(InterruptedRepair, MtallySaysWhatLogmendSaysAndTouchesNothing) {
  for (const bool copyThere : {true, false}) {
    SCOPED_TRACE(copyThere);
    ScratchDir dir;
    writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
    writeFile(dir / "DL3.BAK", damagedLog());
    if (copyThere) writeFile(dir / "DL3.TMP", repairedLog());
    const std::vector<std::string> before = directoryNames(dir.path());
    const std::string advice = runLogmend(dir.path()).output;
    const RunResult result = runMtally(dir.path(), {"s", "y"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, "Initializing...\n" + advice);
    EXPECT_NE(advice.find("Nothing has been changed."), std::string::npos);
    EXPECT_EQ(directoryNames(dir.path()), before);
    EXPECT_EQ(readFile(dir / "DL3.BAK"), damagedLog());
    if (copyThere) {
      EXPECT_EQ(readFile(dir / "DL3.TMP"), repairedLog());
    }
  }
}

// ---- the repaired log keeps the original's owner and mode ----

TEST(OwnerAndMode, TheRepairedLogKeepsTheModeOfTheLog) {
  ScratchDir dir;
  writeFile(dir / "HUBMAIL.DL3", damagedLog());
  ::chmod((dir / "HUBMAIL.DL3").c_str(), 0660);
  ASSERT_EQ(runLogmend(dir.path()).exitStatus, 0);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "HUBMAIL.DL3").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0660u);
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), repairedLog());
}

TEST(OwnerAndMode, RootRepairingTheMailersPrivateLogGivesItBackToTheMailer) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  ScratchDir dir;
  writeFile(dir / "HUBMAIL.DL3", damagedLog());
  ASSERT_EQ(::chown((dir / "HUBMAIL.DL3").c_str(), 65534, 65534), 0);
  ::chmod((dir / "HUBMAIL.DL3").c_str(), 0600);
  const RunResult result = runLogmend(dir.path());
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_FALSE(contains(result.output, "owner")) << result.output;
  struct stat info {};
  ASSERT_EQ(::stat((dir / "HUBMAIL.DL3").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), repairedLog());
}

TEST(OwnerAndMode, AnOwnerThatCannotBeGivenIsSaidAndTheModeIsKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run logmend as another user";
  ScratchDir dir;
  // A directory and a log that the user nobody may write, and logmend
  // where nobody can run it.
  fs::permissions(dir.path(), fs::perms::all);
  fs::copy_file(programPath("logmend"), dir / "logmend");
  fs::permissions(dir / "logmend", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
  writeFile(dir / "HUBMAIL.DL3", damagedLog());
  ::chmod((dir / "HUBMAIL.DL3").c_str(), 0666);
  RunOptions options;
  options.asNobody = true;
  options.arguments = {"-x", (dir / "logmend").string()};
  if (testing_support::runProgram("/usr/bin/test", dir.path(), options).exitStatus != 0) {
    GTEST_SKIP() << "the temporary directory is closed to the user nobody";
  }
  options.arguments.clear();
  const RunResult result = testing_support::runProgram(dir / "logmend", dir.path(), options);
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_TRUE(contains(result.output,
                       "The owner of HUBMAIL.DL3 cannot be kept: the repaired log belongs to\n"
                       "the user running logmend; its mode is kept.\n"))
      << result.output;
  struct stat info {};
  ASSERT_EQ(::stat((dir / "HUBMAIL.DL3").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0666u);
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), repairedLog());
}

}  // namespace
