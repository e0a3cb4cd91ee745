// What the page and the data files of a report show besides the tally's
// own counts, worked out once from the tally: the areas' ranking, each
// area's links ranked, each address's links, the period in lines of a day,
// a week or a month with its busiest and quietest line, and the rates and
// shares as numbers. The orders and groupings are those of the text
// report's tables (report_layout.h), so that every format lists the same
// lines in the same order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report_layout.h"
#include "report_tally.h"

enum class SpanUnit { Day, Week, Month };

// A line of the traffic by time: days within the period (day numbers).
struct TimeSpan {
  std::int32_t firstDay = 0, lastDay = 0;
  std::int64_t traffic = 0, dups = 0;
};

struct ReportFigures {
  // Area indexes ranked by traffic, ties by the name's bytes.
  std::vector<std::uint32_t> areaOrder;
  // Link indexes gathered by area, each area's ranked by traffic (ties in
  // address order): the links of area i are linksByArea[areaLinks[i]] up
  // to linksByArea[areaLinks[i + 1]]. Empty without links.
  std::vector<std::size_t> areaLinks;
  std::vector<std::uint32_t> linksByArea;
  // The links of address i are tally.links[addressLinks[i]] up to
  // tally.links[addressLinks[i + 1]] (the extract's order). Empty without
  // links.
  std::vector<std::size_t> addressLinks;
  // The traffic by time; `placed` false (and no lines) when the period
  // cannot be placed or the days were not kept.
  bool placed = false;
  SpanUnit unit = SpanUnit::Day;
  std::vector<TimeSpan> timeline;
  std::size_t busiestAt = 0, quietestAt = 0;
};

ReportFigures reportFigures(const ReportTally& tally, const PeriodFrame& period);

// The unit the text report groups a period of `days` days in: days up to
// 62, weeks (Monday to Sunday) up to 190, months beyond.
SpanUnit timeUnitFor(std::int64_t days);
const char* timeUnitName(SpanUnit unit);  // "day", "week", "month"

// The label of a line as the text report writes it: "02-01-1995 Wed",
// "02-06-1995 to 02-12-1995", "Feb 1995".
std::string timeSpanLabel(SpanUnit unit, const TimeSpan& span);

// A day number as an ISO date, 1995-02-01.
std::string isoDate(std::int32_t day);
// "Sun" to "Sat"; whether the day is a Saturday or a Sunday.
const char* weekdayName(std::int32_t day);
bool isWeekend(std::int32_t day);

// A figure with one decimal as the text report writes it ("12.3%", "1.6",
// "-0.5") as tenths: 123, 16, -5. Nothing for "-" or a clipped share
// (">999%").
std::optional<std::int64_t> tenthsOf(std::string_view figure);

// When the report was made: as the text report's last line writes it
// ("12-25-2026 00:21") and in ISO 8601 with the local time's offset
// ("2026-12-25T00:21:00+00:00").
struct ReportMade {
  std::string text;
  std::string iso;
};

// All that a page or a data file of a report is laid out from.
struct ReportSource {
  ReportKind kind;
  const ReportTexts& texts;
  const std::string& filters;
  const ReportTally& tally;
  PeriodFrame period;
  ReportFigures figures;
  ReportMade made;
};

ReportSource reportSource(ReportKind kind, const ReportTexts& texts, const std::string& filters,
                          const ReportTally& tally, const ReportMade& made);

// The parts of the text report a page or a data file names too.
const char* reportModuleName(ReportKind kind);  // "DETAIL2", "SUMMARY2"
const char* reportKindWord(ReportKind kind);    // "detail", "summary"
// A text of the report's (code page 437) as UTF-8: every byte as its
// character, control bytes as their code page 437 symbols.
std::string reportUtf8(std::string_view text);
// An area's name as UTF-8, "(no name)" for none.
std::string areaNameUtf8(const AreaName& name);
std::string addressOf(const AddressTotals& address);
