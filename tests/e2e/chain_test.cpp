// The whole job as a user runs it: mtally, the command interpreter, LSORT
// and the report module, in a scratch directory under a fixed date. The
// sorted extract and the report are checked against what the log holds;
// stand-in modules show the six texts exactly as they arrive.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "pty_support.h"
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

// Three days around 02-13-1995, records of a day in the mailer's own order:
// points in both forms, leftover bytes after the area's length, a negative
// zone and records without traffic (both left out by mtally), and the same
// address and area on several days.
std::vector<RecordFields> threeDays() {
  struct Entry {
    std::int16_t zone, net, node, point;
    const char* area;
  };
  const Entry entries[] = {
      {2, 250, 17, 0x2020, "UNIX"}, {2, 250, 1, 0, "FIDONEWS"},  {1, 100, 3, 0, "FIDONEWS"},
      {2, 250, 1, 5, "AB"},         {-1, 250, 1, 0, "FIDONEWS"}, {2, 250, 1, 0x2020, "AB"},
      {2, 250, 1, 0, "N250_SYSOP"}, {2, 250, 17, 0, "UNIX"},     {2, 2480, 12, 230, "R25_AMIGA"},
  };
  std::vector<RecordFields> records;
  int n = 0;
  for (const char* date : {"950212", "950213", "950214"}) {
    for (const Entry& e : entries) {
      ++n;
      RecordFields f;
      f.date = date;
      f.zone = e.zone;
      f.net = e.net;
      f.node = e.node;
      f.point = e.point;
      f.area = std::string(e.area) + "LEFTOVER";
      f.area_len = static_cast<int>(std::string(e.area).size());
      f.filler = 0xEE;
      f.traffic_count = static_cast<std::int16_t>(n % 8 == 0 ? 0 : 3 * n);
      f.dup_count = static_cast<std::int16_t>(n % 3);
      records.push_back(f);
    }
  }
  return records;
}

// DL3.TST worked out from the log: the kept records of the day, normalised
// as in DL3.TMP, in the order of address and area, equal keys in log order.
std::string expectedSortedExtract(const std::vector<RecordFields>& log, const std::string& day) {
  struct Kept {
    std::tuple<std::int16_t, std::int16_t, std::int16_t, std::int16_t, std::string> key;
    std::string bytes;
  };
  std::vector<Kept> kept;
  for (const RecordFields& f : log) {
    if (f.date != day || f.traffic_count == 0 || f.zone < 0 || f.zone > 999) continue;
    const std::string bytes = testing_support::extractRecordOf(f);
    const std::int16_t point = f.point == 0x2020 ? 0 : f.point;
    kept.push_back({{f.zone, f.net, f.node, point, bytes.substr(13, 16)}, bytes});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.key < b.key; });
  std::string sorted;
  for (const Kept& k : kept) sorted += k.bytes;
  return sorted;
}

RunResult runMtally(const fs::path& program, const ScratchDir& dir, const std::vector<RecordFields>& log,
                    std::vector<std::string> words, const std::string& date) {
  writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
  writeFile(dir / "HUBMAIL.DL3", logBytes(log));
  RunOptions options;
  options.arguments = std::move(words);
  options.fakeDate = date;
  return testing_support::runProgram(program, dir.path(), options);
}

// A directory of programs of its own: mtally and LSORT copied from the
// build, and whatever modules a test puts beside them.
fs::path programsWith(const ScratchDir& dir, const std::vector<std::string>& copied) {
  const fs::path bin = dir / "bin";
  fs::create_directory(bin);
  for (const std::string& name : copied) fs::copy_file(programPath(name), bin / name);
  return bin;
}

void standInModule(const fs::path& path) {
  // Writes its arguments, one a line, and the size of DL3.TST as it found it.
  writeFile(path, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > ARGS\nwc -c < DL3.TST > SORTED_SIZE\n");
  fs::permissions(path, fs::perms::owner_all);
}

TEST(Chain, YesterdaysSummaryFromLogToReport) {
  const std::vector<RecordFields> log = threeDays();
  ScratchDir dir;
  const RunResult result = runMtally(programPath("mtally"), dir, log, {"s", "y"}, "1995-02-14");
  ASSERT_EQ(result.exitStatus, 0) << result.output << result.errors;

  const std::string sorted = readFile(dir / "DL3.TST");
  EXPECT_EQ(sorted, expectedSortedExtract(log, "950213"));
  EXPECT_EQ(sorted.size() % 41, 0u);
  EXPECT_GE(sorted.size(), 41u * 6);

  // The report: in the file of its name and at the end of standard output,
  // after the screen of mtally.
  ASSERT_TRUE(fs::exists(dir / "Y_SUM.045"));
  const std::string report = readFile(dir / "Y_SUM.045");
  ASSERT_GE(result.output.size(), report.size());
  EXPECT_EQ(result.output.substr(result.output.size() - report.size()), report);
  EXPECT_NE(result.output.find("Building DL3.TMP from valid HUBMAIL.DL3 records."), std::string::npos);
  EXPECT_NE(report.find(" System   1:100/1\n"), std::string::npos) << report;
  EXPECT_NE(report.find(" Period   02-13-1995 through 02-13-1995, 1 day\n"), std::string::npos) << report;

  std::int64_t traffic = 0, dups = 0;
  for (std::size_t at = 0; at < sorted.size(); at += 41) {
    traffic += recordInt16(reinterpret_cast<const unsigned char*>(sorted.data() + at), kOffsetTrafficCount);
    dups += recordInt16(reinterpret_cast<const unsigned char*>(sorted.data() + at), kOffsetDupCount);
  }
  const std::size_t total = report.find("\n Total ");
  ASSERT_NE(total, std::string::npos) << report;
  const std::string totalLine = report.substr(total + 1, report.find('\n', total + 1) - total - 1);
  EXPECT_NE(totalLine.find(" " + std::to_string(traffic) + " "), std::string::npos) << totalLine;
  EXPECT_NE(totalLine.find(" " + std::to_string(dups) + " "), std::string::npos) << totalLine;
  // 2:250/1 and its point 2:250/1.5 are two addresses; the point in blanks
  // is point 0.
  EXPECT_NE(report.find("\n 2:250/1.5 "), std::string::npos) << report;
  EXPECT_NE(report.find("\n 2:250/17 "), std::string::npos) << report;
  EXPECT_EQ(report.find("2:250/17.8224"), std::string::npos) << report;
}

TEST(Chain, AnEmptyExtractIsStillSortedAndReported) {
  // Only records without traffic on 02-13-1995.
  std::vector<RecordFields> log = threeDays();
  for (RecordFields& f : log) {
    if (f.date == "950213") f.traffic_count = 0;
  }
  ScratchDir dir;
  const RunResult result = runMtally(programPath("mtally"), dir, log, {"d", "y"}, "1995-02-14");
  ASSERT_EQ(result.exitStatus, 0) << result.output << result.errors;
  ASSERT_TRUE(fs::exists(dir / "DL3.TST"));
  EXPECT_EQ(fs::file_size(dir / "DL3.TST"), 0u);
  EXPECT_NE(readFile(dir / "Y_DET.045").find("No echomail traffic in this period."), std::string::npos);
}

TEST(Chain, TheSixTextsArriveInOrderWithZeroBytesAsBlanks) {
  // 150 records of January 1991 and the report of February: the period
  // starts past the last record, whose date field reads as six zero bytes.
  std::vector<RecordFields> log;
  for (int n = 0; n < 150; ++n) {
    RecordFields f;
    const int day = 1 + n * 31 / 150;
    f.date = std::string("9101") + (day < 10 ? "0" : "") + std::to_string(day);
    log.push_back(f);
  }
  ScratchDir dir;
  const fs::path bin = programsWith(dir, {"mtally", "LSORT"});
  standInModule(bin / "DETAIL2");
  const RunResult result = runMtally(bin / "mtally", dir, log, {"m"}, "1991-03-15");
  ASSERT_EQ(result.exitStatus, 0) << result.output << result.errors;
  EXPECT_EQ(readFile(dir / "ARGS"), "6\n  -  -19  \n01-31-1991\n1\n100\n1\nFEB_DET.074\n");
  // The sort ran before the hand-over and made an empty DL3.TST.
  EXPECT_EQ(readFile(dir / "SORTED_SIZE"), "0\n");
}

TEST(Chain, AMissingModuleEndsInTheErrorReport) {
  ScratchDir dir;
  const fs::path bin = programsWith(dir, {"mtally", "LSORT"});
  const std::vector<RecordFields> log = threeDays();
  const RunResult result = runMtally(bin / "mtally", dir, log, {"s", "y"}, "1995-02-14");
  EXPECT_EQ(result.exitStatus, 53) << result.output;
  EXPECT_NE(result.output.find("Error 53 finding the report module SUMMARY2: file not found\n"), std::string::npos)
      << result.output;
  // The sort had run all the same.
  EXPECT_EQ(readFile(dir / "DL3.TST"), expectedSortedExtract(log, "950213"));
}

TEST(Chain, TheModuleIsFoundOnPathWhenNotBesideMtally) {
  ScratchDir dir;
  const fs::path bin = programsWith(dir, {"mtally", "LSORT"});
  fs::create_directory(dir / "modules");
  standInModule(dir / "modules" / "SUMMARY2");
  writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
  writeFile(dir / "HUBMAIL.DL3", logBytes(threeDays()));
  RunOptions options;
  options.arguments = {"s", "y"};
  options.fakeDate = "1995-02-14";
  options.environment = {{"PATH", (dir / "modules").string() + ":/usr/local/bin:/usr/bin:/bin"}};
  const RunResult result = testing_support::runProgram(bin / "mtally", dir.path(), options);
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(readFile(dir / "ARGS"), "6\n02-13-1995\n02-13-1995\n1\n100\n1\nY_SUM.045\n");
}

// A module that is there and may be run but is no program: the exec fails
// after the terminal was handed over, and the report of it must still
// reach the screen.
TEST(Chain, AModuleThatCannotStartIsReportedOnTheTerminal) {
  ScratchDir dir;
  const fs::path bin = programsWith(dir, {"mtally", "LSORT"});
  writeFile(bin / "SUMMARY2", "no program\n");
  fs::permissions(bin / "SUMMARY2", fs::perms::owner_all);
  writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
  writeFile(dir / "HUBMAIL.DL3", logBytes(threeDays()));
  testing_support::PtyOptions options;
  options.arguments = {"s", "y"};
  options.fakeDate = "1995-02-14";
  options.timeoutMs = 15000;
  const testing_support::PtyResult run = testing_support::runOnPty(bin / "mtally", dir.path(), options);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, 75);
  const testing_support::TerminalScreen screen = testing_support::terminalScreen(run.output, 25, 80);
  bool reported = false;
  for (const std::string& row : screen.rows) {
    reported = reported || row.rfind("Error 75 starting the report module", 0) == 0;
  }
  EXPECT_TRUE(reported) << run.output;
}

}  // namespace
