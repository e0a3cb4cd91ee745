// The report request: from the command words, or from a dialogue when the
// command line names no period.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "run_context.h"

// Makes `request` the request of the command tail (the arguments joined by
// blanks) for today's system date, the dialogue offering the log's span
// when the tail names no period. Throws ProgramStop after the usage text
// (0) or an undefined word (1), the words before it applied to `request`.
void buildReportRequest(ReportRequest& request, std::string_view commandText, const LogSpan& logSpan);
// The same for a given today (a date text MM-DD-YYYY).
void buildReportRequest(ReportRequest& request, std::string_view commandText, const LogSpan& logSpan,
                        std::string_view today);
// Clears the screen, shows the usage text and ends the run with exit code 0.
[[noreturn]] void showUsage();

// The first and the last day of a period.
struct ReportPeriod {
  std::string startDate;
  std::string endDate;
};

// Yesterday, both dates compact (YYMMDD).
ReportPeriod yesterdayPeriod(std::string_view today);
// The most recent whole week that ends on weekday n before today (today
// itself never counts), from the same weekday a week earlier; compact dates.
ReportPeriod weeklyPeriod(std::string_view today, int n);
// The previous calendar month, both dates as date texts MM-DD-YYYY in the
// month's own century.
ReportPeriod monthlyPeriod(std::string_view today);
