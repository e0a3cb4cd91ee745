// The report as one self-contained web page (UTF-8): no file, font, style
// sheet or script from elsewhere, so that it can be copied anywhere or
// mailed.
//
// The header facts of the text report (report, system, period, kind,
// filters, when and by which program and version it was made), its tables
// with the same numbers, and charts drawn as inline SVG (report_svg.h):
// the traffic by day, week or month as the text report groups it
// (weekends marked, the busiest line named), the areas ranked by traffic
// (the first 20, with their share) and the addresses' shares of the
// traffic (the first 20). Each chart has a title and a text alternative,
// and its numbers stand in a table beside it. The page's style sheet
// follows the reader's light or dark setting, narrows for a phone and
// prints on A4.
//
// The tables carry ids for scripts that read the page: "totals-table",
// "address-table", "area-table", "time-table".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "report_figures.h"

// How many areas and addresses the charts show.
inline constexpr std::size_t kChartRows = 20;

std::string reportHtml(const ReportSource& source);

// The start of such a page up to and with <body>: its head with the style
// sheet and `titleUtf8` as its title, for every page the system writes.
std::string reportPageStart(std::string_view titleUtf8);

// Pieces of the tables of such a page, the text UTF-8 and escaped here: a
// right-aligned cell of a number, a row's heading cell (of `cssClass` when
// given), and the column headings, each with whether it is numeric.
void appendNumberCell(std::string& page, std::int64_t value);
void appendRowHead(std::string& page, std::string_view utf8, const char* cssClass = nullptr);
void appendTableHeads(std::string& page, std::initializer_list<std::pair<const char*, bool>> columns);
