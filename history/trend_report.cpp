// The tables of the trend report.
#include "trend_report.h"

#include <algorithm>
#include <tuple>

#include "calendar.h"
#include "report_text.h"
#include "version.h"

namespace {

void addLine(TrendLines& lines, std::string line) { lines.push_back(fittedLine(std::move(line))); }

std::string dayText(std::int32_t day) { return day < 0 ? std::string("-") : dateFromDayNumber(day); }

// A month's bar: a small dot for none, then four shades up to a full
// block at the area's busiest month (code page 437).
char monthBar(std::int64_t traffic, std::int64_t busiest) {
  if (traffic <= 0 || busiest <= 0) return static_cast<char>(0xFA);
  const std::int64_t quarter = (traffic * 4 + busiest - 1) / busiest;  // 1 to 4
  static const unsigned char kShades[] = {0xB0, 0xB1, 0xB2, 0xDB};
  return static_cast<char>(kShades[std::clamp<std::int64_t>(quarter, 1, 4) - 1]);
}

constexpr std::size_t kMaxBars = 24;

}  // namespace

std::string monthLabel(std::int32_t month) {
  const int m = month % 12 + 1;
  std::string text;
  if (m < 10) text += '0';
  text += std::to_string(m);
  text += "-01-";
  text += std::to_string(month / 12);
  std::string label = monthAbbrev(text);
  label += ' ';
  label += std::to_string(month / 12);
  return label;
}

std::string trendReportName(std::int32_t today) { return "TRENDS" + dayOfYearLabel(dateFromDayNumber(today)); }

std::vector<TrendMonthRow> trendMonthRows(const TrendData& data) {
  std::vector<TrendMonthRow> rows;
  const std::size_t count = data.months.size();
  for (std::size_t k = count - static_cast<std::size_t>(data.shownMonths); k < count; ++k) {
    TrendMonthRow row;
    row.month = &data.months[k];
    row.toDate = k + 1 == count;
    // The month to date against the same days of the earlier months.
    const auto earlier = [&](std::size_t at) { return row.toDate ? data.toDateTraffic[at] : data.months[at].traffic; };
    row.compared = row.toDate ? data.toDateTraffic[k] : data.months[k].traffic;
    row.monthBefore = earlier(k - 1);
    row.yearBefore = earlier(k - 12);
    rows.push_back(row);
  }
  return rows;
}

std::vector<const TrendArea*> rankedTrendAreas(const TrendData& data) {
  std::vector<const TrendArea*> ranked;
  for (const TrendArea& area : data.areas) ranked.push_back(&area);
  std::stable_sort(ranked.begin(), ranked.end(), [](const TrendArea* a, const TrendArea* b) {
    if (a->traffic != b->traffic) return a->traffic > b->traffic;
    return a->name < b->name;
  });
  return ranked;
}

AreaTrend areaTrend(const TrendArea& area, int shownMonths) {
  // The trend sets whole months against whole months: the month to date
  // is left out of it.
  const std::size_t whole = static_cast<std::size_t>(shownMonths) - 1;
  AreaTrend trend;
  trend.halfMonths = whole / 2;
  if (area.monthTraffic.size() < whole) return trend;
  for (std::size_t k = 0; k < trend.halfMonths; ++k) trend.earlier += area.monthTraffic[k];
  for (std::size_t k = whole - trend.halfMonths; k < whole; ++k) trend.later += area.monthTraffic[k];
  return trend;
}

std::string areaTrendText(const AreaTrend& trend) {
  if (trend.halfMonths == 0) return "-";
  return trend.later == 0 && trend.earlier > 0 ? "gone" : changeText(trend.earlier, trend.later);
}

TrendChanges trendChanges(const TrendData& data, std::int32_t today, int quietDays) {
  TrendChanges changes;
  std::vector<const TrendArea*>& fresh = changes.fresh;
  std::vector<const TrendArea*>& quiet = changes.quiet;
  std::vector<const TrendLink*>& silent = changes.silent;
  for (const TrendArea& area : data.areas) {
    if (area.firstDay < 0) continue;
    if (area.firstDay > today - 30 && area.firstDay <= today) fresh.push_back(&area);
    if (area.lastDay <= today - quietDays) quiet.push_back(&area);
  }
  for (const TrendLink& link : data.links) {
    if (link.lastDay >= 0 && link.lastDay <= today - quietDays) silent.push_back(&link);
  }
  const auto byName = [](const TrendArea* a, const TrendArea* b) { return a->name < b->name; };
  std::sort(fresh.begin(), fresh.end(), byName);
  std::sort(quiet.begin(), quiet.end(), [](const TrendArea* a, const TrendArea* b) {
    return a->lastDay != b->lastDay ? a->lastDay > b->lastDay : a->name < b->name;
  });
  std::sort(silent.begin(), silent.end(), [](const TrendLink* a, const TrendLink* b) {
    if (a->lastDay != b->lastDay) return a->lastDay > b->lastDay;
    return std::tie(a->zone, a->net, a->node, a->point) < std::tie(b->zone, b->net, b->node, b->point);
  });
  return changes;
}

TrendLines trendHeader(const TrendData& data, const TrendTexts& texts, std::int32_t today) {
  TrendLines lines;
  lines.push_back(doubleRule());
  std::string title = " Echomail traffic, trends";
  appendRight(title, printableText(texts.reportName), kReportWidth);
  addLine(lines, title);
  if (!texts.system.empty()) addLine(lines, " System   " + printableText(texts.system));
  const TrendMonth& first = data.months[data.months.size() - static_cast<std::size_t>(data.shownMonths)];
  addLine(lines, " Period   " + monthLabel(first.month) + " through " + monthLabel(data.months.back().month) + ", " +
                     countText(data.shownMonths, "month", "months") + ", to " + dateFromDayNumber(today));
  if (data.firstDay >= 0) {
    addLine(lines, " Store    " + dateFromDayNumber(data.firstDay) + " through " + dateFromDayNumber(data.lastDay));
  } else {
    addLine(lines, " Store    no traffic yet");
  }
  if (!texts.filters.empty()) addLine(lines, " Filters  " + printableText(texts.filters));
  lines.push_back(doubleRule());
  return lines;
}

TrendLines trendMonthTable(const TrendData& data, std::int32_t today) {
  TrendLines lines;
  std::string head = " Month";
  appendRight(head, "Traffic", 21);
  appendRight(head, "Dups", 30);
  appendRight(head, "Areas", 37);
  appendRight(head, "Links", 44);
  appendRight(head, "Month before", 58);
  appendRight(head, "Year before", 71);
  addLine(lines, head);
  lines.push_back(singleRule());
  for (const TrendMonthRow& row : trendMonthRows(data)) {
    const TrendMonth& month = *row.month;
    std::string line = " ";
    line += monthLabel(month.month);
    if (row.toDate) line += '*';
    appendNumberRight(line, month.traffic, 21);
    appendNumberRight(line, month.dups, 30);
    appendNumberRight(line, month.areas, 37);
    appendNumberRight(line, month.links, 44);
    appendRight(line, changeText(row.monthBefore, row.compared), 58);
    appendRight(line, changeText(row.yearBefore, row.compared), 71);
    addLine(lines, line);
  }
  lines.push_back(singleRule());
  const std::string dayOfMonth = dateFromDayNumber(today).substr(3, 2);
  addLine(lines, " * to date: days 1 to " + std::to_string(std::stoi(dayOfMonth)) +
                     ", set against the same days of the earlier months.");
  lines.push_back(doubleRule());
  return lines;
}

TrendLines trendAreaTable(const TrendData& data, bool areasOfAllLinks) {
  TrendLines lines;
  const std::size_t bars = std::min<std::size_t>(static_cast<std::size_t>(data.shownMonths), kMaxBars);
  std::string head = " Area              First seen Last seen   Days ";
  std::string months = "Last " + std::to_string(bars) + (bars == 1 ? " month" : " months");
  months.resize(std::max(bars, months.size()), ' ');
  head += months;
  appendRight(head, "Trend", kReportWidth);
  addLine(lines, head);
  lines.push_back(singleRule());
  const std::vector<const TrendArea*> ranked = rankedTrendAreas(data);
  const std::size_t shown = static_cast<std::size_t>(data.shownMonths);
  const std::size_t half = (shown - 1) / 2;
  for (const TrendArea* area : ranked) {
    std::string line = " ";
    appendPrintable(line, area->name.empty() ? std::string_view("(no name)") : std::string_view(area->name));
    padTo(line, 18);
    line += ' ';
    line += dayText(area->firstDay);
    line += ' ';
    line += dayText(area->lastDay);
    appendNumberRight(line, area->days, 46);
    line += ' ';
    padTo(line, 47);
    const std::int64_t busiest =
        *std::max_element(area->monthTraffic.end() - static_cast<std::ptrdiff_t>(bars), area->monthTraffic.end());
    for (std::size_t k = shown - bars; k < shown; ++k) line += monthBar(area->monthTraffic[k], busiest);
    appendRight(line, areaTrendText(areaTrend(*area, data.shownMonths)), kReportWidth);
    addLine(lines, line);
  }
  if (ranked.empty()) addLine(lines, " No area has traffic in the store.");
  lines.push_back(singleRule());
  addLine(lines, " Trend: the traffic of the later " +
                     countText(static_cast<std::int64_t>(half), "whole month", "whole months") + " against the " +
                     std::to_string(half) + " before.");
  if (areasOfAllLinks) addLine(lines, " The areas' days count every link: the daily area tallies know no links.");
  lines.push_back(doubleRule());
  return lines;
}

TrendLines trendChangesTable(const TrendData& data, std::int32_t today, int quietDays, bool areasOfAllLinks) {
  TrendLines lines;
  const TrendChanges changes = trendChanges(data, today, quietDays);
  const std::vector<const TrendArea*>& fresh = changes.fresh;
  const std::vector<const TrendArea*>& quiet = changes.quiet;
  const std::vector<const TrendLink*>& silent = changes.silent;

  addLine(lines, " New areas, first seen in the last 30 days: " + std::to_string(fresh.size()));
  for (const TrendArea* area : fresh) {
    std::string line = "    ";
    appendPrintable(line, area->name);
    padTo(line, 22);
    line += " first seen " + dayText(area->firstDay);
    addLine(lines, line);
  }
  lines.push_back(singleRule());
  addLine(lines, " Areas gone quiet, no traffic in the last " + std::to_string(quietDays) +
                     " days: " + std::to_string(quiet.size()));
  for (const TrendArea* area : quiet) {
    std::string line = "    ";
    appendPrintable(line, area->name);
    padTo(line, 22);
    line += " last seen " + dayText(area->lastDay);
    addLine(lines, line);
  }
  if (areasOfAllLinks && !quiet.empty()) addLine(lines, "    (over every link)");
  lines.push_back(singleRule());
  addLine(lines, " Links gone silent, no traffic in the last " + std::to_string(quietDays) +
                     " days: " + std::to_string(silent.size()));
  for (const TrendLink* link : silent) {
    std::string line = "    ";
    appendAddress(line, link->zone, link->net, link->node, link->point);
    padTo(line, 22);
    line += " last seen " + dayText(link->lastDay);
    addLine(lines, line);
  }
  lines.push_back(doubleRule());
  return lines;
}

TrendLines trendFooter(const TrendData& data, const TrendTexts& texts) {
  TrendLines lines;
  if (data.unreadable > 0) {
    std::string line = " ";
    line += countText(data.unreadable, "record", "records");
    line += " of the log held no date and are not in the store.";
    addLine(lines, line);
  }
  addLine(lines, " Made " + texts.madeAt + " by mhistory " + kSystemVersion);
  return lines;
}

TrendLines trendReportLines(const TrendData& data, const TrendTexts& texts, std::int32_t today, int quietDays,
                            bool areasOfAllLinks) {
  TrendLines lines = trendHeader(data, texts, today);
  for (TrendLines part : {trendMonthTable(data, today), trendAreaTable(data, areasOfAllLinks),
                          trendChangesTable(data, today, quietDays, areasOfAllLinks), trendFooter(data, texts)}) {
    for (std::string& line : part) lines.push_back(std::move(line));
  }
  return lines;
}
