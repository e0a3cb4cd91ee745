// The century window and the date order under it.
#include "century.h"

#include <algorithm>
#include <cstdlib>

#include "batch_notice.h"
#include "calendar.h"
#include "text_number.h"

namespace {

// Read once at start and never changed during a run.
CenturyWindow programWindow;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The two-digit year at the start of a text, or -1.
int leadingYear(std::string_view text) {
  if (text.size() < 2 || !isDigit(text[0]) || !isDigit(text[1])) return -1;
  return (text[0] - '0') * 10 + (text[1] - '0');
}

// 1 for a text that starts with a year of the 2000s under the window.
int centuryRank(std::string_view text, CenturyWindow window) {
  const int year = leadingYear(text);
  return year >= 0 && centuryOf(year, window) == 20 ? 1 : 0;
}

// The value as the message shows it: control bytes as "?".
std::string shownValue(std::string_view value) {
  std::string shown;
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    shown.push_back(byte < 0x20 || byte == 0x7F ? '?' : c);
  }
  return shown;
}

}  // namespace

CenturyWindow parseCenturyWindow(std::string_view value) {
  if (value.empty()) return {};
  if (value.size() == 2 && isDigit(value[0]) && isDigit(value[1])) {
    const int pivot = (value[0] - '0') * 10 + (value[1] - '0');
    if (pivot >= 1) return CenturyWindow{pivot};
  }
  throw CenturyWindowRefusal{"PIVOTYEAR=\"" + shownValue(value) +
                             "\" is not a century window: give a two-digit year from 01 to 99 "
                             "(PIVOTYEAR=80 reads 80 to 99 as 1980 to 1999 and 00 to 79 as 2000 to 2079), "
                             "or leave it unset"};
}

CenturyWindow parseCenturyWindow(std::string_view value, int thisYear) {
  const CenturyWindow window = parseCenturyWindow(value);
  if (window.pivot == 0) return window;
  // The window holds the years 19NN to 20(NN-1): this year lies in it for
  // NN from thisYear - 1999 to thisYear - 1900, and from 01 to 99.
  const int lowest = std::max(1, thisYear - 1999);
  const int highest = std::min(99, thisYear - 1900);
  if (window.pivot >= lowest && window.pivot <= highest) return window;
  const int yy = (thisYear % 100 + 100) % 100;
  const std::string year = plainDigits(thisYear);
  std::string message = "PIVOTYEAR=" + std::string(value) + " reads this year, " + year + ", as " +
                        plainDigits(centuryOf(yy, window) * 100 + yy);
  if (lowest > highest) {
    message += ": no two-digit year places " + year + " in the window; leave PIVOTYEAR unset";
  } else {
    message += ": give a two-digit year from " + std::string(lowest < 10 ? "0" : "") + plainDigits(lowest) + " to " +
               plainDigits(highest) + ", or leave it unset";
  }
  throw CenturyWindowRefusal{message};
}

int systemYear() {
  const std::string today = systemDateText();  // MM-DD-YYYY
  int year = 0;
  for (std::size_t i = 6; i < today.size(); ++i) {
    if (isDigit(today[i])) year = year * 10 + (today[i] - '0');
  }
  return year;
}

void loadCenturyWindow() {
  programWindow = CenturyWindow{};
  const char* value = std::getenv("PIVOTYEAR");
  programWindow = parseCenturyWindow(value == nullptr ? std::string_view{} : std::string_view{value}, systemYear());
}

bool startCenturyWindow(std::string_view program) {
  try {
    loadCenturyWindow();
    return true;
  } catch (const CenturyWindowRefusal& refusal) {
    programWindow = CenturyWindow{};
    refusalOnStandardError(program, refusal.message);
    return false;
  }
}

void setCenturyWindow(CenturyWindow window) { programWindow = window; }
CenturyWindow centuryWindow() { return programWindow; }
bool centuryWindowSet() { return programWindow.pivot != 0; }

int centuryOf(int twoDigitYear, CenturyWindow window) {
  return window.pivot != 0 && twoDigitYear < window.pivot ? 20 : 19;
}

std::string centuryDigits(std::string_view compactDate, CenturyWindow window) {
  const int year = leadingYear(compactDate);
  return year >= 0 && centuryOf(year, window) == 20 ? "20" : "19";
}

int compareCompactDates(std::string_view a, std::string_view b, CenturyWindow window) {
  if (window.pivot != 0) {
    const int rankA = centuryRank(a, window);
    const int rankB = centuryRank(b, window);
    if (rankA != rankB) return rankA < rankB ? -1 : 1;
  }
  return compareText(a, b);
}

int compareDateValues(std::string_view a, std::string_view b, CenturyWindow window) {
  if (window.pivot != 0) {
    const int rankA = centuryRank(a, window);
    const int rankB = centuryRank(b, window);
    if (rankA != rankB) return rankA < rankB ? -1 : 1;
  }
  const long double valueA = numericValue(a);
  const long double valueB = numericValue(b);
  if (valueA < valueB) return -1;
  return valueA > valueB ? 1 : 0;
}

std::string compactToDateText(std::string_view compactDate, CenturyWindow window) {
  std::string text = yymmddToDate(compactDate);
  if (window.pivot == 0) return text;
  // yymmddToDate writes "19" just before the last two characters it took
  // from the year.
  const std::size_t century = text.size() - std::min<std::size_t>(compactDate.size(), 2) - 2;
  text.replace(century, 2, centuryDigits(compactDate, window));
  return text;
}

bool isCalendarDate(std::string_view dateField, CenturyWindow window) {
  if (dateField.size() != 6) return false;
  for (char c : dateField) {
    if (!isDigit(c)) return false;
  }
  const auto twoDigits = [&dateField](std::size_t at) {
    return (dateField[at] - '0') * 10 + (dateField[at + 1] - '0');
  };
  const int year = twoDigits(0);
  const int month = twoDigits(2);
  const int day = twoDigits(4);
  if (month < 1 || month > 12 || day < 1) return false;
  constexpr int kMonthLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int leapDay = month == 2 ? isLeapYear(centuryOf(year, window) * 100 + year) : 0;
  return day <= kMonthLengths[month - 1] + leapDay;
}

bool isDatedField(std::string_view dateField, CenturyWindow window) {
  if (window.pivot == 0) return !dateField.empty() && dateField[0] == '9';
  return isCalendarDate(dateField, window);
}
