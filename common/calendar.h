// Calendar arithmetic on the three date forms of the system: the date text
// MM-DD-YYYY, the compact date YYMMDD and the day number.
//
// dayNumberOf and dateFromDayNumber are an exact pair on the Gregorian
// calendar from 01-01-1901 to 12-31-2099; from 01-01-1901 to 12-29-1999
// they give the mailer's historical day numbers (11-05-1995 is 728964).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

std::int32_t dayNumberOf(std::string_view dateText);
std::string dateFromDayNumber(std::int32_t dayNumber);
int isLeapYear(int year);
int weekdayNumber(std::string_view dateText);  // 0 Sunday to 6 Saturday
std::string dateToYymmdd(std::string_view dateText);
std::string yymmddToDate(std::string_view compactDate);  // century 19
// "." and the day of the year of `today` in at least three digits (.001).
std::string dayOfYearLabel(std::string_view today);
std::string monthAbbrev(std::string_view dateText);  // "Jan" to "Dec"

// The local date from the system clock as a date text MM-DD-YYYY.
std::string systemDateText();
