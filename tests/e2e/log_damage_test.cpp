// mtally on a log out of line: one line on standard error naming the byte
// where the damage shows, and the report module's header saying so; the
// six texts handed over stay as they are. An undamaged log, of the 1990s or
// of the 2000s, with or without the century window, gives neither line.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testing_support::logBytes;
using testing_support::programPath;
using testing_support::readFile;
using testing_support::RecordFields;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::sampleMailerConfiguration;
using testing_support::ScratchDir;
using testing_support::splitLines;
using testing_support::writeFile;

namespace fs = std::filesystem;

// Three records a day of the month `yymm` from day 1 to `lastDay`.
std::vector<RecordFields> month(const std::string& yymm, int lastDay) {
  std::vector<RecordFields> records;
  const char* const areas[] = {"FIDONEWS", "UNIX", "SYSOP"};
  for (int day = 1; day <= lastDay; ++day) {
    for (int i = 0; i < 3; ++i) {
      RecordFields f;
      char date[32];
      std::snprintf(date, sizeof date, "%s%02d", yymm.c_str(), day);
      f.date = date;
      f.area = areas[i];
      f.net = static_cast<std::int16_t>(100 + i);
      f.node = static_cast<std::int16_t>(day);
      f.traffic_count = static_cast<std::int16_t>(10 + day + i);
      records.push_back(f);
    }
  }
  return records;
}

std::vector<RecordFields> operator+(std::vector<RecordFields> a, const std::vector<RecordFields>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The log's bytes with `stray` put in after its first `records` records.
std::string withStrayBytes(const std::vector<RecordFields>& log, std::size_t records, const std::string& stray) {
  std::string bytes = logBytes(log);
  bytes.insert(41 * records, stray);
  return bytes;
}

struct MtallyRun {
  ScratchDir dir;
  RunResult result;
};

void runMtally(MtallyRun& run, const std::string& log, std::vector<std::string> words, const std::string& today,
               const std::string& pivot = "", const fs::path& program = programPath("mtally"),
               const std::map<std::string, std::string>& environment = {}) {
  writeFile(run.dir / "hubmail.aut", sampleMailerConfiguration());
  writeFile(run.dir / "HUBMAIL.DL3", log);
  RunOptions options;
  options.arguments = std::move(words);
  options.fakeDate = today;
  options.environment = environment;
  if (!pivot.empty()) options.environment["PIVOTYEAR"] = pivot;
  run.result = testing_support::runProgram(program, run.dir.path(), options);
}

const std::string kStray(38, '\x55');

TEST(LogDamage, StrayBytesInTheMiddleAreNamedOnStandardErrorAndInTheReport) {
  // November 1995 whole and December to the 5th; 38 stray bytes after the
  // 55th record (the 19th of November): record 56, at byte 2255, is the
  // first that is out of line.
  const std::vector<RecordFields> log = month("9511", 30) + month("9512", 5);
  for (const char* pivot : {"", "80"}) {
    SCOPED_TRACE(std::string("PIVOTYEAR=") + pivot);
    MtallyRun run;
    runMtally(run, withStrayBytes(log, 55, kStray), {"s", "m"}, "1995-12-10", pivot);
    ASSERT_EQ(run.result.exitStatus, 0) << run.result.output << run.result.errors;
    EXPECT_EQ(run.result.errors, "HUBMAIL.DL3 looks damaged from byte 2255: run logmend\n");
    const std::string report = readFile(run.dir / "NOV_SUM.344");
    const std::vector<std::string> lines = splitLines(report);
    ASSERT_GE(lines.size(), 6u) << report;
    // In the header, as its last line before the rule that ends it.
    EXPECT_EQ(lines[4], " The log looked damaged from byte 2255; the figures may be short") << report;
    EXPECT_EQ(lines[5], lines[0]) << report;
    // The period as the search found it: up to the damage.
    EXPECT_NE(report.find(" Period   11-01-1995 through 11-19-1995, 19 days\n"), std::string::npos) << report;
  }
}

// Without the window, a log holding dates outside the 1990s is one that
// logmend would empty of them: the line says so.
TEST(LogDamage, WithoutTheWindowTheLineSaysWhatLogmendKeeps) {
  // December 1999 (93 records), then January 2000 out of line from its
  // 8th record on: the scans read records of 2000 before the damage.
  const std::vector<RecordFields> log = month("9912", 31) + month("0001", 20);
  MtallyRun run;
  runMtally(run, withStrayBytes(log, 100, kStray), {"s", "m"}, "2000-01-21");
  EXPECT_EQ(run.result.errors,
            "HUBMAIL.DL3 looks damaged from byte 4100: run logmend; logmend keeps the records dated outside the "
            "1990s only with PIVOTYEAR set\n");
  MtallyRun window;
  runMtally(window, withStrayBytes(log, 100, kStray), {"s", "m"}, "2000-01-21", "80");
  EXPECT_EQ(window.result.errors, "HUBMAIL.DL3 looks damaged from byte 4100: run logmend\n");
}

// The period search alone meets the damage: the run ends in its message,
// and the line still comes, naming the first record out of line that the
// search read (the last of the log's 90: its coarse scan for the end
// starts there).
TEST(LogDamage, ARunThatFindsNoPeriodStillSaysSo) {
  const std::vector<RecordFields> log = month("9511", 30);
  MtallyRun run;
  runMtally(run, withStrayBytes(log, 55, kStray), {"s", "y"}, "1995-11-01");
  EXPECT_EQ(run.result.exitStatus, 1) << run.result.output;
  EXPECT_NE(run.result.output.find("Not enough valid data for a report using your commands!"), std::string::npos);
  // The run's own stop line comes first, then the damage.
  EXPECT_EQ(run.result.errors,
            "mtally: Not enough valid data for a report using your commands!\n"
            "HUBMAIL.DL3 looks damaged from byte 3649: run logmend\n");
}

TEST(LogDamage, AnUndamagedLogGivesNeitherLine) {
  const struct {
    const char* name;
    std::vector<RecordFields> log;
    const char* today;
    const char* pivot;
    int exitStatus;
  } cases[] = {
      {"1990s, unset", month("9511", 30) + month("9512", 5), "1995-12-10", "", 0},
      {"1990s, window", month("9511", 30) + month("9512", 5), "1995-12-10", "80", 0},
      {"2000s, window", month("2611", 30) + month("2612", 5), "2026-12-10", "80", 0},
      // Unset, records of the 2000s are not dated: no period, and no damage.
      {"2000s, unset", month("2611", 30) + month("2612", 5), "2026-12-10", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MtallyRun run;
    // A value left in the environment from elsewhere does not reach the
    // report.
    runMtally(run, logBytes(c.log), {"s", "m"}, c.today, c.pivot, programPath("mtally"),
              {{"MTALLY_LOG_DAMAGED_FROM", "41"}});
    EXPECT_EQ(run.result.exitStatus, c.exitStatus) << run.result.output;
    // A run without a report says why on standard error; never damage.
    EXPECT_EQ(run.result.errors.find("looks damaged"), std::string::npos) << run.result.errors;
    if (c.exitStatus == 0) {
      EXPECT_EQ(run.result.errors, "");
    }
    EXPECT_EQ(run.result.output.find("looked damaged"), std::string::npos) << run.result.output;
  }
}

// The mailer stopped inside the 56th record and went on: logmend keeps
// every whole record, and mtally then reads the log without a word.
TEST(LogDamage, AfterLogmendTheLogReadsWhole) {
  const std::vector<RecordFields> log = month("9511", 30) + month("9512", 5);
  std::string bytes = logBytes(log);
  bytes.insert(41 * 55, logBytes({log[55]}).substr(0, 20));
  MtallyRun run;
  runMtally(run, bytes, {"s", "m"}, "1995-12-10");
  // Record 56, the torn bytes and the start of the next record, has the
  // shape of a record; the 57th is the first out of line.
  EXPECT_EQ(run.result.errors, "HUBMAIL.DL3 looks damaged from byte 2296: run logmend\n");

  const RunResult mended = testing_support::runProgram(programPath("logmend"), run.dir.path());
  ASSERT_EQ(mended.exitStatus, 0) << mended.output << mended.errors;
  EXPECT_TRUE(readFile(run.dir / "HUBMAIL.DL3") == logBytes(log));
  fs::remove(run.dir / "DL3.BAK");

  RunOptions options;
  options.arguments = {"s", "m"};
  options.fakeDate = "1995-12-10";
  const RunResult again = testing_support::runProgram(programPath("mtally"), run.dir.path(), options);
  ASSERT_EQ(again.exitStatus, 0) << again.output << again.errors;
  EXPECT_EQ(again.errors, "");
  const std::string report = readFile(run.dir / "NOV_SUM.344");
  EXPECT_NE(report.find(" Period   11-01-1995 through 11-30-1995, 30 days\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("looked damaged"), std::string::npos) << report;
}

// What the module receives: the six texts as always, and the byte in the
// environment; nothing when the log is whole.
TEST(LogDamage, TheModuleLearnsItFromTheEnvironment) {
  ScratchDir bin;
  for (const char* name : {"mtally", "LSORT"}) fs::copy_file(programPath(name), bin / name);
  writeFile(
      bin / "SUMMARY2",
      "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > ARGS\nprintf '%s' \"${MTALLY_LOG_DAMAGED_FROM-unset}\" > DAMAGE\n");
  fs::permissions(bin / "SUMMARY2", fs::perms::owner_all);
  const std::vector<RecordFields> log = month("9511", 30) + month("9512", 5);
  const std::string texts = "6\n11-01-1995\n11-19-1995\n1\n100\n1\nNOV_SUM.344\n";

  MtallyRun damaged;
  runMtally(damaged, withStrayBytes(log, 55, kStray), {"s", "m"}, "1995-12-10", "", bin / "mtally");
  ASSERT_EQ(damaged.result.exitStatus, 0) << damaged.result.output << damaged.result.errors;
  EXPECT_EQ(readFile(damaged.dir / "ARGS"), texts);
  EXPECT_EQ(readFile(damaged.dir / "DAMAGE"), "2255");

  MtallyRun whole;
  runMtally(whole, logBytes(log), {"s", "m"}, "1995-12-10", "", bin / "mtally", {{"MTALLY_LOG_DAMAGED_FROM", "41"}});
  ASSERT_EQ(whole.result.exitStatus, 0) << whole.result.output << whole.result.errors;
  EXPECT_EQ(readFile(whole.dir / "ARGS"), "6\n11-01-1995\n11-30-1995\n1\n100\n1\nNOV_SUM.344\n");
  EXPECT_EQ(readFile(whole.dir / "DAMAGE"), "unset");
}

}  // namespace
