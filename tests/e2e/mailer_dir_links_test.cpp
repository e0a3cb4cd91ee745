// Links planted under the fixed names of the mailer directory: hard links
// keep their bytes, a read-only scratch file still stops the run, a
// dangling link at the log creates nothing.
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

// ---- links planted under the fixed names ----

TEST(PlantedLinks, HardLinkedScratchFilesKeepTheirBytes) {
  ScratchDir dir;
  writeMailerDirectory(dir);
  writeFile(dir / "precious", "precious\n");
  writeFile(dir / "treasure", "treasure\n");
  fs::create_hard_link(dir / "precious", dir / "DL3.TMP");
  fs::create_hard_link(dir / "treasure", dir / "DL3.TST");
  ASSERT_EQ(runMtally(dir.path(), {"s", "y"}).exitStatus, 0);
  EXPECT_EQ(readFile(dir / "precious"), "precious\n");
  EXPECT_EQ(readFile(dir / "treasure"), "treasure\n");
  EXPECT_EQ(readFile(dir / "DL3.TMP"), extractOf13th());

  fs::remove(dir / "DL3.TMP");
  fs::create_hard_link(dir / "precious", dir / "DL3.TMP");
  ASSERT_EQ(runLogmend(dir.path()).exitStatus, 0);
  EXPECT_EQ(readFile(dir / "precious"), "precious\n");
}

TEST(PlantedLinks, ReadOnlyScratchFileStillStopsTheRun) {
  // Root may write any file: logmend runs as the user nobody, in a
  // directory open to it, from a copy it can reach.
  ScratchDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  writeFile(dir / "HUBMAIL.DL3", damagedLog());
  writeFile(dir / "DL3.TMP", "read only");
  fs::permissions(dir / "DL3.TMP", fs::perms::owner_read);
  RunOptions options;
  options.asNobody = true;
  const testing_support::ReachableProgram logmend("logmend");
  const RunResult result = testing_support::runProgram(logmend.path(), dir.path(), options);
  EXPECT_EQ(result.exitStatus, 75) << result.output;
  EXPECT_TRUE(contains(result.output, "Error 75 clearing DL3.TMP")) << result.output;
  EXPECT_EQ(readFile(dir / "DL3.TMP"), "read only");
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), damagedLog());
}

TEST(PlantedLinks, ADanglingLinkAtTheLogIsAnAccessErrorAndCreatesNothing) {
  for (const char* program : {"mtally", "logmend"}) {
    SCOPED_TRACE(program);
    ScratchDir dir;
    writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
    fs::create_directory(dir / "elsewhere");
    fs::create_symlink(dir / "elsewhere" / "target", dir / "HUBMAIL.DL3");
    const RunResult result = std::string(program) == "mtally" ? runMtally(dir.path(), {"?"}) : runLogmend(dir.path());
    EXPECT_EQ(result.exitStatus, 75);
    EXPECT_TRUE(contains(result.output, "Error 75 opening HUBMAIL.DL3: path/file access error\n")) << result.output;
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "target"));
    EXPECT_TRUE(fs::is_symlink(dir / "HUBMAIL.DL3"));
    EXPECT_FALSE(fs::exists(dir / "DL3.BAK"));
  }
}

TEST(PlantedLinks, ALinkToAnExistingLogIsStillFollowed) {
  ScratchDir dir;
  writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
  fs::create_directory(dir / "logs");
  writeFile(dir / "logs" / "traffic", logBytes(threeDays()));
  fs::create_symlink(dir / "logs" / "traffic", dir / "HUBMAIL.DL3");
  ASSERT_EQ(runMtally(dir.path(), {"s", "y"}).exitStatus, 0);
  EXPECT_EQ(readFile(dir / "DL3.TMP"), extractOf13th());
}

}  // namespace
