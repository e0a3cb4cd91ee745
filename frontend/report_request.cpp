// The report request: the option words of the command line, the period
// arithmetic, and the dialogue when no period word was given.
#include "report_request.h"

#include <utility>
#include <vector>

#include "calendar.h"
#include "century.h"
#include "command_line.h"
#include "console.h"
#include "failure.h"
#include "text_number.h"

namespace {

constexpr const char* kStartQuestion = "What is the Starting Date (YYMMDD) for this report";
constexpr const char* kEndQuestion = "What is the Ending Date (YYMMDD) for this report";
constexpr const char* kFormatQuestion = "What report format, (S)ummary or (D)etailed";
constexpr int kFormatRow = 5;

std::string compactDateOf(std::int64_t dayNumber) {
  return dateToYymmdd(dateFromDayNumber(static_cast<std::int32_t>(dayNumber)));
}

// Characters `start` (from 1) to start + length - 1, as far as the text reaches.
std::string piece(std::string_view text, std::size_t start, std::size_t length) {
  if (start > text.size()) return {};
  return std::string(text.substr(start - 1, length));
}

std::string twoDigits(std::int64_t value) {
  const std::string digits = plainDigits(value);
  std::string text;
  if (digits.size() < 2) text.push_back('0');
  text += digits;
  return text;
}

// The words D, S and DUPS alone name no period. Every word has passed the
// option loop by now, so a Y, W or M anywhere in the text as typed means a
// period word was given.
bool namesPeriod(std::string_view commandText) { return commandText.find_first_of("YWMywm") != std::string_view::npos; }

void setPeriod(ReportRequest& request, ReportPeriod period, std::string kind) {
  request.startDate = std::move(period.startDate);
  request.endDate = std::move(period.endDate);
  request.periodKind = std::move(kind);
}

[[noreturn]] void stopAtUndefinedWord(const std::string& word) {
  printText(word);
  printText(" is not a defined command!");
  endLine();
  beep();
  throw ProgramStop{1, word + " is not a defined command!"};
}

// The dates of the period and the report module, asked on the console.
void askForPeriod(ReportRequest& request, const LogSpan& span) {
  clearScreen();
  printText("HUBMAIL.DL3 contains records from ");
  printText(span.firstDate);
  printText(" through ");
  printText(span.lastDate);
  printText(".");
  endLine();
  endLine();

  // The answers are clamped to the span by their numeric values, in the
  // century window's order when it is set.
  request.startDate = askQuestion(kStartQuestion);
  if (compareDateValues(span.firstDate, request.startDate) > 0) request.startDate = span.firstDate;
  request.endDate = askQuestion(kEndQuestion);
  if (compareDateValues(request.endDate, span.lastDate) > 0) request.endDate = span.lastDate;

  std::string format = upperCase(askQuestion(kFormatQuestion));
  while (format != "D" && format != "S") {
    locate(kFormatRow, 1);
    printText(std::string(50, ' '));
    locate(kFormatRow, 1);
    format = upperCase(askQuestion(kFormatQuestion));
  }
  request.moduleName = format == "S" ? "SUMMARY2" : "DETAIL2";
  clearScreen();
}

}  // namespace

ReportPeriod yesterdayPeriod(std::string_view today) {
  const std::string yesterday = compactDateOf(std::int64_t{dayNumberOf(today)} - 1);
  return {yesterday, yesterday};
}

ReportPeriod weeklyPeriod(std::string_view today, int n) {
  std::int64_t day = std::int64_t{dayNumberOf(today)} - 7;
  const int weekday = weekdayNumber(dateFromDayNumber(static_cast<std::int32_t>(day)));
  if (weekday <= n) day -= 7;
  const std::int64_t start = day + n - weekday;
  return {compactDateOf(start), compactDateOf(start + 7)};
}

ReportPeriod monthlyPeriod(std::string_view today) {
  // The month and the century are those of today; in January the previous
  // month is December of the year before, in its own century.
  const std::string month = piece(today, 1, 2);
  const std::string century = piece(today, 7, 2);
  const std::string year = piece(today, today.size() >= 2 ? today.size() - 1 : 1, 2);
  std::string previousMonth;
  std::string previousYear;  // century and year, four digits
  if (month == "01") {
    const std::int64_t fullYear = static_cast<std::int64_t>(numericValue(century + year)) - 1;
    previousMonth = "12";
    previousYear = twoDigits(fullYear / 100) + twoDigits(fullYear % 100);
  } else {
    previousMonth = twoDigits(static_cast<std::int64_t>(numericValue(month)) - 1);
    previousYear = century + year;
  }
  const std::string firstOfMonth = month + "-01-" + century + year;
  return {previousMonth + "-01-" + previousYear,
          dateFromDayNumber(static_cast<std::int32_t>(std::int64_t{dayNumberOf(firstOfMonth)} - 1))};
}

void buildReportRequest(ReportRequest& request, std::string_view commandText, const LogSpan& logSpan) {
  buildReportRequest(request, commandText, logSpan, systemDateText());
}

void buildReportRequest(ReportRequest& request, std::string_view commandText, const LogSpan& logSpan,
                        std::string_view today) {
  request = ReportRequest{};
  const std::vector<std::string> words = splitCommandLine(commandText);
  if (words.empty()) {
    askForPeriod(request, logSpan);
    return;
  }

  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "H" || word == "?") {
      showUsage();
    } else if (word == "DUPS") {
      request.dupsOnly = true;
      request.reportSuffix = "_DUP";
    } else if (word == "Y") {
      setPeriod(request, yesterdayPeriod(today), "Y");
    } else if (word == "W") {
      // The next word is the weekday number, whatever it holds.
      int n = 0;
      if (i + 1 < words.size()) {
        ++i;
        n = storeInt16(numericValue(words[i]), "reading the day number after W");
      }
      setPeriod(request, weeklyPeriod(today, n), "W");
    } else if (word == "M") {
      ReportPeriod period = monthlyPeriod(today);
      std::string kind = upperCase(monthAbbrev(period.startDate));
      setPeriod(request, std::move(period), std::move(kind));
    } else if (word == "D") {
      request.moduleName = "DETAIL2";
      request.reportSuffix = "_DET";
    } else if (word == "S") {
      request.moduleName = "SUMMARY2";
      request.reportSuffix = "_SUM";
    } else {
      stopAtUndefinedWord(word);
    }
  }

  if (!namesPeriod(commandText)) askForPeriod(request, logSpan);
}

void showUsage() {
  static constexpr const char* kUsage[] = {
      "VALID COMMAND LINE OPTIONS:",
      "",
      "First entry --------- <S>ummary or <D>etailed report.",
      "                       Defaults to Detailed report.",
      "",
      "Subsequent entries -- <Y>esterday's traffic report.",
      "                      <M>onthly report, most recent calendar month.",
      "                      <W/n>  weekly report, where n=0 runs Sunday-Sunday,",
      "                             n=6 runs Saturday-Saturday, etc. The '/' is",
      "                             required between 'W' and the day number.",
      "                      <DUPS> Only areas with Dup messages will be",
      "                             included in the report.",
      "",
      "EXAMPLE -- 'mtally s w/0' will produce a summary report from",
      "            00:00 Sunday morning through 24:00 Saturday night",
      "            of the most recent whole week between those days/times.",
      "",
      "",
  };
  clearScreen();
  for (const char* line : kUsage) {
    printText(line);
    endLine();
  }
  throw ProgramStop{0, "the option list was asked for (H or ?); no report is made"};
}
