// The report's tables as CSV.
#include "report_csv.h"

#include <initializer_list>

#include "report_text.h"

namespace {

// A figure of the text report without its "%", or empty for "-".
std::string figureField(const std::string& figure) {
  if (!tenthsOf(figure)) return "";
  return figure.back() == '%' ? figure.substr(0, figure.size() - 1) : figure;
}

std::string addressesTable(const ReportSource& s) {
  const ReportTally& t = s.tally;
  const std::int64_t days = s.period.days();
  std::string table;
  appendCsvRow(table,
         {"address", "zone", "net", "node", "point", "areas", "traffic", "dups", "dups_rate", "per_day", "share"});
  for (const AddressTotals& a : t.addresses) {
    appendCsvRow(table, {addressOf(a), numberText(a.zone), numberText(a.net), numberText(a.node), numberText(a.point),
                   numberText(a.areas), numberText(a.traffic), numberText(a.dups),
                   figureField(dupsRateText(a.traffic, a.dups)), days > 0 ? perDayText(a.traffic, days) : "",
                   figureField(shareText(a.traffic, t.traffic))});
  }
  return table;
}

std::string areasTable(const ReportSource& s) {
  const ReportTally& t = s.tally;
  std::string table;
  appendCsvRow(table, {"rank", "area", "links", "traffic", "dups", "dups_rate", "share"});
  std::int64_t rank = 0;
  for (std::uint32_t index : s.figures.areaOrder) {
    const AreaTotals& area = t.areas[index];
    appendCsvRow(table, {numberText(++rank), areaNameUtf8(area.name), numberText(area.links), numberText(area.traffic),
                   numberText(area.dups), figureField(dupsRateText(area.traffic, area.dups)),
                   figureField(shareText(area.traffic, t.traffic))});
  }
  return table;
}

std::string daysTable(const ReportSource& s) {
  std::string table;
  appendCsvRow(table, {"date", "weekday", "traffic", "dups"});
  if (!s.figures.placed) return table;
  for (std::size_t i = 0; i < s.tally.dayTraffic.size(); ++i) {
    const auto day = static_cast<std::int32_t>(s.period.firstDay + static_cast<std::int64_t>(i));
    appendCsvRow(table, {isoDate(day), weekdayName(day), numberText(s.tally.dayTraffic[i]), numberText(s.tally.dayDups[i])});
  }
  return table;
}

std::string linksTable(const ReportSource& s) {
  const ReportTally& t = s.tally;
  std::string table;
  appendCsvRow(table, {"address", "area", "traffic", "dups", "dups_rate", "share_of_area"});
  for (const LinkTotals& link : t.links) {
    const AreaTotals& area = t.areas[link.area];
    appendCsvRow(table, {addressOf(t.addresses[link.address]), areaNameUtf8(area.name), numberText(link.traffic),
                   numberText(link.dups), figureField(dupsRateText(link.traffic, link.dups)),
                   figureField(shareText(link.traffic, area.traffic))});
  }
  return table;
}

}  // namespace

namespace {

template <class Fields>
void appendFields(std::string& table, const Fields& fields) {
  bool first = true;
  for (const std::string& field : fields) {
    if (!first) table.push_back(',');
    appendCsvField(table, field);
    first = false;
  }
  table.append("\r\n");
}

}  // namespace

void appendCsvRow(std::string& table, std::initializer_list<std::string> fields) { appendFields(table, fields); }

void appendCsvRow(std::string& table, const std::vector<std::string>& fields) { appendFields(table, fields); }

void appendCsvField(std::string& row, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    row.append(field);
    return;
  }
  row.push_back('"');
  for (char c : field) {
    if (c == '"') row.push_back('"');
    row.push_back(c);
  }
  row.push_back('"');
}

std::vector<std::pair<std::string, std::string>> reportCsvTables(const ReportSource& source) {
  std::vector<std::pair<std::string, std::string>> tables;
  tables.emplace_back("addresses", addressesTable(source));
  tables.emplace_back("areas", areasTable(source));
  tables.emplace_back("days", daysTable(source));
  if (source.kind == ReportKind::Detail) tables.emplace_back("links", linksTable(source));
  return tables;
}
