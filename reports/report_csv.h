// The report's tables as CSV files (RFC 4180: CR LF line ends, a field
// quoted when it holds a comma, a quote, CR or LF, a quote inside doubled),
// UTF-8, each with a header row:
//
//   addresses  address, zone, net, node, point, areas, traffic, dups,
//              dups_rate, per_day, share
//   areas      rank, area, links, traffic, dups, dups_rate, share
//   days       date, weekday, traffic, dups (each day of the period)
//   links      address, area, traffic, dups, dups_rate, share_of_area (the
//              detailed report only; in the extract's order)
//
// Rates and shares are percentages with the one decimal of the text report
// and per_day traffic a day, without the "%"; empty where the text report
// shows "-".
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report_figures.h"

// Each table as its name ("addresses") and its bytes, in the order above.
std::vector<std::pair<std::string, std::string>> reportCsvTables(const ReportSource& source);

// One field as RFC 4180 writes it.
void appendCsvField(std::string& row, std::string_view field);

// One row of such fields, ended by CR LF.
void appendCsvRow(std::string& table, std::initializer_list<std::string> fields);
void appendCsvRow(std::string& table, const std::vector<std::string>& fields);
