// The front end with the century window set (PIVOTYEAR=80): periods from
// today's date in the 2000s, the span and the period search on a log that
// runs across the turn of the century, the clamping of typed dates and the
// dates handed over. Expected values come from std::chrono's calendar and
// from keys worked out here, not from the code under test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "century.h"
#include "console.h"
#include "failure.h"
#include "period_search.h"
#include "report_request.h"
#include "run_sequence.h"
#include "sort_handover.h"
#include "test_support.h"

namespace {

using testing_support::recordString;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace chr = std::chrono;

constexpr int kPivot = 80;

// Sets the program's window for one test and unsets it afterwards.
class WindowSet {
 public:
  explicit WindowSet(int pivot) { setCenturyWindow(CenturyWindow{pivot}); }
  ~WindowSet() { setCenturyWindow(CenturyWindow{}); }
  WindowSet(const WindowSet&) = delete;
  WindowSet& operator=(const WindowSet&) = delete;
};

std::string dateTextOf(chr::year_month_day d) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u-%02u-%04d", static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()),
                static_cast<int>(d.year()));
  return text;
}

std::string compactOf(chr::year_month_day d) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02u%02u", static_cast<int>(d.year()) % 100, static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return text;
}

chr::year_month_day ymd(int y, unsigned m, unsigned d) {
  return chr::year_month_day{chr::year{y}, chr::month{m}, chr::day{d}};
}

// ---- periods from today's date ----

TEST(CenturyWindowPeriods, TheExamplesOfTheWindow) {
  EXPECT_EQ(yesterdayPeriod("12-22-2026").startDate, "261221");
  EXPECT_EQ(yesterdayPeriod("12-22-2026").endDate, "261221");
  EXPECT_EQ(yesterdayPeriod("01-01-2000").startDate, "991231");
  const ReportPeriod week = weeklyPeriod("12-22-2026", 0);
  EXPECT_EQ(week.startDate, "261213");
  EXPECT_EQ(week.endDate, "261220");

  ReportRequest month;
  const ReportPeriod december = monthlyPeriod("01-15-2027");
  month.startDate = december.startDate;
  month.endDate = december.endDate;
  normaliseDates(month);
  EXPECT_EQ(month.startDate, "261201");
  EXPECT_EQ(month.endDate, "261231");
}

TEST(CenturyWindowPeriods, MonthlyRequestOnTheFifteenthOfJanuary2027) {
  WindowSet window(kPivot);
  startMemoryConsole(25, 80);
  ReportRequest request;
  buildReportRequest(request, "m", LogSpan{"980101", "270114"}, "01-15-2027");
  normaliseDates(request);
  EXPECT_EQ(request.periodKind, "DEC");
  EXPECT_EQ(request.startDate, "261201");
  EXPECT_EQ(request.endDate, "261231");
}

// Every day of two winters, around 2000 and around 2027: yesterday, the
// previous month and the weeks of every weekday, against std::chrono.
TEST(CenturyWindowPeriods, AgreeWithTheCalendarAcrossTheTurnOfTheCentury) {
  for (const auto& [from, to] :
       {std::pair{ymd(1999, 11, 20), ymd(2000, 3, 10)}, std::pair{ymd(2026, 11, 20), ymd(2027, 3, 10)}}) {
    for (chr::sys_days day = from; day <= chr::sys_days{to}; day += chr::days{1}) {
      const std::string today = dateTextOf(day);
      const std::string yesterday = compactOf(day - chr::days{1});
      EXPECT_EQ(yesterdayPeriod(today).startDate, yesterday) << today;
      EXPECT_EQ(yesterdayPeriod(today).endDate, yesterday) << today;

      const chr::year_month_day current{day};
      const chr::year_month_day firstOfPrevious{(current.year() / current.month() / 1) - chr::months{1}};
      const chr::year_month_day lastOfPrevious{chr::sys_days{current.year() / current.month() / 1} - chr::days{1}};
      ReportRequest month;
      const ReportPeriod previous = monthlyPeriod(today);
      month.startDate = previous.startDate;
      month.endDate = previous.endDate;
      normaliseDates(month);
      EXPECT_EQ(month.startDate, compactOf(firstOfPrevious)) << today;
      EXPECT_EQ(month.endDate, compactOf(lastOfPrevious)) << today;

      for (int n = 0; n <= 6; ++n) {
        // The most recent day before today whose weekday is n.
        chr::sys_days end = day - chr::days{1};
        while (chr::weekday{end}.c_encoding() != static_cast<unsigned>(n)) end -= chr::days{1};
        const ReportPeriod week = weeklyPeriod(today, n);
        EXPECT_EQ(week.endDate, compactOf(end)) << today << " W/" << n;
        EXPECT_EQ(week.startDate, compactOf(end - chr::days{7})) << today << " W/" << n;
      }
    }
  }
}

// ---- the log's span ----

TEST(CenturyWindowSpan, FirstAndLastDatedRecordOfALogAcrossTheTurn) {
  ScratchDir dir;
  std::string log;
  for (const char* date : {"9xxxxx", "980101", "991231", "000101", "270114", "  0101"}) {
    log += recordString({.date = date});
  }
  writeFile(dir / "HUBMAIL.DL3", log);
  RecordFile file = openRecordFileForReading((dir / "HUBMAIL.DL3").string(), kLogRecordSize);
  const LogSpan unset = findLogSpan(file, 6);
  EXPECT_EQ(unset.firstDate, "9xxxxx");
  EXPECT_EQ(unset.lastDate, "991231");
  {
    WindowSet window(kPivot);
    const LogSpan set = findLogSpan(file, 6);
    EXPECT_EQ(set.firstDate, "980101");
    EXPECT_EQ(set.lastDate, "270114");
  }
  closeRecordFile(file);
}

// Under the window a dated record holds a day of the calendar: six digits
// that are no day (a 13th month, a 30th of February, a 29th in a year
// that is not a leap year) leave their record undated.
TEST(CenturyWindowSpan, DatesThatAreNoDaysAreNotDated) {
  ScratchDir dir;
  std::string log;
  for (const char* date : {"261399", "260230", "000229", "261224", "270229", "261131"}) {
    log += recordString({.date = date});
  }
  writeFile(dir / "HUBMAIL.DL3", log);
  RecordFile file = openRecordFileForReading((dir / "HUBMAIL.DL3").string(), kLogRecordSize);
  {
    WindowSet window(kPivot);
    const LogSpan set = findLogSpan(file, 6);
    EXPECT_EQ(set.firstDate, "000229");
    EXPECT_EQ(set.lastDate, "261224");
  }
  closeRecordFile(file);
}

// ---- the period search ----

// The calendar key of a six-digit date under the window, worked out here:
// the four-digit year, the month and the day as one number; -1 when the
// field is no six digits (not dated).
long long calendarKey(const std::string& date) {
  if (date.size() != 6) return -1;
  for (char c : date) {
    if (c < '0' || c > '9') return -1;
  }
  const int yy = std::stoi(date.substr(0, 2));
  const int year = yy < kPivot ? 2000 + yy : 1900 + yy;
  return year * 10000LL + std::stoll(date.substr(2));
}

struct Expected {
  std::int64_t startRecord = 0;
  std::int64_t endRecord = 0;
  std::string startRecordDate;
  std::string endRecordDate;
};

std::string dateOf(const std::vector<std::string>& records, std::int64_t n) {
  if (n < 1 || n > static_cast<std::int64_t>(records.size())) return std::string(6, '\0');
  return records[static_cast<std::size_t>(n - 1)].substr(1, 6);
}

// The period in plain words: it starts after the last dated record earlier
// than the start date (or at the first dated record) and ends before the
// first dated record later than the end date (or at the last dated
// record, never before record 1).
Expected plainSearch(const std::vector<std::string>& records, const std::string& startDate,
                     const std::string& endDate) {
  const long long startKey = calendarKey(startDate), endKey = calendarKey(endDate);
  std::int64_t lastEarlier = 0, firstDated = 0, lastDated = 0, firstLater = 0;
  for (std::int64_t n = 1; n <= static_cast<std::int64_t>(records.size()); ++n) {
    const long long key = calendarKey(dateOf(records, n));
    if (key < 0) continue;
    if (firstDated == 0) firstDated = n;
    lastDated = n;
    if (key < startKey) lastEarlier = n;
    if (key > endKey && firstLater == 0) firstLater = n;
  }
  Expected expected;
  expected.startRecord = lastEarlier != 0 ? lastEarlier + 1 : firstDated;
  expected.endRecord = firstLater != 0 ? std::max<std::int64_t>(firstLater - 1, 1) : lastDated;
  if (expected.startRecord != 0) expected.startRecordDate = dateOf(records, expected.startRecord);
  if (expected.endRecord != 0) expected.endRecordDate = dateOf(records, expected.endRecord);
  return expected;
}

// Three records a day from 11-15-1999 to 01-31-2000, some left undated:
// a field of no six digits, or one of the 1990s' first digit but no date.
std::vector<std::string> acrossTheTurn(bool (*leftUndated)(int)) {
  std::vector<std::string> records;
  int i = 0;
  for (chr::sys_days day = ymd(1999, 11, 15); day <= chr::sys_days{ymd(2000, 1, 31)}; day += chr::days{1}) {
    for (int k = 0; k < 3; ++k) {
      ++i;
      const char* undated = i % 2 == 0 ? "  0101" : "9xxxxx";
      records.push_back(recordString({.date = leftUndated(i) ? undated : compactOf(day)}));
    }
  }
  return records;
}

std::optional<PeriodRecords> search(const ScratchDir& dir, const std::string& log, const std::string& startDate,
                                    const std::string& endDate, std::string& lastRow) {
  writeFile(dir / "HUBMAIL.DL3", log);
  RecordFile file = openRecordFileForReading((dir / "HUBMAIL.DL3").string(), kLogRecordSize);
  startMemoryConsole(25, 80);
  std::optional<PeriodRecords> period;
  try {
    period = searchPeriod(file, static_cast<std::int64_t>(log.size() / kLogRecordSize), startDate, endDate);
  } catch (const ProgramStop& stop) {
    EXPECT_EQ(stop.exitCode, 1);
  }
  closeRecordFile(file);
  lastRow = screenText();
  return period;
}

TEST(CenturyWindowSearch, ALogAcrossTheTurnIsSearchedAsOneLog) {
  WindowSet window(kPivot);
  struct Pattern {
    const char* name;
    bool (*leftUndated)(int);
  } const patterns[] = {
      {"all dated", [](int) { return false; }},
      {"every seventh undated", [](int i) { return i % 7 == 0; }},
      {"undated at the samples", [](int i) { return i % 100 == 1; }},
  };
  const std::vector<std::string> dates = {"991101", "991115", "991130", "991215", "991231", "000101",
                                          "000102", "000115", "000131", "000201", "790101"};
  ScratchDir dir;
  for (const Pattern& pattern : patterns) {
    const std::vector<std::string> records = acrossTheTurn(pattern.leftUndated);
    std::string log;
    for (const std::string& record : records) log += record;
    for (std::size_t s = 0; s < dates.size(); ++s) {
      for (std::size_t e = s; e < dates.size(); ++e) {
        const Expected expected = plainSearch(records, dates[s], dates[e]);
        std::string screen;
        const std::optional<PeriodRecords> period = search(dir, log, dates[s], dates[e], screen);
        const std::string what = std::string(pattern.name) + ", " + dates[s] + " to " + dates[e];
        if (expected.startRecord == 0 || expected.endRecord == 0) {
          EXPECT_FALSE(period) << what;
          EXPECT_NE(screen.find("Major Malfunction with those dates!"), std::string::npos) << what;
        } else if (expected.startRecord == expected.endRecord) {
          EXPECT_FALSE(period) << what;
          EXPECT_NE(screen.find("Not enough valid data for a report using your commands!"), std::string::npos) << what;
        } else {
          ASSERT_TRUE(period) << what;
          EXPECT_EQ(period->startRecord, expected.startRecord) << what;
          EXPECT_EQ(period->endRecord, expected.endRecord) << what;
          EXPECT_EQ(period->startRecordDate, expected.startRecordDate) << what;
          EXPECT_EQ(period->endRecordDate, expected.endRecordDate) << what;
        }
      }
    }
  }
}

TEST(CenturyWindowSearch, ThePeriodAcrossTheTurnHoldsBothCenturies) {
  WindowSet window(kPivot);
  const std::vector<std::string> records = acrossTheTurn([](int) { return false; });
  std::string log;
  for (const std::string& record : records) log += record;
  ScratchDir dir;
  std::string screen;
  const std::optional<PeriodRecords> period = search(dir, log, "991215", "000115", screen);
  ASSERT_TRUE(period);
  // 30 days of November 1999 before it, three records a day.
  EXPECT_EQ(period->startRecord, 3 * (16 + 14) + 1);
  EXPECT_EQ(period->endRecord, 3 * (16 + 31 + 15));
  EXPECT_EQ(period->startRecordDate, "991215");
  EXPECT_EQ(period->endRecordDate, "000115");
}

// ---- typed dates ----

class CenturyWindowDialogue : public ::testing::Test {
 protected:
  ReportRequest ask(const std::string& answers) {
    startMemoryConsole(25, 80, answers);
    ReportRequest request;
    buildReportRequest(request, "", LogSpan{"980101", "270114"}, "12-22-2026");
    normaliseDates(request);
    return request;
  }
};

TEST_F(CenturyWindowDialogue, TypedDatesAreClampedToTheSpanInCalendarOrder) {
  struct Case {
    const char* start;
    const char* end;
    const char* setStart;  // with the window
    const char* setEnd;
    const char* unsetStart;  // without it: by numeric value, as always
    const char* unsetEnd;
  } const cases[] = {
      {"261201", "261231", "261201", "261231", "980101", "261231"},
      {"991215", "000115", "991215", "000115", "991215", "000115"},
      {"970101", "280101", "980101", "270114", "980101", "270114"},
      {"", "", "980101", "", "980101", ""},
      {"790101", "300101", "790101", "270114", "980101", "270114"},
      {"990101", "991231", "990101", "991231", "990101", "270114"},
  };
  for (const Case& c : cases) {
    const std::string answers = std::string(c.start) + "\n" + c.end + "\nd\n";
    {
      WindowSet window(kPivot);
      const ReportRequest request = ask(answers);
      EXPECT_EQ(request.startDate, c.setStart) << c.start << " " << c.end;
      EXPECT_EQ(request.endDate, c.setEnd) << c.start << " " << c.end;
    }
    const ReportRequest request = ask(answers);
    EXPECT_EQ(request.startDate, c.unsetStart) << c.start << " " << c.end;
    EXPECT_EQ(request.endDate, c.unsetEnd) << c.start << " " << c.end;
  }
}

// ---- the hand-over ----

TEST(CenturyWindowHandOver, PeriodTextsCarryTheRealCentury) {
  const MailerConfiguration configuration{"1", "100", "1"};
  ReportRequest request;
  request.periodKind = "DEC";
  struct Case {
    std::string startRecordDate, endRecordDate;
    std::string setFirst, setLast;
    std::string unsetFirst, unsetLast;
  } const cases[] = {
      {"261201", "261231", "12-01-2026", "12-31-2026", "12-01-1926", "12-31-1926"},
      {"991215", "000115", "12-15-1999", "01-15-2000", "12-15-1999", "01-15-1900"},
      {"800101", "791231", "01-01-1980", "12-31-2079", "01-01-1980", "12-31-1979"},
      {std::string(6, '\0'), "  0101", std::string("\0\0-\0\0-19\0\0", 10), "01-01-19  ",
       std::string("\0\0-\0\0-19\0\0", 10), "01-01-19  "},
  };
  for (const Case& c : cases) {
    const PeriodRecords period{1, 2, c.startRecordDate, c.endRecordDate};
    {
      WindowSet window(kPivot);
      const HandOverBlock block = buildHandOverBlock(period, configuration, request, "01-15-2027");
      EXPECT_EQ(block.periodFirstDate, c.setFirst);
      EXPECT_EQ(block.periodLastDate, c.setLast);
      EXPECT_EQ(block.reportName, "DEC_DET.015");
    }
    const HandOverBlock block = buildHandOverBlock(period, configuration, request, "01-15-2027");
    EXPECT_EQ(block.periodFirstDate, c.unsetFirst);
    EXPECT_EQ(block.periodLastDate, c.unsetLast);
  }
}

}  // namespace
