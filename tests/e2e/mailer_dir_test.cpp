// The mailer directory as careless users and other programs leave it:
// closed standard descriptors, hubmail.aut edited on Linux, an answer
// without a line end, a directory whose name the hand-over must carry.
// Whatever happens, the log is never lost.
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

// ---- closed standard descriptors ----

TEST(ClosedDescriptors, LogmendWithoutStandardOutputNeverWritesIntoTheLog) {
  // Big enough that the copy passes the file-size limit and the write fails.
  std::string log = damagedLog();
  for (int i = 0; i < 200; ++i) log += repairedLog();
  ScratchDir dir;
  writeFile(dir / "HUBMAIL.DL3", log);
  SpawnOptions options;
  options.output = Output::Closed;  // standard input open: the log would be descriptor 1
  options.fileSizeLimit = 4096;
  const RunResult result = testing_support::runWith(programPath("logmend"), dir.path(), options);
  EXPECT_EQ(result.exitStatus, 61);
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), log);
  EXPECT_FALSE(fs::exists(dir / "DL3.BAK"));
}

TEST(ClosedDescriptors, MtallyWithoutStandardInputAndOutputBuildsTheRightExtract) {
  ScratchDir dir;
  writeMailerDirectory(dir);
  SpawnOptions options;
  options.arguments = {"s", "y"};
  if (!testing_support::fakeDateByPreload(options, "1995-02-14")) GTEST_SKIP() << "no libfaketime";
  options.input = Input::Closed;
  options.output = Output::Closed;
  // The exit status is the report module's, which meets its own closed
  // descriptors; what mtally itself writes is checked here.
  testing_support::runWith(programPath("mtally"), dir.path(), options);
  EXPECT_EQ(readFile(dir / "DL3.TMP"), extractOf13th());
  EXPECT_EQ(fs::file_size(dir / "DL3.TST"), extractOf13th().size());
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), logBytes(threeDays()));
}

TEST(ClosedDescriptors, MtallyWithoutAnyStandardDescriptorWritesNothingIntoItsFiles) {
  // The log would be standard input and DL3.TMP standard output: the
  // dialogue would read the log and the screen would land in DL3.TMP.
  ScratchDir dir;
  writeMailerDirectory(dir);
  SpawnOptions options;
  options.input = Input::Closed;
  options.output = Output::Closed;
  const RunResult result = testing_support::runWith(programPath("mtally"), dir.path(), options);
  EXPECT_EQ(result.exitStatus, 62);
  EXPECT_EQ(readFile(dir / "DL3.TMP"), "");
  EXPECT_FALSE(fs::exists(dir / "DL3.TST"));
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), logBytes(threeDays()));
}

TEST(ClosedDescriptors, MtallyWithoutStandardInputMeetsTheEndOfInputAtTheFirstQuestion) {
  ScratchDir dir;
  writeMailerDirectory(dir);
  SpawnOptions options;
  options.input = Input::Closed;
  const RunResult result = testing_support::runWith(programPath("mtally"), dir.path(), options);
  EXPECT_EQ(result.exitStatus, 62);
  EXPECT_TRUE(contains(result.output,
                       "What is the Starting Date (YYMMDD) for this report?\n"
                       "Error 62 reading the keyboard: input past end\n"))
      << result.output;
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), logBytes(threeDays()));
}

// ---- hubmail.aut edited on Linux ----

TEST(ConfigurationLineEnds, LineFeedsAndCarriageReturnsAloneEndLines) {
  for (const std::string end : {"\n", "\r", "\r\n"}) {
    SCOPED_TRACE(testing::PrintToString(end));
    std::string text;
    for (const char* line : {"HUBMAIL", "Sysop", "System", "City", "Zone  2", "Net   250", "Node  17", "End"}) {
      text += std::string(line) + end;
    }
    ScratchDir dir;
    writeMailerDirectory(dir, "HUBMAIL.DL3", "hubmail.aut", text);
    const RunResult result = runMtally(dir.path(), {"s", "y"});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_TRUE(contains(readFile(dir / "Y_SUM.045"), " System   2:250/17\n")) << readFile(dir / "Y_SUM.045");
  }
}

// ---- input without a line end ----

long residentKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(EndlessInput, AnswerWithoutALineEndKeepsTheMemoryFlat) {
  ScratchDir dir;
  writeMailerDirectory(dir);
  SpawnOptions options;
  options.input = Input::Pipe;
  testing_support::Spawned running = testing_support::spawnProgram(programPath("mtally"), dir.path(), options);
  // A write into the pipe returns only when mtally has read all of it but
  // what the pipe holds (64 kB), so each look at its memory follows a
  // known amount of the answer: zero bytes, as from /dev/zero, and no line
  // end.
  const std::string block(256 * 1024, '\0');
  testing_support::sendInput(running, block);
  const long early = residentKilobytes(running.pid);
  for (int i = 0; i < 4; ++i) testing_support::sendInput(running, block);
  const long late = residentKilobytes(running.pid);
  const testing_support::RunResult ended = testing_support::waitForProgram(running);
  ASSERT_GT(early, 0);
  // A megabyte more of the answer read, not a megabyte more kept.
  EXPECT_LT(late - early, 256) << early << " kB, then " << late << " kB";
  // The whole of it was one answer; the next question meets the end of
  // the input.
  EXPECT_EQ(ended.exitStatus, 62);
  EXPECT_TRUE(contains(ended.output,
                       "What is the Ending Date (YYMMDD) for this report?\n"
                       "Error 62 reading the keyboard: input past end\n"))
      << ended.output;
}

// ---- the hand-over ----

TEST(HandOver, ADirectoryWithAColonRunsTheSortByItsFullPath) {
  ScratchDir dir;
  writeMailerDirectory(dir);
  const fs::path bin = dir / "odd:place 'x'";
  fs::create_directory(bin);
  for (const char* name : {"mtally", "LSORT", "SUMMARY2"}) fs::copy_file(programPath(name), bin / name);
  const RunResult result = runMtally(dir.path(), {"s", "y"}, bin / "mtally");
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_FALSE(contains(result.output, "not found")) << result.output;
  EXPECT_EQ(fs::file_size(dir / "DL3.TST"), extractOf13th().size());
  EXPECT_FALSE(contains(readFile(dir / "Y_SUM.045"), "No echomail traffic in this period."));
}

// A module that cannot be started: the error report, on the screen and,
// in batch use, on standard error, with its number as the exit status.
TEST(HandOver, AConfigurationLineTooLongForAnArgumentIsAnErrorReport) {
  ScratchDir dir;
  const std::string huge(200 * 1024, '7');
  writeMailerDirectory(dir, "HUBMAIL.DL3", "hubmail.aut",
                       "HUBMAIL\r\nSysop\r\nSystem\r\nCity\r\nZone  1\r\n" + huge + "\r\nNode  1\r\nEnd\r\n");
  const RunResult result = runMtally(dir.path(), {"s", "y"});
  const std::string report =
      "Error 5 handing line 6 of hubmail.aut to the report module (too long for one argument): "
      "illegal function call\n";
  EXPECT_EQ(result.exitStatus, 5);
  // Said as soon as the line is read, before the log is opened; the
  // screen's 80 columns wrap the line.
  EXPECT_TRUE(contains(result.output, report.substr(0, 80) + "\n" + report.substr(80)))
      << result.output.substr(0, 2000);
  EXPECT_EQ(result.errors, report);
  EXPECT_FALSE(fs::exists(dir / "DL3.TMP"));
}

}  // namespace
