// A write of DL3.TMP that the disk cannot take, in mtally's extract and in
// logmend's copy: both gather their writes, and must stop as writing each
// record on its own would, at the record that does not fit whole. The screen
// holds that record's progress rows and the error report below them, and
// DL3.TMP the whole records before it. Each run under a file-size limit is
// compared with the same run under the file layer's test option that hands
// every record to the system at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testing_support::extractRecordOf;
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

struct Outcome {
  RunResult result;
  std::string copy;  // DL3.TMP as the run left it
  std::string log;   // HUBMAIL.DL3 as the run left it
};

// Runs a program on a log under a file-size limit, gathering its writes or
// writing record by record.
Outcome runOn(const std::string& program, const std::string& log, rlim_t limit, bool eachRecord,
              const std::string& input = {}) {
  ScratchDir dir;
  writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
  writeFile(dir / "HUBMAIL.DL3", log);
  RunOptions options;
  options.input = input;
  options.fileSizeLimit = limit;
  if (eachRecord) options.environment["MTALLY_TEST_WRITE_EACH_RECORD"] = "1";
  Outcome outcome;
  outcome.result = testing_support::runProgram(programPath(program), dir.path(), options);
  outcome.copy = readFile(dir / "DL3.TMP");
  outcome.log = readFile(dir / "HUBMAIL.DL3");
  return outcome;
}

// The mtally log: one record of 950101, `count` of 950102 (the period typed
// below), one of 950103; every tenth record of the period carries no
// traffic and stays out of the extract.
std::vector<RecordFields> periodLog(int count) {
  std::vector<RecordFields> records;
  records.push_back({.date = "950101"});
  for (int i = 0; i < count; ++i) {
    records.push_back({.date = "950102",
                       .node = static_cast<std::int16_t>(i % 30000),
                       .traffic_count = static_cast<std::int16_t>(i % 10 == 9 ? 0 : 1 + i % 7)});
  }
  records.push_back({.date = "950103"});
  return records;
}

const char kPeriodAnswers[] = "950102\n950102\nd\n";

TEST(FailedWrite, MtallyStopsAtTheRecordThatCrossesTheLimit) {
  // 100 records in the period, all kept: the 25th kept record (log record
  // 26) is the one that would cross 1024 bytes.
  std::vector<RecordFields> records;
  records.push_back({.date = "950101"});
  for (int i = 0; i < 100; ++i) records.push_back({.date = "950102", .node = static_cast<std::int16_t>(i)});
  records.push_back({.date = "950103"});
  const Outcome outcome = runOn("mtally", testing_support::logBytes(records), 1024, false, kPeriodAnswers);
  EXPECT_EQ(outcome.result.exitStatus, 61);
  const std::string lastScreen =
      "Reading record # 26            24.2 % completed.\n"
      "Error 61 writing DL3.TMP: disk full.DL3 records.\n";
  ASSERT_GE(outcome.result.output.size(), lastScreen.size());
  EXPECT_EQ(outcome.result.output.substr(outcome.result.output.size() - lastScreen.size()), lastScreen)
      << outcome.result.output;
  std::string kept;
  for (int n = 2; n <= 25; ++n) kept += extractRecordOf(records[static_cast<std::size_t>(n - 1)]);
  EXPECT_EQ(outcome.copy, kept);  // 984 bytes: no piece of the 25th
  EXPECT_EQ(outcome.log, testing_support::logBytes(records));
}

TEST(FailedWrite, LogmendStopsAtTheRecordThatCrossesTheLimit) {
  std::string log;
  for (int i = 0; i < 100; ++i) log += recordString({.date = "950102", .node = static_cast<std::int16_t>(i)});
  const Outcome outcome = runOn("logmend", log, 1024, false);
  EXPECT_EQ(outcome.result.exitStatus, 61);
  EXPECT_EQ(outcome.result.output,
            "Testing data at byte 984\n"
            " 24.00% complete\n"
            "Error 61 writing DL3.TMP: disk full\n");
  EXPECT_EQ(outcome.copy, log.substr(0, 984));
  EXPECT_EQ(outcome.log, log);
}

// Gathered writes and record-by-record writes agree, wherever the limit
// falls: inside the first write buffer, on a record's end, where a buffer
// is handed on, inside a later buffer.
TEST(FailedWrite, MtallyGatheredWritesFailAsRecordByRecordWrites) {
  const std::string log = testing_support::logBytes(periodLog(50000));  // about 1.8 MB kept
  // The first hand-on of the 1 MiB buffer writes 1044480 bytes (255 pages).
  for (rlim_t limit :
       {rlim_t{5000}, rlim_t{41 * 100}, rlim_t{1044480}, rlim_t{1044480 + 41 * 3}, rlim_t{1 << 20}, rlim_t{1500000}}) {
    SCOPED_TRACE(limit);
    const Outcome gathered = runOn("mtally", log, limit, false, kPeriodAnswers);
    const Outcome single = runOn("mtally", log, limit, true, kPeriodAnswers);
    EXPECT_EQ(gathered.result.exitStatus, 61);
    EXPECT_EQ(gathered.result.exitStatus, single.result.exitStatus);
    EXPECT_EQ(gathered.result.output, single.result.output);
    EXPECT_TRUE(gathered.copy == single.copy) << gathered.copy.size() << " against " << single.copy.size();
    EXPECT_EQ(gathered.copy.size(), limit - limit % 41);
    EXPECT_TRUE(gathered.log == log);
  }
}

// A damaged log: stray bytes, a record with a bad area, a marker before a
// record, so that rows 1 to 3 change in every way between two copies.
std::string damagedLog(int records) {
  std::string log;
  for (int i = 0; i < records; ++i) {
    const std::string record =
        recordString({.date = "9" + std::to_string(50101 + i % 300), .node = static_cast<std::int16_t>(i % 30000)});
    switch (i % 7) {
      case 1: log += std::string(static_cast<std::size_t>(1 + i % 13), 'x'); break;
      case 3: log += recordString({.area = "AB\xE9"}).substr(0, 30); break;
      case 5: log += "\x06"; break;
      default: break;
    }
    log += record;
  }
  return log;
}

TEST(FailedWrite, LogmendGatheredWritesFailAsRecordByRecordWrites) {
  struct Case {
    const char* what;
    std::string log;
  } cases[] = {
      {"sound records", testing_support::logBytes(std::vector<RecordFields>(8000, RecordFields{}))},
      {"a damaged log", damagedLog(9000)},
  };
  // The 64 KiB buffer is handed on with its 1599th record, at 65559 bytes.
  for (const Case& c : cases) {
    for (rlim_t limit :
         {rlim_t{2000}, rlim_t{41 * 60}, rlim_t{65536}, rlim_t{65559}, rlim_t{65559 + 41 * 2 + 7}, rlim_t{200000}}) {
      SCOPED_TRACE(std::string(c.what) + ", limit " + std::to_string(limit));
      const Outcome gathered = runOn("logmend", c.log, limit, false);
      const Outcome single = runOn("logmend", c.log, limit, true);
      EXPECT_EQ(gathered.result.exitStatus, 61);
      EXPECT_EQ(gathered.result.exitStatus, single.result.exitStatus);
      EXPECT_EQ(gathered.result.output, single.result.output);
      EXPECT_TRUE(gathered.copy == single.copy) << gathered.copy.size() << " against " << single.copy.size();
      EXPECT_EQ(gathered.copy.size() % 41, 0u);
      EXPECT_TRUE(gathered.log == c.log);
    }
  }
}

}  // namespace
