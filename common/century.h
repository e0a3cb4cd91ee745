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

// Reads PIVOTYEAR from the environment into the program's window (throws
// CenturyWindowRefusal for a bad value, leaving the window unset).
void loadCenturyWindow();
// Sets the program's window directly (tests, and callers that read it
// elsewhere).
void setCenturyWindow(CenturyWindow window);
CenturyWindow centuryWindow();
bool centuryWindowSet();

// The century of a two-digit year under a window: 19 or 20.
int centuryOf(int twoDigitYear, CenturyWindow window);
inline int centuryOf(int twoDigitYear) { return centuryOf(twoDigitYear, centuryWindow()); }

// "19" or "20" for a compact date YYMMDD, from its first two characters;
// "19" when they are not two digits.
std::string centuryDigits(std::string_view compactDate, CenturyWindow window);
inline std::string centuryDigits(std::string_view compactDate) {
  return centuryDigits(compactDate, centuryWindow());
}

// The date order: negative, zero or positive as a lies before, on or after
// b. Unset, it is exactly compareText. Set, a text whose first two
// characters are digits of a year of the 2000s comes after every other
// text, and texts of the same century compare as texts.
int compareCompactDates(std::string_view a, std::string_view b, CenturyWindow window);
inline int compareCompactDates(std::string_view a, std::string_view b) {
  return compareCompactDates(a, b, centuryWindow());
}

// A date field that counts as a date: unset, its first byte is "9" (a date
// of the 1990s); set, it is six digits.
bool isDatedField(std::string_view dateField, CenturyWindow window);
inline bool isDatedField(std::string_view dateField) { return isDatedField(dateField, centuryWindow()); }
