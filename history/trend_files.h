// The files mhistory writes beside the trend report when REPORTFORMATS
// asks for them, as the report modules do beside theirs: for the report
// TRENDS.DDD,
//
//   TRENDS.DDD.html         one self-contained page (UTF-8) with the header
//                           facts, the monthly traffic as a bar chart and
//                           the tables: "month-table", "area-table",
//                           "new-table", "quiet-table", "silent-table"
//   TRENDS.DDD.json         the figures as one JSON object (UTF-8):
//     meta     report, program, version, system (null when hubmail.aut
//              names none), period {first, last (ISO dates: the first day
//              of the first shown month, and today), months, firstText,
//              lastText}, store {first, last (null when empty),
//              unreadableRecords}, filters, dups, quietDays,
//              areasOfAllLinks, generated (ISO 8601), generatedText
//     months   the shown months, oldest first: month ("1995-02"), label,
//              toDate, traffic, dups, areaCount, linkCount, compared (the
//              traffic set against the earlier months: to date for the
//              last), monthBefore, yearBefore (their traffic, to the same
//              day for the month to date), changeMonthBefore,
//              changeYearBefore (percentages, null where the text report
//              shows "new" or "-")
//     areas    ranked as the text report lists them: rank, area,
//              firstSeen, lastSeen (ISO dates, null for none), days,
//              traffic (over the shown months), monthTraffic (one a shown
//              month, oldest first), trend (a percentage, null where the
//              text report shows none), trendText (as the text report)
//     newAreas    [{area, firstSeen}]
//     quietAreas  [{area, lastSeen}], the latest seen first
//     silentLinks [{address, zone, net, node, point, lastSeen}], likewise
//   TRENDS.DDD.months.csv   month, label, to_date, traffic, dups, areas,
//                           links, compared, month_before,
//                           change_month_before, year_before,
//                           change_year_before
//   TRENDS.DDD.areas.csv    rank, area, first_seen, last_seen, days,
//                           traffic, trend, new, then one column of
//                           traffic a shown month ("1995-02")
//   TRENDS.DDD.quiet.csv    kind ("area" or "link"), name, last_seen: the
//                           areas gone quiet, then the links gone silent
//
// CSV files as the modules' (RFC 4180, CR LF, a header row, percentages
// without "%", empty where the text report shows none). Area names and
// texts are converted from code page 437. Each file is put in place as
// the text report is: whole or not at all, a read-only file of its name
// kept (ModuleStop 75 once all were tried).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "report_formats.h"
#include "trend_data.h"
#include "trend_report.h"

// All the files are laid out from.
struct TrendSource {
  const TrendData& data;
  const TrendTexts& texts;
  std::int32_t today = 0;
  int quietDays = kDefaultQuietDays;
  bool areasOfAllLinks = false;
  bool dupsOnly = false;
  std::string madeIso;  // texts.madeAt in ISO 8601 with the local offset
};

// The names of the files, in the order they are written.
std::vector<std::string> trendFormatFileNames(const std::string& reportName, const ReportFormats& formats);

std::string trendJson(const TrendSource& source);
// Each table as its name ("months") and its bytes.
std::vector<std::pair<std::string, std::string>> trendCsvTables(const TrendSource& source);
std::string trendHtml(const TrendSource& source);

// Lays out and writes the files. Failures of the files throw RunError.
void putTrendFormats(const TrendSource& source, const ReportFormats& formats);
