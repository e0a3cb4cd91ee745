// mtally as a program, up to the report request: the start screen, the
// scratch files, the log created when missing, and the early stops.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "reachable_program.h"
#include "test_support.h"

namespace {

using testing_support::programPath;
using testing_support::readFile;
using testing_support::recordString;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::sampleMailerConfiguration;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace fs = std::filesystem;

RunResult runMtally(const ScratchDir& dir, const RunOptions& options = {}) {
  return testing_support::runProgram(programPath("mtally"), dir.path(), options);
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(MtallySpine, MissingConfigurationEndsInTheErrorReport) {
  ScratchDir dir;
  writeFile(dir / "DL3.TMP", "old extract");
  writeFile(dir / "DL3.TST", "old sorted extract");
  const RunResult run = runMtally(dir);
  EXPECT_EQ(run.exitStatus, 53);
  EXPECT_TRUE(startsWith(run.output, "Initializing...\nError 53 ")) << run.output;
  EXPECT_NE(run.output.find("hubmail.aut"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("file not found"), std::string::npos) << run.output;
  // The scratch files were cleared first; the log is opened only later.
  EXPECT_FALSE(fs::exists(dir / "DL3.TMP"));
  EXPECT_FALSE(fs::exists(dir / "DL3.TST"));
  EXPECT_FALSE(fs::exists(dir / "HUBMAIL.DL3"));
}

TEST(MtallySpine, UsageRunStillClearsTheScratchFilesAndCreatesTheLog) {
  ScratchDir dir;
  writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
  writeFile(dir / "DL3.TMP", "old extract");
  writeFile(dir / "DL3.TST", "old sorted extract");
  RunOptions options;
  options.arguments = {"?"};
  const RunResult run = runMtally(dir, options);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_TRUE(startsWith(run.output, "Initializing...\n")) << run.output;
  EXPECT_NE(run.output.find("VALID COMMAND LINE OPTIONS:"), std::string::npos) << run.output;
  ASSERT_TRUE(fs::exists(dir / "HUBMAIL.DL3"));
  EXPECT_EQ(fs::file_size(dir / "HUBMAIL.DL3"), 0u);
  ASSERT_TRUE(fs::exists(dir / "DL3.TMP"));
  EXPECT_EQ(fs::file_size(dir / "DL3.TMP"), 0u);
  EXPECT_FALSE(fs::exists(dir / "DL3.TST"));
}

TEST(MtallySpine, LinkPlantedAsScratchFileStopsTheRunAndSparesItsTarget) {
  for (const char* name : {"DL3.TMP", "DL3.TST"}) {
    ScratchDir dir;
    writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
    writeFile(dir / "precious", "keep me");
    fs::create_symlink(dir / "precious", dir / name);
    const RunResult run = runMtally(dir);
    EXPECT_EQ(run.exitStatus, 75) << name;
    EXPECT_TRUE(startsWith(run.output, "Initializing...\nError 75 ")) << name << ": " << run.output;
    EXPECT_NE(run.output.find(name), std::string::npos) << run.output;
    EXPECT_EQ(readFile(dir / "precious"), "keep me") << name;
    EXPECT_TRUE(fs::is_symlink(dir / name)) << name;
  }
}

TEST(MtallySpine, UndefinedWordLeavesAnEmptyExtract) {
  ScratchDir dir;
  writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
  const std::string log = recordString({.date = "910101"}) + recordString({.date = "910102"});
  writeFile(dir / "HUBMAIL.DL3", log);
  RunOptions options;
  options.arguments = {"x"};
  const RunResult run = runMtally(dir, options);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.output, "Initializing...\nX is not a defined command!\n");
  EXPECT_EQ(fs::file_size(dir / "DL3.TMP"), 0u);
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), log);
}

TEST(MtallySpine, EmptyLogEndsInMajorMalfunction) {
  ScratchDir dir;
  writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
  RunOptions options;
  options.input = "910101\n911231\nD\n";
  const RunResult run = runMtally(dir, options);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.output,
            "Initializing...\n"
            "HUBMAIL.DL3 contains records from  through .\n"
            "\n"
            "What is the Starting Date (YYMMDD) for this report? 910101\n"
            "What is the Ending Date (YYMMDD) for this report? 911231\n"
            "What report format, (S)ummary or (D)etailed? D\n"
            "Scanning HUBMAIL.DL3 for starting record.\n"
            "Record #     1\n"
            "Scanning HUBMAIL.DL3 for ending record.\n"
            "Record #     1\n"
            "Major Malfunction with those dates!\n");
  EXPECT_EQ(fs::file_size(dir / "HUBMAIL.DL3"), 0u);
  EXPECT_EQ(fs::file_size(dir / "DL3.TMP"), 0u);
  EXPECT_FALSE(fs::exists(dir / "DL3.TST"));
}

}  // namespace

namespace {

// A directory the user nobody may work in, for the refused-access runs.
void openToEveryone(const ScratchDir& dir) { fs::permissions(dir.path(), fs::perms::all); }

TEST(MtallySpine, ReadOnlyScratchFileStopsTheRunUntouched) {
  ScratchDir dir;
  openToEveryone(dir);
  writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
  writeFile(dir / "DL3.TMP", "old extract");
  fs::permissions(dir / "DL3.TMP", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  RunOptions options;
  options.asNobody = true;
  options.arguments = {"?"};
  const testing_support::ReachableProgram mtally("mtally");
  const RunResult run = testing_support::runProgram(mtally.path(), dir.path(), options);
  EXPECT_EQ(run.exitStatus, 75) << run.output;
  EXPECT_NE(run.output.find("Error 75 clearing DL3.TMP"), std::string::npos) << run.output;
  EXPECT_EQ(readFile(dir / "DL3.TMP"), "old extract");
  EXPECT_FALSE(fs::exists(dir / "HUBMAIL.DL3"));
}

TEST(MtallySpine, FullDiskWhileExtractingStopsBeforeTheSort) {
  ScratchDir dir;
  writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
  std::string log;
  for (int day = 1; day <= 28; ++day) {
    for (int node = 1; node <= 20; ++node) {
      const std::string date = "9102" + std::string(day < 10 ? "0" : "") + std::to_string(day);
      log += recordString({.date = date, .node = static_cast<std::int16_t>(node)});
    }
  }
  writeFile(dir / "HUBMAIL.DL3", log);
  RunOptions options;
  options.input = "910101\n911231\nD\n";
  options.fileSizeLimit = 4096;  // the log itself is only read
  const RunResult run = runMtally(dir, options);
  EXPECT_EQ(run.exitStatus, 61) << run.output;
  EXPECT_NE(run.output.find("Error 61 writing DL3.TMP: disk full"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(dir / "DL3.TST"));
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), log);
}

}  // namespace
