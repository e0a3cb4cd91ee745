// The report request: from the command words, or from a dialogue when the
// command line names no period.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "run_context.h"

// Fills context.request for today's system date; throws ProgramStop after
// the usage text (0) or an undefined word (1).
void buildReportRequest(RunContext& context);
// The same for a given today (a date text MM-DD-YYYY).
void buildReportRequest(RunContext& context, std::string_view today);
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
