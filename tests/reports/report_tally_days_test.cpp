// A record's date field is placed on the day of the period it names, or
// counted as on no day: each case against the calendar's own day number
// of the date, for periods that start and end inside a month.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "report_tally.h"
#include "test_support.h"

namespace {

using testing_support::extractRecordOf;
using testing_support::RecordFields;

// The day index a date field YYMMDD should have in `period` (19YY), or -1.
std::int64_t expectedDay(const std::string& field, const PeriodFrame& period) {
  const std::string text = field.substr(2, 2) + "-" + field.substr(4, 2) + "-19" + field.substr(0, 2);
  const std::int32_t day = dateTextDayNumber(text);
  if (day < period.firstDay || day > period.lastDay) return -1;
  return day - period.firstDay;
}

TEST(TallyDays, EachDateFieldOnItsDayOrOnNone) {
  const std::vector<std::string> fields = {
      "950301", "950315", "950331", "950228", "950229", "960229", "960230", "950400", "950432", "950431",
      "950430", "950110", "950109", "950131", "950201", "951231", "960101", "941231", "95030:", "9503/1",
      "950:01", "95/301", "9X0301", "950300", "951301", "950001", "95031a", "95 301", "95\xb0" "301",
      "950399", "950310"};
  struct Period {
    const char* first;
    const char* last;
  } const periods[] = {{"01-10-1995", "04-30-1995"}, {"02-28-1995", "03-01-1995"}, {"03-15-1995", "03-15-1995"},
                       {"12-01-1995", "01-31-1996"}, {"01-01-1990", "12-31-1999"}};
  for (const Period& p : periods) {
    const PeriodFrame period = periodFrame(p.first, p.last);
    ASSERT_EQ(period.problem, PeriodProblem::None);
    std::string bytes;
    std::vector<std::int64_t> want(static_cast<std::size_t>(period.days()), 0);
    std::int64_t unplaced = 0, unplacedTraffic = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      RecordFields f;
      f.date = fields[i];
      f.traffic_count = static_cast<std::int16_t>(1 << (i % 12));
      bytes += extractRecordOf(f);
      const std::int64_t day = expectedDay(fields[i], period);
      if (day < 0) {
        unplaced += 1;
        unplacedTraffic += f.traffic_count;
      } else {
        want[static_cast<std::size_t>(day)] += f.traffic_count;
      }
    }
    TallyPass pass = startTally(period, false, true);
    tallyRecords(pass, reinterpret_cast<const unsigned char*>(bytes.data()), fields.size());
    const ReportTally tally = finishTally(pass);
    SCOPED_TRACE(std::string(p.first) + " to " + p.last);
    EXPECT_EQ(tally.dayTraffic, want);
    EXPECT_EQ(tally.unplacedRecords, unplaced);
    EXPECT_EQ(tally.unplacedTraffic, unplacedTraffic);
  }
}

}  // namespace
