// The trend report of mhistory: traffic by month, the areas with their
// months, the new and quiet areas and the silent links, laid out as the
// other reports are (code page 437 bytes, at most 79 columns). Each table
// is a function of the figures and the day, so a test can lay it out from
// figures it built by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "change_text.h"
#include "trend_data.h"

using TrendLines = std::vector<std::string>;

struct TrendTexts {
  std::string reportName;  // "TRENDS.359"
  std::string system;      // "2:250/1", or "" when hubmail.aut says none
  std::string filters;     // the filters in words, "" when none
  std::string madeAt;      // "12-25-2026 08:15"
};

inline constexpr int kDefaultTrendMonths = 13;
inline constexpr int kMaxTrendMonths = 240;
inline constexpr int kDefaultQuietDays = 90;

// "Dec 2026" for a month number.
std::string monthLabel(std::int32_t month);

// The report file's name: TRENDS and the day of the year of `today`.
std::string trendReportName(std::int32_t today);

// A shown month's row of the month table: the month to date (the last)
// is set against the same days of the earlier months.
struct TrendMonthRow {
  const TrendMonth* month = nullptr;
  bool toDate = false;
  std::int64_t compared = 0;     // the traffic set against the earlier months
  std::int64_t monthBefore = 0;  // the month before's traffic, to the same day for the month to date
  std::int64_t yearBefore = 0;   // the same month a year earlier's, likewise
};
std::vector<TrendMonthRow> trendMonthRows(const TrendData& data);

// The areas as the area table lists them: by traffic over the shown
// months, the busiest first, then by name.
std::vector<const TrendArea*> rankedTrendAreas(const TrendData& data);

// An area's trend: the traffic of the later half of the whole shown months
// (the month to date left out) against the earlier half; `halfMonths` 0
// when too few months are shown to have one.
struct AreaTrend {
  std::size_t halfMonths = 0;
  std::int64_t earlier = 0, later = 0;
};
AreaTrend areaTrend(const TrendArea& area, int shownMonths);
// "-" without halves, "gone" for traffic before and none after, else the
// change as changeText gives it.
std::string areaTrendText(const AreaTrend& trend);

// The new areas (first seen in the 30 days up to `today`, by name), the
// areas gone quiet and the links gone silent (no traffic in the last
// `quietDays` days, the latest seen first).
struct TrendChanges {
  std::vector<const TrendArea*> fresh, quiet;
  std::vector<const TrendLink*> silent;
};
TrendChanges trendChanges(const TrendData& data, std::int32_t today, int quietDays);

TrendLines trendHeader(const TrendData& data, const TrendTexts& texts, std::int32_t today);
// Traffic, dups, active areas and links of each shown month, with the
// change against the month before and against the same month a year
// earlier; the last month runs to date and is set against the same days.
TrendLines trendMonthTable(const TrendData& data, std::int32_t today);
// Each area: first and last seen, days with traffic, a bar of each of the
// last months (at most 24), and its trend: the later half of the whole
// months shown (the month to date left out) against the earlier half.
TrendLines trendAreaTable(const TrendData& data, bool areasOfAllLinks);
// Areas first seen in the 30 days up to `today`; areas and links with
// traffic before but none in the last `quietDays` days, with the day they
// were last seen.
TrendLines trendChangesTable(const TrendData& data, std::int32_t today, int quietDays, bool areasOfAllLinks);
TrendLines trendFooter(const TrendData& data, const TrendTexts& texts);

TrendLines trendReportLines(const TrendData& data, const TrendTexts& texts, std::int32_t today, int quietDays,
                            bool areasOfAllLinks);
