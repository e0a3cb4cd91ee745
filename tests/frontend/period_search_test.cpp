// The period search: the four scans, the two checks and what the user sees.
#include "period_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "failure.h"
#include "test_support.h"

namespace {

using testing_support::recordString;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace fs = std::filesystem;

const std::string kZeroDate(6, '\0');

// What a search ended in: the records found, or the exit code, and the
// screens the user saw.
struct Outcome {
  std::optional<PeriodRecords> period;
  int exitCode = 0;
  std::string firstScreens;       // the screen of scans A and B, written at the clear of scan C
  std::vector<std::string> rows;  // rows 1 to 3 at the end, bytes as held
};

Outcome search(const ScratchDir& dir, const std::string& log, const std::string& startDate,
               const std::string& endDate) {
  writeFile(dir / "HUBMAIL.DL3", log);
  RecordFile file = openRecordFileForReading((dir / "HUBMAIL.DL3").string(), kLogRecordSize);
  startMemoryConsole(25, 80);
  Outcome outcome;
  try {
    outcome.period = searchPeriod(file, static_cast<std::int64_t>(log.size() / kLogRecordSize), startDate, endDate);
  } catch (const ProgramStop& stop) {
    outcome.exitCode = stop.exitCode;
  }
  closeRecordFile(file);
  outcome.firstScreens = consoleTranscript();
  for (int row = 1; row <= 3; ++row) outcome.rows.push_back(screenRowBytes(row));
  return outcome;
}

// A screen row as the model holds it: the text, then blanks to 80 columns.
std::string row(const std::string& text) { return text + std::string(80 - text.size(), ' '); }

std::string repeat(const std::string& record, int times) {
  std::string log;
  for (int i = 0; i < times; ++i) log += record;
  return log;
}

std::string dated(const char* date) { return recordString({.date = date}); }
std::string undated() { return recordString({.date = "000101"}); }

TEST(PeriodSearch, EmptyLogShowsRecordOneTwiceAndMalfunctions) {
  ScratchDir dir;
  const Outcome outcome = search(dir, "", "910101", "911231");
  EXPECT_FALSE(outcome.period);
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.firstScreens, "Scanning HUBMAIL.DL3 for starting record.\nRecord #     1\n");
  EXPECT_EQ(outcome.rows[0], row("Scanning HUBMAIL.DL3 for ending record."));
  // The six zero bytes of the date field stay as they are: empty cells.
  EXPECT_EQ(outcome.rows[1], row("Record #     1  " + kZeroDate));
  EXPECT_EQ(outcome.rows[2], row("Major Malfunction with those dates!"));
}

TEST(PeriodSearch, PeriodAfterTheLogGivesAnEmptyPeriodThatPasses) {
  ScratchDir dir;
  const Outcome outcome = search(dir, repeat(dated("910115"), 150), "910201", "910228");
  ASSERT_TRUE(outcome.period);
  EXPECT_EQ(outcome.period->startRecord, 151);
  EXPECT_EQ(outcome.period->startRecordDate, kZeroDate);
  EXPECT_EQ(outcome.period->endRecord, 150);
  EXPECT_EQ(outcome.period->endRecordDate, "910115");
  // Scan B came down from 201 and stopped at 150; scan D read only 150.
  EXPECT_EQ(outcome.firstScreens, "Scanning HUBMAIL.DL3 for starting record.\nRecord #   150  910115\n");
  EXPECT_EQ(outcome.rows[0], row("Scanning HUBMAIL.DL3 for ending record."));
  EXPECT_EQ(outcome.rows[1], row("Record #   150  910115"));
  EXPECT_EQ(outcome.rows[2], row(""));
}

TEST(PeriodSearch, PeriodBeforeTheLogIsNotEnoughData) {
  ScratchDir dir;
  const Outcome outcome = search(dir, repeat(dated("910115"), 150), "901201", "901231");
  EXPECT_FALSE(outcome.period);
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.firstScreens, "Scanning HUBMAIL.DL3 for starting record.\nRecord #     1  910115\n");
  EXPECT_EQ(outcome.rows[1], row("Record #     1  910115"));
  EXPECT_EQ(outcome.rows[2], row("Not enough valid data for a report using your commands!"));
}

TEST(PeriodSearch, UndatedRecordsBeforeThePeriodBelongToIt) {
  ScratchDir dir;
  const std::string log = repeat(dated("910101"), 3) + undated() + recordString({.date = "X"}) +
                          repeat(dated("910105"), 3) + repeat(dated("910201"), 2);
  const Outcome outcome = search(dir, log, "910105", "910131");
  ASSERT_TRUE(outcome.period);
  EXPECT_EQ(outcome.period->startRecord, 4);
  EXPECT_EQ(outcome.period->startRecordDate, "000101");
  EXPECT_EQ(outcome.period->endRecord, 8);
  EXPECT_EQ(outcome.period->endRecordDate, "910105");
}

TEST(PeriodSearch, RecordsOnTheEndDateBelongToThePeriod) {
  ScratchDir dir;
  const std::string log = repeat(dated("910101"), 5) + repeat(dated("910102"), 5) + repeat(dated("910103"), 5);
  Outcome outcome = search(dir, log, "910101", "910102");
  ASSERT_TRUE(outcome.period);
  EXPECT_EQ(outcome.period->startRecord, 1);
  EXPECT_EQ(outcome.period->endRecord, 10);
  EXPECT_EQ(outcome.period->endRecordDate, "910102");

  // The record just before the first later one ends the period, dated or not.
  const std::string withGap =
      repeat(dated("910101"), 5) + repeat(dated("910102"), 4) + undated() + repeat(dated("910103"), 5);
  outcome = search(dir, withGap, "910101", "910102");
  ASSERT_TRUE(outcome.period);
  EXPECT_EQ(outcome.period->endRecord, 10);
  EXPECT_EQ(outcome.period->endRecordDate, "000101");
}

TEST(PeriodSearch, PartialLastRecordIsReadOnlyByTheFineScan) {
  ScratchDir dir;
  // The 20 bytes after record 150 hold a whole date field of February.
  const std::string log = repeat(dated("910115"), 150) + dated("910215").substr(0, 20);
  const Outcome outcome = search(dir, log, "910201", "910228");
  ASSERT_TRUE(outcome.period);
  EXPECT_EQ(outcome.period->startRecord, 151);
  EXPECT_EQ(outcome.period->startRecordDate, "910215");
  EXPECT_EQ(outcome.period->endRecord, 150);
}

TEST(PeriodSearch, LogWithoutDatedRecordsMalfunctions) {
  ScratchDir dir;
  const std::string log = repeat(undated(), 120) + repeat(dated("891231"), 100);
  for (const auto& [start, end] : {std::pair{"000101", "991231"}, {"910101", "911231"}, {"", ""}}) {
    const Outcome outcome = search(dir, log, start, end);
    EXPECT_FALSE(outcome.period) << start << " " << end;
    EXPECT_EQ(outcome.rows[2], row("Major Malfunction with those dates!")) << start << " " << end;
  }
}

TEST(PeriodSearch, ProgressNumbersAreRightAligned) {
  ScratchDir dir;
  const Outcome outcome = search(dir, repeat(dated("910115"), 1234), "910116", "910131");
  ASSERT_TRUE(outcome.period);
  EXPECT_EQ(outcome.period->startRecord, 1235);
  EXPECT_EQ(outcome.rows[1], row("Record #  1234  910115"));
}

// A log out of date order shows which records the coarse scans sample:
// every 100th from record 1 forward, every 100th from the last backward.
TEST(PeriodSearch, CoarseScansSampleEveryHundredthRecord) {
  ScratchDir dir;
  const auto withOddRecord = [](int count, int position, const char* usual, const char* odd) {
    std::string log;
    for (int i = 1; i <= count; ++i) log += dated(i == position ? odd : usual);
    return log;
  };
  // Forward: record 201 is sampled and starts the period, record 151 is not.
  Outcome outcome = search(dir, withOddRecord(300, 201, "910101", "910301"), "910201", "910215");
  ASSERT_TRUE(outcome.period);
  EXPECT_EQ(outcome.period->startRecord, 201);
  outcome = search(dir, withOddRecord(300, 151, "910101", "910301"), "910201", "910215");
  ASSERT_TRUE(outcome.period);
  EXPECT_EQ(outcome.period->startRecord, 301);
  EXPECT_EQ(outcome.period->endRecord, 300);

  // Backward: record 200 of 300 is sampled and ends the period, record 250
  // is not, so the end falls back to record 1.
  outcome = search(dir, withOddRecord(300, 200, "910301", "910101"), "910201", "910215");
  ASSERT_TRUE(outcome.period);
  EXPECT_EQ(outcome.period->startRecord, 1);
  EXPECT_EQ(outcome.period->endRecord, 200);
  outcome = search(dir, withOddRecord(300, 250, "910301", "910101"), "910201", "910215");
  EXPECT_FALSE(outcome.period);
  EXPECT_EQ(outcome.rows[2], row("Not enough valid data for a report using your commands!"));
}

// ---- the same rules stated plainly, over whole logs ----

struct Expected {
  std::int64_t startRecord = 0;
  std::int64_t endRecord = 0;
  std::string startRecordDate;
  std::string endRecordDate;
};

std::string dateOf(const std::vector<std::string>& records, std::int64_t n) {
  if (n < 1 || n > static_cast<std::int64_t>(records.size())) return kZeroDate;
  return records[static_cast<std::size_t>(n - 1)].substr(1, 6);
}

bool isDatedAt(const std::vector<std::string>& records, std::int64_t n) { return dateOf(records, n)[0] == '9'; }

// For a log whose dated records ascend: the period starts after the last
// dated record earlier than the start date (or at the first dated record)
// and ends before the first dated record later than the end date (or at
// the last dated record, never before record 1).
Expected plainSearch(const std::vector<std::string>& records, const std::string& startDate,
                     const std::string& endDate) {
  const auto count = static_cast<std::int64_t>(records.size());
  Expected expected;
  std::int64_t lastEarlier = 0, firstDated = 0, lastDated = 0, firstLater = 0;
  for (std::int64_t n = 1; n <= count; ++n) {
    if (!isDatedAt(records, n)) continue;
    const std::string date = dateOf(records, n);
    if (firstDated == 0) firstDated = n;
    lastDated = n;
    if (date < startDate) lastEarlier = n;
    if (date > endDate && firstLater == 0) firstLater = n;
  }
  expected.startRecord = lastEarlier != 0 ? lastEarlier + 1 : firstDated;
  expected.endRecord = firstLater != 0 ? std::max<std::int64_t>(firstLater - 1, 1) : lastDated;
  expected.startRecordDate = expected.startRecord != 0 ? dateOf(records, expected.startRecord) : "";
  expected.endRecordDate = expected.endRecord != 0 ? dateOf(records, expected.endRecord) : "";
  return expected;
}

// Record i (from 1) of a log of three records a day from 910101, with the
// given records left undated.
std::vector<std::string> threeADay(int count, bool (*leftUndated)(int, int)) {
  std::vector<std::string> records;
  for (int i = 1; i <= count; ++i) {
    const int day = (i - 1) / 3;
    char date[16];
    std::snprintf(date, sizeof date, "91%02d%02d", 1 + day / 28, 1 + day % 28);
    records.push_back(leftUndated(i, count) ? recordString({.date = "  0101"}) : recordString({.date = date}));
  }
  return records;
}

TEST(PeriodSearch, AgreesWithThePlainRulesAroundTheCoarseStep) {
  struct Pattern {
    const char* name;
    bool (*leftUndated)(int, int);
  } patterns[] = {
      {"all dated", [](int, int) { return false; }},
      {"every fifth undated", [](int i, int) { return i % 5 == 0; }},
      {"undated at both ends", [](int i, int count) { return i <= 2 || i > count - 2; }},
      {"undated at the samples", [](int i, int) { return i % 100 == 1; }},
  };
  const std::vector<std::string> dates = {"901231", "910101", "910102", "910115", "910128", "910201",
                                          "910210", "910301", "910310", "910328", "911231"};
  ScratchDir dir;
  for (int count : {1, 99, 100, 101, 199, 200, 201}) {
    for (const Pattern& pattern : patterns) {
      const std::vector<std::string> records = threeADay(count, pattern.leftUndated);
      std::string log;
      for (const std::string& record : records) log += record;
      for (std::size_t s = 0; s < dates.size(); ++s) {
        for (std::size_t e = s; e < dates.size(); ++e) {
          const Expected expected = plainSearch(records, dates[s], dates[e]);
          const Outcome outcome = search(dir, log, dates[s], dates[e]);
          const std::string what =
              std::to_string(count) + " records, " + pattern.name + ", " + dates[s] + " to " + dates[e];
          if (expected.startRecord == 0 || expected.endRecord == 0) {
            EXPECT_FALSE(outcome.period) << what;
            EXPECT_EQ(outcome.rows[2], row("Major Malfunction with those dates!")) << what;
          } else if (expected.startRecord == expected.endRecord) {
            EXPECT_FALSE(outcome.period) << what;
            EXPECT_EQ(outcome.rows[2], row("Not enough valid data for a report using your commands!")) << what;
          } else {
            ASSERT_TRUE(outcome.period) << what;
            EXPECT_EQ(outcome.period->startRecord, expected.startRecord) << what;
            EXPECT_EQ(outcome.period->endRecord, expected.endRecord) << what;
            EXPECT_EQ(outcome.period->startRecordDate, expected.startRecordDate) << what;
            EXPECT_EQ(outcome.period->endRecordDate, expected.endRecordDate) << what;
          }
          if (!outcome.period) {
            EXPECT_EQ(outcome.exitCode, 1) << what;
          }
        }
      }
    }
  }
}

// ---- progress rows drawn or skipped ----

// Searches the log with progressDue saying `due` throughout and gives
// everything the user can meet afterwards, as main leaves it: the result
// or the stop, the error report where a failure stopped the search, every
// row of the screen as held, the cursor, and the transcript with the last
// screen written out. With `logLost`, the log cannot be read once its
// first window is in.
std::string searchScreens(const std::string& log, const std::string& startDate, const std::string& endDate, bool due,
                          bool logLost = false) {
  ScratchDir dir;
  writeFile(dir / "HUBMAIL.DL3", log);
  RecordFile file = openRecordFileForReading((dir / "HUBMAIL.DL3").string(), kLogRecordSize);
  Descriptor held;
  if (logLost) {
    RecordBytes first{};
    readRecordAhead(file, 1, first.data());
    held = std::move(file.descriptor);
  }
  startMemoryConsole(25, 80);
  setMemoryConsoleProgress(due);
  std::string result;
  try {
    const PeriodRecords period =
        searchPeriod(file, static_cast<std::int64_t>(log.size() / kLogRecordSize), startDate, endDate);
    result = "records " + std::to_string(period.startRecord) + " to " + std::to_string(period.endRecord);
  } catch (const ProgramStop& stop) {
    result = "exit " + std::to_string(stop.exitCode);
  } catch (const RunError& error) {
    result = "error " + std::to_string(error.number);
    showErrorReport(RunError{error.number, "reading the log"});  // without the scratch directory's name
  }
  if (logLost) file.descriptor = std::move(held);
  closeRecordFile(file);
  stopConsole();
  result += ", cursor " + std::to_string(cursorRow()) + "," + std::to_string(cursorColumn()) + "\n";
  for (int r = 1; r <= screenRows(); ++r) result += screenRowBytes(r) + "\n";
  return result + "transcript:\n" + consoleTranscript();
}

// Twenty records a day through 1991 (months of 28 days), every 13th
// undated.
std::vector<std::string> twentyADay() {
  std::vector<std::string> records;
  for (int i = 0; i < 12 * 28 * 20; ++i) {
    const int day = i / 20;
    char date[16];
    std::snprintf(date, sizeof date, "91%02d%02d", 1 + day / 28, 1 + day % 28);
    records.push_back(recordString({.date = i % 13 == 5 ? "000101" : date}));
  }
  return records;
}

TEST(PeriodSearch, AgreesWithThePlainRulesOverManyReadWindows) {
  const std::vector<std::string> records = twentyADay();
  std::string log;
  for (const std::string& record : records) log += record;
  for (const auto& [start, end] : {std::pair{"910601", "910628"},
                                   {"910101", "911228"},
                                   {"910315", "910315"},
                                   {"910228", "910301"},
                                   {"911201", "911231"},
                                   {"910102", "910103"}}) {
    const Expected expected = plainSearch(records, start, end);
    ScratchDir dir;
    const Outcome outcome = search(dir, log, start, end);
    ASSERT_TRUE(outcome.period) << start << " to " << end;
    EXPECT_EQ(outcome.period->startRecord, expected.startRecord) << start << " to " << end;
    EXPECT_EQ(outcome.period->endRecord, expected.endRecord) << start << " to " << end;
    EXPECT_EQ(outcome.period->startRecordDate, expected.startRecordDate) << start << " to " << end;
    EXPECT_EQ(outcome.period->endRecordDate, expected.endRecordDate) << start << " to " << end;
  }
}

TEST(PeriodSearch, SkippedProgressUpdatesLeaveTheScreensOfEveryUpdate) {
  std::string year;
  for (const std::string& record : twentyADay()) year += record;
  struct Case {
    const char* what;
    std::string log, startDate, endDate;
  } cases[] = {
      {"empty log", "", "910101", "911231"},
      {"a month in the middle of a year", year, "910601", "910628"},
      {"the whole year", year, "910101", "911231"},
      {"after the log, ending in a partial record", year + dated("920115").substr(0, 20), "920101", "920131"},
      {"before the log", year, "901201", "901231"},
      {"no dated record", repeat(undated(), 2000), "910101", "911231"},
  };
  for (const Case& c : cases) {
    const std::string everyUpdate = searchScreens(c.log, c.startDate, c.endDate, true);
    EXPECT_EQ(searchScreens(c.log, c.startDate, c.endDate, false), everyUpdate) << c.what;
  }
}

TEST(PeriodSearch, AFailureMidwayMeetsTheScreenOfEveryUpdate) {
  std::string year;
  for (const std::string& record : twentyADay()) year += record;
  // Scan A samples past the first window of the log, which then cannot be
  // read: the error report follows the line of the last dated sample read
  // (record 1501 is undated).
  const std::string lost = searchScreens(year, "910601", "910628", true, true);
  EXPECT_EQ(lost.substr(0, 9), "error 75,") << lost;
  EXPECT_NE(lost.find("Record #  1401  910315"), std::string::npos) << lost;
  EXPECT_EQ(searchScreens(year, "910601", "910628", false, true), lost);
}

}  // namespace
