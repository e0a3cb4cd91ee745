// The figures of a report besides the tally's counts.
#include "report_figures.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "calendar.h"

namespace {

constexpr std::int64_t kMostDayLines = 62;
constexpr std::int64_t kMostWeekDays = 190;
constexpr const char* kWeekdayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

int textNumber(const std::string& text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) value = value * 10 + (text[at + i] - '0');
  return value;
}

int monthLength(int month, int year) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kDays[month - 1] + (month == 2 ? isLeapYear(year) : 0);
}

std::vector<TimeSpan> timeSpans(SpanUnit unit, const ReportTally& tally, const PeriodFrame& period) {
  std::vector<TimeSpan> spans;
  for (std::int32_t day = period.firstDay; day <= period.lastDay;) {
    std::int32_t last = day;
    const std::string text = dateFromDayNumber(day);
    if (unit == SpanUnit::Week) {
      const int sinceMonday = (weekdayNumber(text) + 6) % 7;
      last = day + (6 - sinceMonday);
    } else if (unit == SpanUnit::Month) {
      last = day + (monthLength(textNumber(text, 0, 2), textNumber(text, 6, 4)) - textNumber(text, 3, 2));
    }
    last = std::min(last, period.lastDay);
    TimeSpan span;
    span.firstDay = day;
    span.lastDay = last;
    for (std::int32_t d = day; d <= last; ++d) {
      const auto at = static_cast<std::size_t>(d - period.firstDay);
      span.traffic += tally.dayTraffic[at];
      span.dups += tally.dayDups[at];
    }
    spans.push_back(span);
    day = last + 1;
  }
  return spans;
}

}  // namespace

SpanUnit timeUnitFor(std::int64_t days) {
  return days <= kMostDayLines ? SpanUnit::Day : days <= kMostWeekDays ? SpanUnit::Week : SpanUnit::Month;
}

const char* timeUnitName(SpanUnit unit) {
  return unit == SpanUnit::Day ? "day" : unit == SpanUnit::Week ? "week" : "month";
}

std::string isoDate(std::int32_t day) {
  const std::string text = dateFromDayNumber(day);  // MM-DD-YYYY
  return text.substr(6, 4) + "-" + text.substr(0, 2) + "-" + text.substr(3, 2);
}

const char* weekdayName(std::int32_t day) { return kWeekdayNames[weekdayNumber(dateFromDayNumber(day))]; }

bool isWeekend(std::int32_t day) {
  const int weekday = weekdayNumber(dateFromDayNumber(day));
  return weekday == 0 || weekday == 6;
}

std::string timeSpanLabel(SpanUnit unit, const TimeSpan& span) {
  const std::string first = dateFromDayNumber(span.firstDay);
  switch (unit) {
    case SpanUnit::Day: return first + " " + weekdayName(span.firstDay);
    case SpanUnit::Week: return first + " to " + dateFromDayNumber(span.lastDay);
    case SpanUnit::Month: return monthAbbrev(first) + " " + first.substr(6, 4);
  }
  return first;
}

std::optional<std::int64_t> tenthsOf(std::string_view figure) {
  if (!figure.empty() && figure.back() == '%') figure.remove_suffix(1);
  bool negative = false;
  if (!figure.empty() && figure.front() == '-') {
    negative = true;
    figure.remove_prefix(1);
  }
  const std::size_t point = figure.find('.');
  if (point == std::string_view::npos || point == 0 || point + 2 != figure.size()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : figure) {
    if (c == '.') continue;
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

ReportFigures reportFigures(const ReportTally& tally, const PeriodFrame& period) {
  ReportFigures figures;
  figures.areaOrder.resize(tally.areas.size());
  std::iota(figures.areaOrder.begin(), figures.areaOrder.end(), 0u);
  std::sort(figures.areaOrder.begin(), figures.areaOrder.end(), [&tally](std::uint32_t x, std::uint32_t y) {
    const AreaTotals& a = tally.areas[x];
    const AreaTotals& b = tally.areas[y];
    if (a.traffic != b.traffic) return a.traffic > b.traffic;
    return std::memcmp(a.name.data(), b.name.data(), a.name.size()) < 0;
  });

  if (!tally.links.empty()) {
    figures.areaLinks.assign(tally.areas.size() + 1, 0);
    for (const LinkTotals& link : tally.links) figures.areaLinks[link.area + 1] += 1;
    std::partial_sum(figures.areaLinks.begin(), figures.areaLinks.end(), figures.areaLinks.begin());
    figures.linksByArea.resize(tally.links.size());
    std::vector<std::size_t> next(figures.areaLinks.begin(), figures.areaLinks.end() - 1);
    for (std::size_t i = 0; i < tally.links.size(); ++i) {
      figures.linksByArea[next[tally.links[i].area]++] = static_cast<std::uint32_t>(i);
    }
    for (std::size_t area = 0; area < tally.areas.size(); ++area) {
      const auto begin = figures.linksByArea.begin() + static_cast<std::ptrdiff_t>(figures.areaLinks[area]);
      const auto end = figures.linksByArea.begin() + static_cast<std::ptrdiff_t>(figures.areaLinks[area + 1]);
      std::stable_sort(begin, end, [&tally](std::uint32_t x, std::uint32_t y) {
        return tally.links[x].traffic > tally.links[y].traffic;
      });
    }
    figures.addressLinks.assign(tally.addresses.size() + 1, 0);
    for (const LinkTotals& link : tally.links) figures.addressLinks[link.address + 1] += 1;
    std::partial_sum(figures.addressLinks.begin(), figures.addressLinks.end(), figures.addressLinks.begin());
  }

  if (period.problem == PeriodProblem::None && !tally.dayTraffic.empty()) {
    figures.placed = true;
    figures.unit = timeUnitFor(period.days());
    figures.timeline = timeSpans(figures.unit, tally, period);
    for (std::size_t i = 0; i < figures.timeline.size(); ++i) {
      if (figures.timeline[i].traffic > figures.timeline[figures.busiestAt].traffic) figures.busiestAt = i;
      if (figures.timeline[i].traffic < figures.timeline[figures.quietestAt].traffic) figures.quietestAt = i;
    }
  }
  return figures;
}

#include "console.h"
#include "report_text.h"

ReportSource reportSource(ReportKind kind, const ReportTexts& texts, const std::string& filters,
                          const ReportTally& tally, const ReportMade& made) {
  const PeriodFrame period = periodFrame(texts.periodFirstDate, texts.periodLastDate);
  return ReportSource{kind, texts, filters, tally, period, reportFigures(tally, period), made};
}

const char* reportModuleName(ReportKind kind) { return kind == ReportKind::Detail ? "DETAIL2" : "SUMMARY2"; }
const char* reportKindWord(ReportKind kind) { return kind == ReportKind::Detail ? "detail" : "summary"; }

std::string reportUtf8(std::string_view text) { return codePage437ToUtf8(text); }

std::string areaNameUtf8(const AreaName& name) {
  std::size_t length = name.size();
  while (length > 0 && name[length - 1] == 0) --length;
  if (length == 0) return "(no name)";
  return codePage437ToUtf8(std::string_view(reinterpret_cast<const char*>(name.data()), length));
}

std::string addressOf(const AddressTotals& a) { return addressText(a.zone, a.net, a.node, a.point); }
