// Calendar arithmetic on the three date forms of the system.
//
// Day numbers count every century as 36525 days with year 00 a leap year:
// 36524 x CC, the mailer's own count, plus one day for each century after
// the 1900s. Inside the 1900s the extra term is 0, so from 01-01-1901 on
// the numbers are the mailer's (11-05-1995 is 728964); across the turn of
// 2000 they stay consecutive, where the mailer's count would give
// 12-31-1999 and 01-01-2000 the same number. With year 00 a leap year in
// both directions the two conversions are an exact pair everywhere and
// follow the Gregorian calendar from 03-01-1900 to 02-28-2100.
#include "calendar.h"

#include <cstdio>
#include <ctime>

#include "text_number.h"

namespace {

// Characters `start` (from 1) to start + length - 1 of a text, as far as
// the text reaches; nothing checks the layout of a date.
std::string_view piece(std::string_view text, std::size_t start, std::size_t length) {
  if (start > text.size()) return {};
  return text.substr(start - 1, length);
}

std::string_view lastTwo(std::string_view text) { return text.size() <= 2 ? text : text.substr(text.size() - 2); }

// A piece of a date read as a decimal number.
int pieceValue(std::string_view text, std::size_t start) {
  return static_cast<int>(numericValue(piece(text, start, 2)));
}

std::string twoDigits(std::int64_t value) {
  std::string text;
  if (value >= 0 && value < 10) text.push_back('0');
  text += plainDigits(value);
  return text;
}

// Floor division and remainder, for arguments the callers never make
// (negative years or day numbers) as much as for the ones they do.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
std::int64_t floorMod(std::int64_t a, std::int64_t b) { return a - b * floorDiv(a, b); }

constexpr std::int64_t kDaysPerMailerCentury = 36524;
constexpr std::int64_t kDaysPerCentury = 36525;
constexpr std::int64_t kMailerCentury = 19;

// Days before 01-01-CC00: the mailer's 36524 per century, and the day that
// count lacks for every century after the 1900s.
std::int64_t daysBeforeCentury(std::int64_t century) {
  return kDaysPerMailerCentury * century + (century - kMailerCentury);
}

// Days of the years 00 to `years` - 1 of a century, year 00 a leap year.
struct Decade {
  int years;
  std::int32_t days;
};
constexpr Decade kDecades[] = {{90, 32873}, {80, 29220}, {70, 25568}, {60, 21915}, {50, 18263},
                               {40, 14610}, {30, 10958}, {20, 7305},  {10, 3653}};

constexpr int kMonthLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr const char* kMonthAbbrevs[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int monthLength(int month, int yearInCentury) {
  return kMonthLengths[month - 1] + (month == 2 ? isLeapYear(yearInCentury) : 0);
}

// Days of the two-digit years 00 to yy - 1: the decade table, then at most
// ten years one at a time.
std::int64_t daysBeforeYear(int yy) {
  std::int64_t days = 0;
  int year = 0;
  for (const Decade& decade : kDecades) {
    if (yy > decade.years) {
      days = decade.days;
      year = decade.years;
      break;
    }
  }
  for (; year < yy; ++year) days += 365 + isLeapYear(year);
  return days;
}

// Days of the months 1 to mm - 1 of the two-digit year yy.
std::int64_t daysBeforeMonth(int mm, int yy) {
  std::int64_t days = 0;
  for (int month = 1; month < mm && month <= 12; ++month) days += monthLength(month, yy);
  return days;
}

}  // namespace

std::int32_t dayNumberOf(std::string_view dateText) {
  const int mm = pieceValue(dateText, 1);
  const int dd = pieceValue(dateText, 4);
  const int cc = pieceValue(dateText, 7);
  const int yy = pieceValue(dateText, 9);
  return static_cast<std::int32_t>(daysBeforeCentury(cc) + daysBeforeYear(yy) + daysBeforeMonth(mm, yy) + dd);
}

std::string dateFromDayNumber(std::int32_t dayNumber) {
  // The century whose 01-01-CC00 is the latest at or before the day.
  const std::int64_t century = floorDiv(dayNumber - daysBeforeCentury(0) - 1, kDaysPerCentury);
  std::int64_t day = dayNumber - daysBeforeCentury(century);  // 1 to 36525
  int year = 0;
  for (const Decade& decade : kDecades) {
    if (day > decade.days) {
      year = decade.years;
      day -= decade.days;
      break;
    }
  }
  while (day > 365 + isLeapYear(year)) {
    day -= 365 + isLeapYear(year);
    ++year;
  }
  int month = 1;
  while (month < 12 && day > monthLength(month, year)) {
    day -= monthLength(month, year);
    ++month;
  }
  return twoDigits(month) + "-" + twoDigits(day) + "-" + plainDigits(100 * century + year);
}

int isLeapYear(int year) {
  int leap = 0;
  if (year % 4 == 0) {
    leap = 1;
    if (year % 100 == 0) leap = 0;
    if (year % 400 == 0) leap = 1;
  }
  return leap;
}

int weekdayNumber(std::string_view dateText) {
  std::int64_t month = pieceValue(dateText, 1) - 2;
  const std::int64_t day = pieceValue(dateText, 4);
  const std::int64_t century = pieceValue(dateText, 7);
  std::int64_t year = pieceValue(dateText, 9);
  // January and February count as months 11 and 12 of the year before.
  if (month <= 0) {
    month += 12;
    --year;
  }
  const std::int64_t monthTerm = floorDiv(26 * month - 2, 10);  // 2.6 x m - 0.2, rounded down
  const std::int64_t sum = day + monthTerm + year + floorDiv(year, 4) + floorDiv(century, 4) - 2 * century;
  return static_cast<int>(floorMod(sum, 7));
}

std::string dateToYymmdd(std::string_view dateText) {
  std::string compact(piece(dateText, 9, 2));
  compact += piece(dateText, 1, 2);
  compact += piece(dateText, 4, 2);
  return compact;
}

std::string yymmddToDate(std::string_view compactDate) {
  std::string text(piece(compactDate, 3, 2));
  text += "-";
  text += lastTwo(compactDate);
  text += "-19";
  text += piece(compactDate, 1, 2);
  return text;
}

std::string dayOfYearLabel(std::string_view today) {
  std::string newYear = "01-01-";
  newYear += piece(today, 7, 2);
  newYear += lastTwo(today);
  const std::int64_t day = std::int64_t{dayNumberOf(today)} - dayNumberOf(newYear) + 1;
  const std::string digits = plainDigits(day);
  std::string label(1, '.');
  if (digits.size() < 3) label.append(3 - digits.size(), '0');
  label += digits;
  return label;
}

std::string monthAbbrev(std::string_view dateText) {
  const int month = pieceValue(dateText, 1);
  if (month < 1 || month > 12) return {};
  return kMonthAbbrevs[month - 1];
}

std::string systemDateText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[48];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
  return text;
}
