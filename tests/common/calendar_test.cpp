#include "calendar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using namespace std::chrono;

std::string dateTextOf(year_month_day date) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u-%02u-%04d", static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(date.year()));
  return text;
}

// The mailer's day number of a date of the 1900s, straight from its
// definition: 36524 days per century, the two-digit years before this one
// with year 00 a leap year, the months before this one, the day.
std::int32_t mailerDayNumber(int century, int yy, int mm, int dd) {
  const int monthLengths[] = {31, 28 + (yy % 4 == 0 ? 1 : 0), 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::int32_t days = 36524 * century + 365 * yy + (yy + 3) / 4 + dd;
  for (int m = 1; m < mm; ++m) days += monthLengths[m - 1];
  return days;
}

TEST(CalendarTest, MailerDayNumbersOverTheWholeValidRangeBothWays) {
  const sys_days first = year{1901} / January / 1;
  const sys_days last = year{1999} / December / 29;
  std::int32_t previous = 0;
  for (sys_days day = first; day <= last; day += days{1}) {
    const year_month_day date{day};
    const std::string text = dateTextOf(date);
    const int y = static_cast<int>(date.year());
    const std::int32_t expected =
        mailerDayNumber(y / 100, y % 100, static_cast<int>(static_cast<unsigned>(date.month())),
                        static_cast<int>(static_cast<unsigned>(date.day())));
    ASSERT_EQ(dayNumberOf(text), expected) << text;
    ASSERT_EQ(dateFromDayNumber(expected), text) << expected;
    if (previous != 0) {
      ASSERT_EQ(expected, previous + 1) << text;
    }
    previous = expected;
  }
  EXPECT_EQ(dayNumberOf("01-01-1901"), 694323);
  EXPECT_EQ(dayNumberOf("12-29-1999"), 730479);
}

TEST(CalendarTest, ExactGregorianPairFrom1901To2099) {
  const sys_days first = year{1901} / January / 1;
  const sys_days last = year{2099} / December / 31;
  const std::int32_t base = dayNumberOf("01-01-1901");
  for (sys_days day = first; day <= last; day += days{1}) {
    const std::string text = dateTextOf(year_month_day{day});
    const std::int32_t n = base + static_cast<std::int32_t>((day - first).count());
    ASSERT_EQ(dayNumberOf(text), n) << text;
    ASSERT_EQ(dateFromDayNumber(n), text) << n;
  }
}

TEST(CalendarTest, TurnOf2000StaysConsecutive) {
  EXPECT_EQ(dayNumberOf("12-30-1999"), 730480);
  EXPECT_EQ(dayNumberOf("12-31-1999"), 730481);
  EXPECT_EQ(dayNumberOf("01-01-2000"), 730482);
  EXPECT_EQ(dateFromDayNumber(730480), "12-30-1999");
  EXPECT_EQ(dateFromDayNumber(730481), "12-31-1999");
  EXPECT_EQ(dateFromDayNumber(730482), "01-01-2000");
  EXPECT_EQ(dayNumberOf("03-01-2000") - dayNumberOf("02-28-2000"), 2);
  EXPECT_EQ(dateFromDayNumber(dayNumberOf("02-28-2000") + 1), "02-29-2000");
}

TEST(CalendarTest, ListedExamples) {
  EXPECT_EQ(dayNumberOf("11-05-1995"), 728964);
  EXPECT_EQ(dateFromDayNumber(728964), "11-05-1995");
  EXPECT_EQ(dayNumberOf("12-31-1989"), 726829);
  EXPECT_EQ(dayNumberOf("01-01-1990"), 726830);
  EXPECT_EQ(dateFromDayNumber(694323), "01-01-1901");
  EXPECT_EQ(dateFromDayNumber(730479), "12-29-1999");
  EXPECT_EQ(dateFromDayNumber(729080), "02-29-1996");
  EXPECT_EQ(dayNumberOf("03-01-1996") - dayNumberOf("02-28-1996"), 2);
  EXPECT_EQ(dayNumberOf("03-01-1995") - dayNumberOf("02-28-1995"), 1);
  EXPECT_EQ(dayNumberOf("01-01-1996") - dayNumberOf("12-31-1995"), 1);
}

TEST(CalendarTest, LeapYears) {
  struct Case {
    int year;
    int leap;
  };
  const Case cases[] = {{1996, 1}, {1995, 0}, {1900, 0}, {2000, 1}, {2100, 0}, {2400, 1},
                        {0, 1},    {4, 1},    {96, 1},   {99, 0},   {1, 0},    {2024, 1}};
  for (const Case& c : cases) EXPECT_EQ(isLeapYear(c.year), c.leap) << c.year;
}

TEST(CalendarTest, WeekdaysOfTheListedDates) {
  struct Case {
    const char* date;
    int weekday;
  };
  const Case cases[] = {{"01-01-1990", 1}, {"01-03-1999", 0}, {"02-01-1996", 4}, {"04-15-1995", 6},
                        {"09-01-1995", 5}, {"12-29-1999", 3}, {"03-01-1901", 5}, {"12-22-2026", 2}};
  for (const Case& c : cases) EXPECT_EQ(weekdayNumber(c.date), c.weekday) << c.date;
}

TEST(CalendarTest, WeekdaysAreGregorianFromMarch1900To2099) {
  const sys_days first = year{1900} / March / 1;
  const sys_days last = year{2099} / December / 31;
  for (sys_days day = first; day <= last; day += days{1}) {
    const std::string text = dateTextOf(year_month_day{day});
    ASSERT_EQ(weekdayNumber(text), static_cast<int>(weekday{day}.c_encoding())) << text;
  }
}

TEST(CalendarTest, CompactDates) {
  EXPECT_EQ(dateToYymmdd("11-05-1995"), "951105");
  EXPECT_EQ(dateToYymmdd("02-29-2000"), "000229");
  EXPECT_EQ(yymmddToDate("951105"), "11-05-1995");
  EXPECT_EQ(yymmddToDate("051105"), "11-05-1905");
  // Texts typed in the dialogue reach these unchecked; they must not fail.
  EXPECT_EQ(yymmddToDate(""), "--19");
  EXPECT_EQ(dateToYymmdd("1"), "1");
}

TEST(CalendarTest, DayOfYearLabels) {
  struct Case {
    const char* today;
    const char* label;
  };
  const Case cases[] = {{"01-01-1995", ".001"}, {"03-01-1996", ".061"}, {"12-31-1995", ".365"},
                        {"12-31-1996", ".366"}, {"12-22-2026", ".356"}, {"12-31-2000", ".366"},
                        {"03-01-2000", ".061"}, {"01-01-2001", ".001"}, {"04-10-1995", ".100"}};
  for (const Case& c : cases) EXPECT_EQ(dayOfYearLabel(c.today), c.label) << c.today;
}

TEST(CalendarTest, DayOfYearLabelIsTheDayOfTheYearFrom1901To2099) {
  const sys_days first = year{1901} / January / 1;
  const sys_days last = year{2099} / December / 31;
  for (sys_days day = first; day <= last; day += days{1}) {
    const year_month_day date{day};
    const int ordinal = static_cast<int>((day - sys_days{date.year() / January / 1}).count()) + 1;
    char expected[8];
    std::snprintf(expected, sizeof expected, ".%03d", ordinal);
    ASSERT_EQ(dayOfYearLabel(dateTextOf(date)), expected) << dateTextOf(date);
  }
}

TEST(CalendarTest, MonthAbbreviations) {
  EXPECT_EQ(monthAbbrev("11-01-1995"), "Nov");
  EXPECT_EQ(monthAbbrev("01-01-1996"), "Jan");
  const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int m = 1; m <= 12; ++m) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d-01-2026", m);
    EXPECT_EQ(monthAbbrev(text), names[m - 1]) << text;
  }
}

TEST(CalendarTest, SystemDateIsADateText) {
  const std::string today = systemDateText();
  ASSERT_EQ(today.size(), 10u);
  for (std::size_t i = 0; i < today.size(); ++i) {
    if (i == 2 || i == 5) {
      EXPECT_EQ(today[i], '-');
    } else {
      EXPECT_TRUE(today[i] >= '0' && today[i] <= '9') << today;
    }
  }
  EXPECT_EQ(dateFromDayNumber(dayNumberOf(today)), today);
}

}  // namespace
