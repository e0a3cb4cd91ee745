// The report as one JSON object (UTF-8), for the sysop's own scripts:
//
//   meta       report, kind, program, version, system (null unless the
//              three configuration lines are numbers), systemLines,
//              period {first, last (ISO dates, null when not placed),
//              days, firstText, lastText}, filters, dups, generated
//              (ISO 8601), generatedText
//   totals     addresses, areas, records, traffic, dups, dupsRate,
//              perDay, unplacedRecords, unplacedTraffic, unplacedDups,
//              partialBytes
//   addresses  in the extract's order: address, zone, net, node, point,
//              areaCount, traffic, dups, dupsRate, perDay, share, and in
//              the detailed report areas [{area, traffic, dups}]
//   areas      ranked: rank, area, linkCount, traffic, dups, dupsRate,
//              share, links [{address, traffic, dups, dupsRate, share}]
//              (the share of the area's traffic), ranked
//   timeline   unit ("day", "week", "month"), spans [{first, last, days,
//              traffic, dups}], busiest and quietest (indexes), as the
//              text report groups the period; null when not placed
//   days       each day of the period: date, weekday, traffic, dups
//
// Rates and shares are percentages and perDay traffic a day, each with the
// one decimal of the text report (null where it shows "-"); counts are
// integers. Area names and texts are converted from code page 437.
#pragma once

#include <string>

#include "report_figures.h"

std::string reportJson(const ReportSource& source);

// Appends a figure of `tenths` tenths as the JSON number tenths / 10 is
// written by nlohmann's library: its shortest digits with at least one
// decimal ("5.0", "12.3", "-0.5").
void appendJsonTenths(std::string& text, std::int64_t tenths);
