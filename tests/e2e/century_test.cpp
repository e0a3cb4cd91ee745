// The whole job with the century window: mtally, LSORT and the report
// modules on a log that runs from 1998 to 2027, under fixed dates of the
// 2020s. The period lines and the totals of each report are checked
// against the fixture's own records, counted here with std::chrono's
// calendar; the same log without the window gives the screens it always
// gave, and a bad PIVOTYEAR is refused before any file is touched.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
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
using testing_support::writeFile;

namespace fs = std::filesystem;
namespace chr = std::chrono;

const char* const kNotEnough = "Not enough valid data for a report using your commands!";

chr::sys_days day(int y, unsigned m, unsigned d) {
  return chr::sys_days{chr::year_month_day{chr::year{y}, chr::month{m}, chr::day{d}}};
}

std::string compactOf(chr::sys_days d) {
  const chr::year_month_day date{d};
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02u%02u", static_cast<int>(date.year()) % 100,
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

std::string dateTextOf(chr::sys_days d) {
  const chr::year_month_day date{d};
  char text[16];
  std::snprintf(text, sizeof text, "%02u-%02u-%04d", static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(date.year()));
  return text;
}

// The day of a compact date of the fixture under PIVOTYEAR=80.
chr::sys_days dayOfCompact(const std::string& compact) {
  const int yy = std::stoi(compact.substr(0, 2));
  return day(yy < 80 ? 2000 + yy : 1900 + yy, static_cast<unsigned>(std::stoi(compact.substr(2, 2))),
             static_cast<unsigned>(std::stoi(compact.substr(4, 2))));
}

// "2026-12-22" for faketime.
std::string fakeDateOf(chr::sys_days d) {
  const chr::year_month_day date{d};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
  return text;
}

// The last part of a report's name: "." and the day of the year.
std::string dayOfYearOf(chr::sys_days d) {
  const chr::year_month_day date{d};
  const auto n = (d - chr::sys_days{date.year() / chr::January / 1}).count() + 1;
  char text[16];
  std::snprintf(text, sizeof text, ".%03d", static_cast<int>(n));
  return text;
}

// A record of the fixture with the day it belongs to.
struct DayRecord {
  chr::sys_days day;
  RecordFields fields;
};

// Two to four records a day (a period of one record is too short for a
// report) from 01-01-1998 to 01-14-2027, with addresses, areas, traffic
// and duplicates that vary from day to day; some carry no traffic and some
// a negative zone (both left out by mtally), some a point of two blanks.
const std::vector<DayRecord>& fixture() {
  static const std::vector<DayRecord> records = [] {
    const char* const areas[] = {"FIDONEWS", "UNIX", "N250_SYSOP", "R25_AMIGA", "AB"};
    std::vector<DayRecord> made;
    int i = 0;
    for (chr::sys_days d = day(1998, 1, 1); d <= day(2027, 1, 14); d += chr::days{1}, ++i) {
      for (int j = 0; j <= 1 + i % 3; ++j) {
        RecordFields f;
        f.date = compactOf(d);
        f.zone = static_cast<std::int16_t>((i + j) % 11 == 0 ? -1 : 1 + (i + j) % 3);
        f.net = static_cast<std::int16_t>(100 + (i % 5) * 10 + j);
        f.node = static_cast<std::int16_t>(1 + j);
        f.point = static_cast<std::int16_t>((i + j) % 4 == 0 ? 0x2020 : 0);
        f.area = areas[(i * 3 + j) % 5];
        f.traffic_count = static_cast<std::int16_t>((i * 7 + j * 13) % 40);
        f.dup_count = static_cast<std::int16_t>((i + 2 * j) % 5 == 0 ? 1 + j : 0);
        made.push_back({d, f});
      }
    }
    return made;
  }();
  return records;
}

std::vector<RecordFields> fixtureFields() {
  std::vector<RecordFields> fields;
  for (const DayRecord& r : fixture()) fields.push_back(r.fields);
  return fields;
}

// What the report of a period must add up to: the records of its days
// that mtally keeps.
struct Totals {
  std::int64_t traffic = 0;
  std::int64_t dups = 0;
  std::int64_t records = 0;
};

Totals totalsOf(chr::sys_days first, chr::sys_days last, bool dupsOnly) {
  Totals totals;
  for (const DayRecord& r : fixture()) {
    if (r.day < first || r.day > last) continue;
    const RecordFields& f = r.fields;
    if (f.traffic_count == 0 || f.zone < 0 || f.zone > 999 || (dupsOnly && f.dup_count == 0)) continue;
    totals.traffic += f.traffic_count;
    totals.dups += f.dup_count;
    totals.records += 1;
  }
  return totals;
}

struct JobRun {
  RunResult result;
  ScratchDir dir;
};

// mtally on the fixture log in a fresh directory; `pivot` std::nullopt
// leaves PIVOTYEAR out of the environment.
void runOnFixture(JobRun& run, std::vector<std::string> words, chr::sys_days today, std::optional<std::string> pivot,
                  const std::string& input = "") {
  writeFile(run.dir / "hubmail.aut", sampleMailerConfiguration());
  writeFile(run.dir / "HUBMAIL.DL3", logBytes(fixtureFields()));
  RunOptions options;
  options.arguments = std::move(words);
  options.fakeDate = fakeDateOf(today);
  options.input = input;
  if (pivot) options.environment["PIVOTYEAR"] = *pivot;
  run.result = testing_support::runProgram(programPath("mtally"), run.dir.path(), options);
}

// The line of the report that starts with `start`, or "".
std::string lineStarting(const std::string& report, const std::string& start) {
  std::istringstream lines(report);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(start, 0) == 0) return line;
  }
  return "";
}

std::vector<std::string> wordsOf(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

bool holdsWord(const std::string& line, std::int64_t value) {
  for (const std::string& word : wordsOf(line)) {
    if (word == std::to_string(value)) return true;
  }
  return false;
}

// The report of a run: in the file of its name, with the period of the
// two days and the totals of the fixture's records between them.
void expectReport(const JobRun& run, const std::string& reportName, bool summary, chr::sys_days first,
                  chr::sys_days last, bool dupsOnly) {
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.output << run.result.errors;
  ASSERT_TRUE(fs::exists(run.dir / reportName)) << run.result.output;
  const std::string report = readFile(run.dir / reportName);

  const std::string period = lineStarting(report, " Period");
  EXPECT_NE(period.find(dateTextOf(first) + " through " + dateTextOf(last)), std::string::npos) << report;

  const Totals totals = totalsOf(first, last, dupsOnly);
  ASSERT_GT(totals.records, 0);
  const std::string total = lineStarting(report, summary ? " Total" : " Grand total");
  EXPECT_TRUE(holdsWord(total, totals.traffic)) << "traffic " << totals.traffic << " in\n" << report;
  EXPECT_TRUE(holdsWord(total, totals.dups)) << "dups " << totals.dups << " in\n" << report;

  // The sorted extract holds exactly the kept records of the period.
  const std::string sorted = readFile(run.dir / "DL3.TST");
  EXPECT_EQ(static_cast<std::int64_t>(sorted.size()), 41 * totals.records);
  for (std::size_t at = 0; at + 41 <= sorted.size(); at += 41) {
    const chr::sys_days d = dayOfCompact(sorted.substr(at + 1, 6));
    EXPECT_TRUE(d >= first && d <= last) << sorted.substr(at + 1, 6);
  }
}

const chr::sys_days kDecember22 = day(2026, 12, 22);
const chr::sys_days kJanuary15 = day(2027, 1, 15);

TEST(CenturyWindowJob, YesterdaysSummaryOnTheTwentySecondOfDecember2026) {
  JobRun run;
  runOnFixture(run, {"s", "y"}, kDecember22, "80");
  expectReport(run, "Y_SUM" + dayOfYearOf(kDecember22), true, day(2026, 12, 21), day(2026, 12, 21), false);
}

TEST(CenturyWindowJob, LastMonthOnTheFifteenthOfJanuary2027) {
  JobRun run;
  runOnFixture(run, {"m"}, kJanuary15, "80");
  expectReport(run, "DEC_DET" + dayOfYearOf(kJanuary15), false, day(2026, 12, 1), day(2026, 12, 31), false);
}

TEST(CenturyWindowJob, LastWeekFromSundayToSunday) {
  JobRun run;
  runOnFixture(run, {"s", "w/0"}, kDecember22, "80");
  expectReport(run, "W_SUM" + dayOfYearOf(kDecember22), true, day(2026, 12, 13), day(2026, 12, 20), false);
}

TEST(CenturyWindowJob, DuplicatesOfLastMonth) {
  JobRun run;
  runOnFixture(run, {"s", "dups", "m"}, kJanuary15, "80");
  expectReport(run, "DEC_DUP" + dayOfYearOf(kJanuary15), true, day(2026, 12, 1), day(2026, 12, 31), true);
}

TEST(CenturyWindowJob, TypedDatesAcrossTheTurnOfTheCentury) {
  JobRun run;
  runOnFixture(run, {}, kDecember22, "80", "991215\n000115\ns\n");
  EXPECT_NE(run.result.output.find("HUBMAIL.DL3 contains records from 980101 through 270114."), std::string::npos)
      << run.result.output;
  // No word set the report's suffix: the summary keeps "_DET" in its name.
  expectReport(run, "USER_DET" + dayOfYearOf(kDecember22), true, day(1999, 12, 15), day(2000, 1, 15), false);
}

TEST(CenturyWindowJob, TypedDatesOfThisCenturyAndClampedToTheLog) {
  {
    JobRun run;
    runOnFixture(run, {}, kDecember22, "80", "261201\n261231\nd\n");
    expectReport(run, "USER_DET" + dayOfYearOf(kDecember22), false, day(2026, 12, 1), day(2026, 12, 31), false);
  }
  {
    // Before the first and after the last record: the whole log.
    JobRun run;
    runOnFixture(run, {"dups"}, kDecember22, "80", "970101\n300101\ns\n");
    expectReport(run, "USER_DUP" + dayOfYearOf(kDecember22), true, day(1998, 1, 1), day(2027, 1, 14), true);
  }
}

// Without the window the log's records of the 2000s are not dated: the
// periods of today's date find nothing, exactly as before the window, and
// an empty PIVOTYEAR is the same as none.
TEST(CenturyWindowJob, WithoutTheWindowTheScreensAreTodays) {
  struct Case {
    std::vector<std::string> words;
    chr::sys_days today;
    std::string input;
  } const cases[] = {
      {{"s", "y"}, kDecember22, ""},
      {{"m"}, kJanuary15, ""},
      {{"s", "w/0"}, kDecember22, ""},
      {{"s", "dups", "m"}, kJanuary15, ""},
  };
  for (const Case& c : cases) {
    JobRun unset;
    runOnFixture(unset, c.words, c.today, std::nullopt, c.input);
    EXPECT_EQ(unset.result.exitStatus, 1) << unset.result.output;
    EXPECT_NE(unset.result.output.find(std::string(kNotEnough) + "\n"), std::string::npos) << unset.result.output;
    // Standard error says it too, with the likeliest cause: a log of the
    // 2000s read as 19YY. The fixture's records of zone -1 are none the
    // mailer writes (logmend drops them): the coarse scans meet some, and
    // mtally says so on the line after.
    const std::vector<std::string> said = testing_support::splitLines(unset.result.errors);
    ASSERT_EQ(said.size(), 2u) << unset.result.errors;
    EXPECT_EQ(said[0].rfind("mtally: " + std::string(kNotEnough) + " (", 0), 0u) << said[0];
    EXPECT_NE(said[0].find("19YY"), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("PIVOTYEAR"), std::string::npos) << said[0];
    EXPECT_EQ(said[1].rfind("HUBMAIL.DL3 looks damaged from byte ", 0), 0u) << said[1];
    EXPECT_EQ(fs::file_size(unset.dir / "DL3.TMP"), 0u);
    EXPECT_FALSE(fs::exists(unset.dir / "DL3.TST"));

    JobRun empty;
    runOnFixture(empty, c.words, c.today, "", c.input);
    EXPECT_EQ(empty.result.exitStatus, unset.result.exitStatus);
    EXPECT_EQ(empty.result.output, unset.result.output);
    EXPECT_EQ(empty.result.errors, unset.result.errors);
  }

  // Typed dates: the span is that of the 1990s' records, and the report is
  // the one the log always gave.
  JobRun unset, empty;
  runOnFixture(unset, {}, kDecember22, std::nullopt, "991215\n000115\ns\n");
  runOnFixture(empty, {}, kDecember22, "", "991215\n000115\ns\n");
  EXPECT_NE(unset.result.output.find("HUBMAIL.DL3 contains records from 980101 through 991231."), std::string::npos)
      << unset.result.output;
  EXPECT_EQ(empty.result.exitStatus, unset.result.exitStatus);
  EXPECT_EQ(empty.result.output, unset.result.output);
  const std::string name = "USER_DET" + dayOfYearOf(kDecember22);
  ASSERT_TRUE(fs::exists(unset.dir / name));
  EXPECT_EQ(readFile(empty.dir / name), readFile(unset.dir / name));
  EXPECT_EQ(readFile(empty.dir / "DL3.TST"), readFile(unset.dir / "DL3.TST"));
}

// A bad PIVOTYEAR: a message naming the variable and its values, a
// non-zero exit, and no file touched: the scratch files keep their bytes
// and times, no log is created, nothing is shown.
TEST(CenturyWindowJob, ABadWindowIsRefusedBeforeAnyFileIsTouched) {
  for (const char* bad : {"ab", "0", "00", "100", "7x", " ", "8", " 80", "80 "}) {
    ScratchDir dir;
    writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
    writeFile(dir / "DL3.TMP", "an old extract");
    writeFile(dir / "DL3.TST", "an old sorted extract");
    const auto tmpTime = fs::last_write_time(dir / "DL3.TMP");
    const auto tstTime = fs::last_write_time(dir / "DL3.TST");
    RunOptions options;
    options.arguments = {"s", "y"};
    options.fakeDate = "2026-12-22";
    options.environment["PIVOTYEAR"] = bad;
    const RunResult result = testing_support::runProgram(programPath("mtally"), dir.path(), options);
    EXPECT_NE(result.exitStatus, 0) << bad;
    EXPECT_NE(result.errors.find("PIVOTYEAR"), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("01 to 99"), std::string::npos) << result.errors;
    EXPECT_EQ(result.output, "") << bad;
    EXPECT_EQ(readFile(dir / "DL3.TMP"), "an old extract") << bad;
    EXPECT_EQ(readFile(dir / "DL3.TST"), "an old sorted extract") << bad;
    EXPECT_EQ(fs::last_write_time(dir / "DL3.TMP"), tmpTime) << bad;
    EXPECT_EQ(fs::last_write_time(dir / "DL3.TST"), tstTime) << bad;
    EXPECT_FALSE(fs::exists(dir / "HUBMAIL.DL3")) << bad;
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      (void)entry;
      ++entries;
    }
    EXPECT_EQ(entries, 3u) << bad;
  }
}

}  // namespace
