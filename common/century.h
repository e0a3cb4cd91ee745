// The century window: how a two-digit year is read.
//
// Unset (PIVOTYEAR unset or empty), every two-digit year means 19YY and
// compact dates compare as texts, exactly as the mailer's own programs do.
// With PIVOTYEAR=NN (01 to 99) a year YY below NN means 20YY and a year from
// NN on means 19YY: compact dates then compare in calendar order, from
// 19NN first to 20(NN-1) last.
//
// Each program reads the window once, before it opens any file
// (loadCenturyWindow); every comparison of compact dates goes through
// compareCompactDates.
#pragma once

#include <string>
#include <string_view>

// The window: pivot 0 is unset, else the NN of PIVOTYEAR.
struct CenturyWindow {
  int pivot = 0;
};

// What a bad PIVOTYEAR gives: the one-line message to show.
struct CenturyWindowRefusal {
  std::string message;
};

// A PIVOTYEAR value as a window: "" is unset; two digits from 01 to 99 set
// it; anything else throws CenturyWindowRefusal naming the variable and the
// values it takes.
CenturyWindow parseCenturyWindow(std::string_view value);

// The same for a run in `thisYear` (four digits, from the system clock): a
// window that does not place this year in its hundred years (19NN to
// 20(NN-1)) would read every report of this year into another century,
// and throws CenturyWindowRefusal naming the variable, the year and the
// values that place it (in 2026, PIVOTYEAR=26 reads 26 as 1926; 27 to 99
// are taken). The unset window stays allowed.
CenturyWindow parseCenturyWindow(std::string_view value, int thisYear);

// The four-digit year of the system clock's local date.
int systemYear();

// Reads PIVOTYEAR from the environment into the program's window, for a
// run in the year of the system clock (throws CenturyWindowRefusal for a
// bad value, leaving the window unset).
void loadCenturyWindow();
// Sets the program's window directly (tests, and callers that read it
// elsewhere).
void setCenturyWindow(CenturyWindow window);
CenturyWindow centuryWindow();
bool centuryWindowSet();

// The exit status of a program that refuses a bad PIVOTYEAR.
inline constexpr int kCenturyWindowRefusedStatus = 2;

// The start of every program: reads PIVOTYEAR into the program's window.
// A bad value leaves the window unset, writes "<program>: " and the
// refusal's message to standard error and gives false; the program then
// ends with kCenturyWindowRefusedStatus before it touches any file.
bool startCenturyWindow(std::string_view program);

// The century of a two-digit year under a window: 19 or 20.
int centuryOf(int twoDigitYear, CenturyWindow window);
inline int centuryOf(int twoDigitYear) { return centuryOf(twoDigitYear, centuryWindow()); }

// "19" or "20" for a compact date YYMMDD, from its first two characters;
// "19" when they are not two digits.
std::string centuryDigits(std::string_view compactDate, CenturyWindow window);
inline std::string centuryDigits(std::string_view compactDate) { return centuryDigits(compactDate, centuryWindow()); }

// The date order: negative, zero or positive as a lies before, on or after
// b. Unset, it is exactly compareText. Set, a text whose first two
// characters are digits of a year of the 2000s comes after every other
// text, and texts of the same century compare as texts.
int compareCompactDates(std::string_view a, std::string_view b, CenturyWindow window);
inline int compareCompactDates(std::string_view a, std::string_view b) {
  return compareCompactDates(a, b, centuryWindow());
}

// The order of typed dates when the dialogue clamps them to the log's
// span: negative, zero or positive as a lies before, on or after b. Unset,
// it is the order of the numeric values (number rule), the clamping the
// dialogue has always done. Set, a text whose first two characters are
// digits of a year of the 2000s comes after every other text, and within a
// century the numeric values decide.
int compareDateValues(std::string_view a, std::string_view b, CenturyWindow window);
inline int compareDateValues(std::string_view a, std::string_view b) {
  return compareDateValues(a, b, centuryWindow());
}

// A compact date YYMMDD as the date text MM-DD-CCYY the report modules
// receive: unset, the century is always 19 (yymmddToDate); set, it is the
// century of the window. The characters are taken as they are, so a date
// field that holds no date gives a text of the same shape.
std::string compactToDateText(std::string_view compactDate, CenturyWindow window);
inline std::string compactToDateText(std::string_view compactDate) {
  return compactToDateText(compactDate, centuryWindow());
}

// A date field that is a day of the calendar in the year the window reads
// it as: six digits, a month from 01 to 12 and a day from 01 to the last
// of that month (29 February only in a leap year).
bool isCalendarDate(std::string_view dateField, CenturyWindow window);

// A date field that counts as a date: unset, its first byte is "9" (a date
// of the 1990s, the field otherwise as it comes); set, it is a day of the
// calendar (isCalendarDate).
bool isDatedField(std::string_view dateField, CenturyWindow window);
inline bool isDatedField(std::string_view dateField) { return isDatedField(dateField, centuryWindow()); }
