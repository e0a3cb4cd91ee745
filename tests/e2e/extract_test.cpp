// mtally as a program from the period to DL3.TMP: a generated log, the
// period named by the Y option under a fixed date or typed in the dialogue,
// and the extract checked byte for byte against the records it must hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testing_support::logBytes;
using testing_support::programPath;
using testing_support::readFile;
using testing_support::RecordFields;
using testing_support::recordString;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::sampleMailerConfiguration;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace fs = std::filesystem;

// Twenty records a day from 02-10-1995 to 02-16-1995, their fields mixed so
// that every filter and both normalised fields meet each of their cases.
std::vector<RecordFields> generatedLog() {
  const char* areas[] = {"FIDONEWS", "", "ABCDEFGHIJKLMNOP", "NET_DEV", "C_ECHO"};
  const std::int16_t zones[] = {1, 2, -1, 999, 1000, 0, 3};
  const std::int16_t points[] = {0x2020, 0x0020, 0, 7};
  std::vector<RecordFields> records;
  for (int day = 10; day <= 16; ++day) {
    for (int i = 0; i < 20; ++i) {
      RecordFields f;
      f.date = "9502" + std::to_string(day);
      f.area = areas[i % 5];
      if (i % 6 == 1) f.area_len = 200;
      if (i % 6 == 2) f.area_len = 3;
      f.filler = static_cast<unsigned char>(0xA0 + i);
      f.zone = zones[i % 7];
      f.net = static_cast<std::int16_t>(i % 3 == 0 ? 250 : 251);
      f.node = static_cast<std::int16_t>(day * 100 + i);
      f.point = points[i % 4];
      f.dup_count = static_cast<std::int16_t>(i % 4 == 3 ? 0 : i);
      f.traffic_count = static_cast<std::int16_t>(i % 9 == 4 ? 0 : 10 + i);
      records.push_back(f);
    }
  }
  return records;
}

// The extract stated plainly: the records dated within the period that pass
// the filters, with the area cut to its length and completed by zero bytes
// and a point of two blanks made zero.
std::string expectedExtract(const std::vector<RecordFields>& records, const std::string& first, const std::string& last,
                            bool dupsOnly, int onlyNet) {
  std::string extract;
  for (RecordFields f : records) {
    if (f.date < first || f.date > last) continue;
    if (dupsOnly && f.dup_count == 0) continue;
    if (f.zone > 999 || f.zone < 0 || f.traffic_count == 0) continue;
    if (onlyNet > 0 && f.net != onlyNet) continue;
    extract += testing_support::extractRecordOf(f);
  }
  return extract;
}

struct MtallyRun {
  ScratchDir dir;
  RunResult result;
};

void runMtally(MtallyRun& run, const std::vector<RecordFields>& log, const RunOptions& options) {
  writeFile(run.dir / "hubmail.aut", sampleMailerConfiguration());
  writeFile(run.dir / "HUBMAIL.DL3", logBytes(log));
  run.result = testing_support::runProgram(programPath("mtally"), run.dir.path(), options);
}

TEST(MtallyExtract, YesterdayUnderAFixedDate) {
  const std::vector<RecordFields> log = generatedLog();
  MtallyRun run;
  RunOptions options;
  options.arguments = {"y"};
  options.fakeDate = "1995-02-14";
  runMtally(run, log, options);
  const std::string extract = readFile(run.dir / "DL3.TMP");
  EXPECT_EQ(extract, expectedExtract(log, "950213", "950213", false, 0)) << run.result.output;
  EXPECT_FALSE(extract.empty());
  // Records 61 to 80 are the period; the last progress line stays on row 1.
  const std::string lastProgress = "Reading record # 80 " + std::string(10, ' ') + "100.0 % completed.\n";
  EXPECT_NE(run.result.output.find(lastProgress + "Building DL3.TMP from valid HUBMAIL.DL3 records.\n"),
            std::string::npos)
      << run.result.output;
  EXPECT_EQ(readFile(run.dir / "HUBMAIL.DL3"), logBytes(log));
}

TEST(MtallyExtract, TypedDatesWithDupsAndOneNet) {
  const std::vector<RecordFields> log = generatedLog();
  MtallyRun run;
  RunOptions options;
  options.arguments = {"dups"};
  options.input = "950211\n950214\nS\n";
  options.environment = {{"ONLYNET", "250"}};
  runMtally(run, log, options);
  const std::string extract = readFile(run.dir / "DL3.TMP");
  EXPECT_EQ(extract, expectedExtract(log, "950211", "950214", true, 250)) << run.result.output;
  EXPECT_FALSE(extract.empty());
  EXPECT_NE(run.result.output.find("What is the Starting Date (YYMMDD) for this report? 950211\n"), std::string::npos)
      << run.result.output;
}

TEST(MtallyExtract, TypedDatesBeyondTheLogAreClampedToItsSpan) {
  const std::vector<RecordFields> log = generatedLog();
  MtallyRun run;
  RunOptions options;
  options.input = "900101\n991231\nD\n";
  runMtally(run, log, options);
  EXPECT_EQ(readFile(run.dir / "DL3.TMP"), expectedExtract(log, "950210", "950216", false, 0)) << run.result.output;
  EXPECT_NE(run.result.output.find("HUBMAIL.DL3 contains records from 950210 through 950216.\n"), std::string::npos)
      << run.result.output;
}

}  // namespace
