// The fixed names of the mailer directory in another case: found, the
// exact name first, two that differ only in case named and left alone.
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

// ---- names in another case ----

TEST(CaseBlindNames, UpperCaseConfigurationAndLowerCaseLogAreUsed) {
  ScratchDir dir;
  writeMailerDirectory(dir, "hubmail.dl3", "HUBMAIL.AUT");
  const RunResult result = runMtally(dir.path(), {"s", "y"});
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(readFile(dir / "DL3.TMP"), extractOf13th());
  EXPECT_FALSE(fs::exists(dir / "HUBMAIL.DL3"));  // no empty log beside it
  EXPECT_TRUE(contains(readFile(dir / "Y_SUM.045"), " System   1:100/1\n"));
}

TEST(CaseBlindNames, TheExactNameWinsOverOthersInAnotherCase) {
  ScratchDir dir;
  writeMailerDirectory(dir);
  writeFile(dir / "hubmail.dl3", "stray");
  writeFile(dir / "Hubmail.Dl3", "stray");
  const RunResult result = runMtally(dir.path(), {"s", "y"});
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(readFile(dir / "DL3.TMP"), extractOf13th());
}

TEST(CaseBlindNames, TwoLogsDifferingInCaseAreNamedAndNothingIsCreated) {
  ScratchDir dir;
  writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
  writeFile(dir / "hubmail.dl3", logBytes(threeDays()));
  writeFile(dir / "Hubmail.Dl3", "other");
  const RunResult result = runMtally(dir.path(), {"s", "y"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_TRUE(contains(result.output,
                       "Several files could be HUBMAIL.DL3: Hubmail.Dl3 and hubmail.dl3\n"
                       "Keep one of them under that name.\n"))
      << result.output;
  EXPECT_FALSE(fs::exists(dir / "HUBMAIL.DL3"));
  const RunResult repair = runLogmend(dir.path());
  EXPECT_EQ(repair.exitStatus, 1);
  EXPECT_TRUE(contains(repair.output, "Hubmail.Dl3 and hubmail.dl3")) << repair.output;
  EXPECT_EQ(directoryNames(dir.path()), (std::vector<std::string>{"Hubmail.Dl3", "hubmail.aut", "hubmail.dl3"}));
  EXPECT_EQ(readFile(dir / "hubmail.dl3"), logBytes(threeDays()));
}

TEST(CaseBlindNames, ScratchFilesInAnotherCaseAreCleared) {
  ScratchDir dir;
  writeMailerDirectory(dir);
  writeFile(dir / "dl3.tmp", "old extract");
  writeFile(dir / "Dl3.Tst", "old sorted extract");
  ASSERT_EQ(runMtally(dir.path(), {"s", "y"}).exitStatus, 0);
  EXPECT_FALSE(fs::exists(dir / "dl3.tmp"));
  EXPECT_FALSE(fs::exists(dir / "Dl3.Tst"));
  EXPECT_EQ(readFile(dir / "DL3.TMP"), extractOf13th());
}

TEST(CaseBlindNames, LogmendRepairsALowerCaseLogUnderItsOwnName) {
  ScratchDir dir;
  writeFile(dir / "hubmail.dl3", damagedLog());
  const RunResult result = runLogmend(dir.path());
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(readFile(dir / "hubmail.dl3"), repairedLog());
  EXPECT_EQ(readFile(dir / "DL3.BAK"), damagedLog());
  EXPECT_EQ(directoryNames(dir.path()), (std::vector<std::string>{"DL3.BAK", "hubmail.dl3"}));
}

TEST(CaseBlindNames, LogmendNeverReplacesABackupInAnotherCase) {
  ScratchDir dir;
  writeFile(dir / "hubmail.dl3", damagedLog());
  writeFile(dir / "dl3.bak", "older backup");
  const RunResult result = runLogmend(dir.path());
  EXPECT_EQ(result.exitStatus, 58);
  EXPECT_TRUE(contains(result.output,
                       "Renaming HUBMAIL.DL3 to DL3.BAK\n"
                       "Error 58 renaming hubmail.dl3 to DL3.BAK: file already exists\n"))
      << result.output;
  EXPECT_EQ(readFile(dir / "hubmail.dl3"), damagedLog());
  EXPECT_EQ(readFile(dir / "dl3.bak"), "older backup");
  EXPECT_EQ(readFile(dir / "DL3.TMP"), repairedLog());
  EXPECT_FALSE(fs::exists(dir / "DL3.BAK"));
}

}  // namespace
