// The trend report's page and data files.
#include "trend_files.h"

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>

#include "calendar.h"
#include "report_csv.h"
#include "report_figures.h"
#include "report_html.h"
#include "report_output.h"
#include "report_svg.h"
#include "report_text.h"
#include "version.h"

namespace {

using Json = nlohmann::ordered_json;

// "1995-02" for a month number (year * 12 + month - 1).
std::string monthIso(std::int32_t month) {
  const int m = month % 12 + 1;
  return std::to_string(month / 12) + (m < 10 ? "-0" : "-") + std::to_string(m);
}

std::int32_t firstShownMonth(const TrendData& data) {
  return data.months[data.months.size() - static_cast<std::size_t>(data.shownMonths)].month;
}

// The first day of a month as a day number.
std::int32_t firstDayOfMonth(std::int32_t month) {
  const int m = month % 12 + 1;
  std::string text = m < 10 ? "0" : "";
  text += std::to_string(m) + "-01-" + std::to_string(month / 12);
  return dayNumberOf(text);
}

std::string areaUtf8(const std::string& name) { return name.empty() ? "(no name)" : reportUtf8(name); }

std::string linkAddress(const TrendLink& link) { return addressText(link.zone, link.net, link.node, link.point); }

Json dayOrNull(std::int32_t day) { return day < 0 ? Json(nullptr) : Json(isoDate(day)); }
std::string dayOrEmpty(std::int32_t day) { return day < 0 ? std::string() : isoDate(day); }

Json percentOrNull(std::optional<std::int64_t> percent) { return percent ? Json(*percent) : Json(nullptr); }
std::string percentOrEmpty(std::optional<std::int64_t> percent) {
  return percent ? numberText(*percent) : std::string();
}

// An area's trend as a percentage: "gone" is -100, no halves none.
std::optional<std::int64_t> trendPercent(const AreaTrend& trend) {
  if (trend.halfMonths == 0) return std::nullopt;
  return changePercent(trend.earlier, trend.later);
}

bool isFresh(const TrendArea& area, std::int32_t today) { return area.firstDay > today - 30 && area.firstDay <= today; }

Json metaObject(const TrendSource& s) {
  const TrendData& d = s.data;
  Json meta;
  meta["report"] = reportUtf8(s.texts.reportName);
  meta["program"] = "mhistory";
  meta["version"] = kSystemVersion;
  meta["system"] = s.texts.system.empty() ? Json(nullptr) : Json(reportUtf8(s.texts.system));
  Json period;
  period["first"] = isoDate(firstDayOfMonth(firstShownMonth(d)));
  period["last"] = isoDate(s.today);
  period["months"] = d.shownMonths;
  period["firstText"] = monthLabel(firstShownMonth(d));
  period["lastText"] = dateFromDayNumber(s.today);
  meta["period"] = std::move(period);
  Json store;
  store["first"] = dayOrNull(d.firstDay);
  store["last"] = dayOrNull(d.lastDay);
  store["unreadableRecords"] = d.unreadable;
  meta["store"] = std::move(store);
  meta["filters"] = reportUtf8(s.texts.filters);
  meta["dups"] = s.dupsOnly;
  meta["quietDays"] = s.quietDays;
  meta["areasOfAllLinks"] = s.areasOfAllLinks;
  meta["generated"] = s.madeIso;
  meta["generatedText"] = s.texts.madeAt;
  return meta;
}

Json monthsArray(const TrendSource& s) {
  Json months = Json::array();
  for (const TrendMonthRow& row : trendMonthRows(s.data)) {
    Json& entry = months.emplace_back(Json::object());
    entry["month"] = monthIso(row.month->month);
    entry["label"] = monthLabel(row.month->month);
    entry["toDate"] = row.toDate;
    entry["traffic"] = row.month->traffic;
    entry["dups"] = row.month->dups;
    entry["areaCount"] = row.month->areas;
    entry["linkCount"] = row.month->links;
    entry["compared"] = row.compared;
    entry["monthBefore"] = row.monthBefore;
    entry["yearBefore"] = row.yearBefore;
    entry["changeMonthBefore"] = percentOrNull(changePercent(row.monthBefore, row.compared));
    entry["changeYearBefore"] = percentOrNull(changePercent(row.yearBefore, row.compared));
  }
  return months;
}

Json areasArray(const TrendSource& s) {
  Json areas = Json::array();
  std::int64_t rank = 0;
  for (const TrendArea* area : rankedTrendAreas(s.data)) {
    const AreaTrend trend = areaTrend(*area, s.data.shownMonths);
    Json& entry = areas.emplace_back(Json::object());
    entry["rank"] = ++rank;
    entry["area"] = areaUtf8(area->name);
    entry["firstSeen"] = dayOrNull(area->firstDay);
    entry["lastSeen"] = dayOrNull(area->lastDay);
    entry["days"] = area->days;
    entry["traffic"] = area->traffic;
    entry["monthTraffic"] = area->monthTraffic;
    entry["trend"] = percentOrNull(trendPercent(trend));
    entry["trendText"] = areaTrendText(trend);
  }
  return areas;
}

std::string monthsTable(const TrendSource& s) {
  std::string table;
  appendCsvRow(table, {"month", "label", "to_date", "traffic", "dups", "areas", "links", "compared", "month_before",
                    "change_month_before", "year_before", "change_year_before"});
  for (const TrendMonthRow& row : trendMonthRows(s.data)) {
    appendCsvRow(table, {monthIso(row.month->month), monthLabel(row.month->month), row.toDate ? "yes" : "no",
                      numberText(row.month->traffic), numberText(row.month->dups), numberText(row.month->areas),
                      numberText(row.month->links), numberText(row.compared), numberText(row.monthBefore),
                      percentOrEmpty(changePercent(row.monthBefore, row.compared)), numberText(row.yearBefore),
                      percentOrEmpty(changePercent(row.yearBefore, row.compared))});
  }
  return table;
}

std::string areasTable(const TrendSource& s) {
  const TrendData& d = s.data;
  const std::size_t first = d.months.size() - static_cast<std::size_t>(d.shownMonths);
  std::vector<std::string> head = {"rank", "area", "first_seen", "last_seen", "days", "traffic", "trend", "new"};
  for (std::size_t k = first; k < d.months.size(); ++k) head.push_back(monthIso(d.months[k].month));
  std::string table;
  appendCsvRow(table, head);
  std::int64_t rank = 0;
  for (const TrendArea* area : rankedTrendAreas(d)) {
    std::vector<std::string> row = {numberText(++rank),
                                    areaUtf8(area->name),
                                    dayOrEmpty(area->firstDay),
                                    dayOrEmpty(area->lastDay),
                                    numberText(area->days),
                                    numberText(area->traffic),
                                    percentOrEmpty(trendPercent(areaTrend(*area, d.shownMonths))),
                                    isFresh(*area, s.today) ? "yes" : "no"};
    for (std::int64_t traffic : area->monthTraffic) row.push_back(numberText(traffic));
    appendCsvRow(table, row);
  }
  return table;
}

std::string quietTable(const TrendSource& s) {
  const TrendChanges changes = trendChanges(s.data, s.today, s.quietDays);
  std::string table;
  appendCsvRow(table, {"kind", "name", "last_seen"});
  for (const TrendArea* area : changes.quiet) appendCsvRow(table, {"area", areaUtf8(area->name), isoDate(area->lastDay)});
  for (const TrendLink* link : changes.silent) appendCsvRow(table, {"link", linkAddress(*link), isoDate(link->lastDay)});
  return table;
}

// The page is built in one string, as the modules' page is.
void text(std::string& page, std::string_view utf8) { appendMarkupEscaped(page, utf8); }
void raw(std::string& page, std::string_view markup) { page.append(markup); }

void cell(std::string& page, std::string_view utf8, bool numeric = false) {
  page.append(numeric ? "<td class=\"n\">" : "<td>");
  text(page, utf8);
  page.append("</td>");
}

std::string dayWords(std::int32_t day) { return day < 0 ? std::string("-") : dateFromDayNumber(day); }

void pageHeader(std::string& p, const TrendSource& s) {
  const TrendData& d = s.data;
  raw(p, "<header>\n<h1>Echomail traffic, trends</h1>\n<dl class=\"facts\">\n<dt>Report</dt><dd class=\"name\">");
  text(p, reportUtf8(s.texts.reportName));
  raw(p, "</dd>\n<dt>System</dt><dd>");
  text(p, s.texts.system.empty() ? "not named" : reportUtf8(s.texts.system));
  raw(p, "</dd>\n<dt>Period</dt><dd>");
  text(p, monthLabel(firstShownMonth(d)) + " through " + monthLabel(d.months.back().month) + ", " +
              countText(d.shownMonths, "month", "months") + ", to " + dateFromDayNumber(s.today));
  raw(p, "</dd>\n<dt>Store</dt><dd>");
  text(p, d.firstDay >= 0 ? dateFromDayNumber(d.firstDay) + " through " + dateFromDayNumber(d.lastDay)
                          : std::string("no traffic yet"));
  raw(p, "</dd>\n<dt>Filters</dt><dd>");
  text(p, s.texts.filters.empty() ? "none" : reportUtf8(s.texts.filters));
  raw(p, "</dd>\n<dt>Generated</dt><dd><time datetime=\"");
  text(p, s.madeIso);
  raw(p, "\">");
  text(p, s.texts.madeAt);
  raw(p, "</time> by ");
  text(p, std::string("mhistory ") + kSystemVersion);
  raw(p, "</dd>\n</dl>\n</header>\n");
}

void monthSection(std::string& p, const TrendSource& s) {
  const std::vector<TrendMonthRow> rows = trendMonthRows(s.data);
  raw(p, "<section id=\"months\">\n<h2>By month</h2>\n");
  Chart chart;
  chart.title = "Traffic by month";
  std::size_t busiest = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].month->traffic > rows[busiest].month->traffic) busiest = i;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TrendMonth& month = *rows[i].month;
    std::string label = monthLabel(month.month);
    chart.bars.push_back({label.substr(0, 3) + " " + label.substr(label.size() - 2), month.traffic,
                          label + (rows[i].toDate ? " (to date)" : "") + ", traffic " + numberText(month.traffic) +
                              ", dups " + numberText(month.dups),
                          rows[i].toDate, i == busiest && month.traffic > 0});
  }
  const TrendMonth& top = *rows[busiest].month;
  chart.description = "Column chart of the traffic of each of the " +
                      countText(static_cast<std::int64_t>(rows.size()), "month", "months") +
                      " shown, the month to date in a lighter colour; the busiest month, " + monthLabel(top.month) +
                      ", had traffic " + numberText(top.traffic) + ". The numbers are in the table below.";
  raw(p, "<figure>\n");
  raw(p, columnChartSvg(chart));
  raw(p, "\n<figcaption>");
  text(p, chart.title + "; the month to date lighter, the busiest month marked: " + monthLabel(top.month));
  raw(p, "</figcaption>\n</figure>\n");
  raw(p, "<div class=\"scroll\"><table id=\"month-table\">\n<caption>");
  text(p, "Traffic, duplicates, active areas and links by month, and the change of the traffic");
  raw(p, "</caption>\n");
  appendTableHeads(p, {{"Month", false},
            {"Traffic", true},
            {"Dups", true},
            {"Areas", true},
            {"Links", true},
            {"Month before", true},
            {"Year before", true}});
  raw(p, "<tbody>\n");
  for (const TrendMonthRow& row : rows) {
    raw(p, "<tr>");
    appendRowHead(p, monthLabel(row.month->month) + (row.toDate ? "*" : ""));
    appendNumberCell(p, row.month->traffic);
    appendNumberCell(p, row.month->dups);
    appendNumberCell(p, row.month->areas);
    appendNumberCell(p, row.month->links);
    cell(p, changeText(row.monthBefore, row.compared), true);
    cell(p, changeText(row.yearBefore, row.compared), true);
    raw(p, "</tr>\n");
  }
  raw(p, "</tbody>\n</table></div>\n<p class=\"note\">");
  text(p, "* to date: days 1 to " + numberText(std::stoi(dateFromDayNumber(s.today).substr(3, 2))) +
              ", set against the same days of the earlier months.");
  raw(p, "</p>\n</section>\n");
}

void areaSection(std::string& p, const TrendSource& s) {
  const TrendData& d = s.data;
  raw(p, "<section id=\"areas\">\n<h2>Areas</h2>\n");
  const std::vector<const TrendArea*> ranked = rankedTrendAreas(d);
  if (ranked.empty()) {
    raw(p, "<p>No area has traffic in the store.</p>\n</section>\n");
    return;
  }
  raw(p, "<div class=\"scroll\"><table id=\"area-table\">\n<caption>");
  text(p, "The areas by traffic over the months shown");
  raw(p, "</caption>\n");
  appendTableHeads(p, {{"Area", false},
            {"First seen", false},
            {"Last seen", false},
            {"Days", true},
            {"Traffic", true},
            {"Trend", true}});
  raw(p, "<tbody>\n");
  for (const TrendArea* area : ranked) {
    raw(p, "<tr>");
    appendRowHead(p, areaUtf8(area->name), "name");
    cell(p, dayWords(area->firstDay));
    cell(p, dayWords(area->lastDay));
    appendNumberCell(p, area->days);
    appendNumberCell(p, area->traffic);
    cell(p, areaTrendText(areaTrend(*area, d.shownMonths)), true);
    raw(p, "</tr>\n");
  }
  const std::size_t half = static_cast<std::size_t>(d.shownMonths - 1) / 2;
  raw(p, "</tbody>\n</table></div>\n<p class=\"note\">");
  text(p, "Trend: the traffic of the later " +
              countText(static_cast<std::int64_t>(half), "whole month", "whole months") + " against the " +
              numberText(static_cast<std::int64_t>(half)) + " before.");
  if (s.areasOfAllLinks) text(p, " The areas' days count every link: the daily area tallies know no links.");
  raw(p, "</p>\n</section>\n");
}

// One table of the changes: a name and a day a row.
void changeTable(std::string& p, const char* id, const std::string& caption, const char* nameHead, const char* dayHead,
                 const std::vector<std::pair<std::string, std::int32_t>>& rows) {
  raw(p, "<div class=\"scroll\"><table id=\"");
  raw(p, id);
  raw(p, "\">\n<caption>");
  text(p, caption + ": " + numberText(static_cast<std::int64_t>(rows.size())));
  raw(p, "</caption>\n");
  appendTableHeads(p, {{nameHead, false}, {dayHead, false}});
  raw(p, "<tbody>\n");
  for (const auto& [name, day] : rows) {
    raw(p, "<tr>");
    appendRowHead(p, name, "name");
    cell(p, dayWords(day));
    raw(p, "</tr>\n");
  }
  raw(p, "</tbody>\n</table></div>\n");
}

void changeSection(std::string& p, const TrendSource& s) {
  const TrendChanges changes = trendChanges(s.data, s.today, s.quietDays);
  std::vector<std::pair<std::string, std::int32_t>> fresh, quiet, silent;
  for (const TrendArea* area : changes.fresh) fresh.emplace_back(areaUtf8(area->name), area->firstDay);
  for (const TrendArea* area : changes.quiet) quiet.emplace_back(areaUtf8(area->name), area->lastDay);
  for (const TrendLink* link : changes.silent) silent.emplace_back(linkAddress(*link), link->lastDay);
  const std::string days = numberText(s.quietDays);
  raw(p, "<section id=\"changes\">\n<h2>New, quiet and silent</h2>\n");
  changeTable(p, "new-table", "New areas, first seen in the last 30 days", "Area", "First seen", fresh);
  changeTable(p, "quiet-table", "Areas gone quiet, no traffic in the last " + days + " days", "Area", "Last seen",
              quiet);
  if (s.areasOfAllLinks && !quiet.empty()) raw(p, "<p class=\"note\">Quiet over every link.</p>\n");
  changeTable(p, "silent-table", "Links gone silent, no traffic in the last " + days + " days", "Link", "Last seen",
              silent);
  raw(p, "</section>\n");
}

void pageFooter(std::string& p, const TrendSource& s) {
  raw(p, "<footer>\n");
  if (s.data.unreadable > 0) {
    raw(p, "<p>");
    text(p, countText(s.data.unreadable, "record", "records") + " of the log held no date and are not in the store.");
    raw(p, "</p>\n");
  }
  raw(p, "<p>Made ");
  text(p, s.texts.madeAt + " by mhistory " + kSystemVersion);
  raw(p, "</p>\n</footer>\n");
}

// Every file goes through here, so that the rules of the text report's
// file hold for each; a read-only one does not stop the others.
void putOne(const std::string& name, const std::string& bytes, std::optional<ModuleStop>& firstStop) {
  try {
    putReportFile(name, bytes);
  } catch (const ModuleStop& stop) {
    if (!firstStop) firstStop = stop;
  }
}

}  // namespace

std::vector<std::string> trendFormatFileNames(const std::string& reportName, const ReportFormats& formats) {
  std::vector<std::string> names;
  if (formats.html) names.push_back(reportName + ".html");
  if (formats.json) names.push_back(reportName + ".json");
  if (formats.csv) {
    for (const char* table : {"months", "areas", "quiet"}) names.push_back(reportName + "." + table + ".csv");
  }
  return names;
}

std::string trendJson(const TrendSource& source) {
  const TrendChanges changes = trendChanges(source.data, source.today, source.quietDays);
  Json report;
  report["meta"] = metaObject(source);
  report["months"] = monthsArray(source);
  report["areas"] = areasArray(source);
  Json fresh = Json::array(), quiet = Json::array(), silent = Json::array();
  for (const TrendArea* area : changes.fresh) {
    fresh.push_back({{"area", areaUtf8(area->name)}, {"firstSeen", isoDate(area->firstDay)}});
  }
  for (const TrendArea* area : changes.quiet) {
    quiet.push_back({{"area", areaUtf8(area->name)}, {"lastSeen", isoDate(area->lastDay)}});
  }
  for (const TrendLink* link : changes.silent) {
    Json& entry = silent.emplace_back(Json::object());
    entry["address"] = linkAddress(*link);
    entry["zone"] = link->zone;
    entry["net"] = link->net;
    entry["node"] = link->node;
    entry["point"] = link->point;
    entry["lastSeen"] = isoDate(link->lastDay);
  }
  report["newAreas"] = std::move(fresh);
  report["quietAreas"] = std::move(quiet);
  report["silentLinks"] = std::move(silent);
  return report.dump(1, '\t') + "\n";
}

std::vector<std::pair<std::string, std::string>> trendCsvTables(const TrendSource& source) {
  std::vector<std::pair<std::string, std::string>> tables;
  tables.emplace_back("months", monthsTable(source));
  tables.emplace_back("areas", areasTable(source));
  tables.emplace_back("quiet", quietTable(source));
  return tables;
}

std::string trendHtml(const TrendSource& source) {
  std::string p = reportPageStart("Echomail traffic, trends, " + reportUtf8(source.texts.reportName));
  pageHeader(p, source);
  raw(p, "<main>\n");
  monthSection(p, source);
  areaSection(p, source);
  changeSection(p, source);
  raw(p, "</main>\n");
  pageFooter(p, source);
  raw(p, "</body>\n</html>\n");
  return p;
}

void putTrendFormats(const TrendSource& source, const ReportFormats& formats) {
  const std::string& name = source.texts.reportName;
  std::optional<ModuleStop> firstStop;
  if (formats.html) putOne(name + ".html", trendHtml(source), firstStop);
  if (formats.json) putOne(name + ".json", trendJson(source), firstStop);
  if (formats.csv) {
    for (const auto& [table, bytes] : trendCsvTables(source)) putOne(name + "." + table + ".csv", bytes, firstStop);
  }
  if (firstStop) throw *firstStop;
}
