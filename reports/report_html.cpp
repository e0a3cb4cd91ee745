// The report as a web page.
#include "report_html.h"

#include <algorithm>
#include <initializer_list>
#include <numeric>

#include "calendar.h"
#include "report_svg.h"
#include "report_text.h"
#include "version.h"

namespace {

// The page's own style sheet: colours as variables, set anew for a dark
// setting; the charts' bars are coloured through their classes.
constexpr const char* kStyle = R"css(
:root{--fg:#1b1b1b;--bg:#ffffff;--muted:#595959;--rule:#c9ced6;--head:#eef2f7;
--bar:#2f6fb3;--marked:#93b5dd;--named:#c0392b}
@media (prefers-color-scheme: dark){:root{--fg:#e4e4e4;--bg:#15171a;--muted:#a9a9a9;--rule:#3b4047;--head:#23272d;
--bar:#5c9de3;--marked:#39597e;--named:#f07a62}}
html{background:var(--bg);color:var(--fg)}
body{font:15px/1.45 system-ui,-apple-system,"Segoe UI",sans-serif;margin:0 auto;max-width:72rem;padding:1rem 1.25rem}
h1{font-size:1.5rem;margin:.2rem 0 .6rem}
h2{font-size:1.2rem;margin:1.6rem 0 .5rem;padding-bottom:.2rem;border-bottom:1px solid var(--rule)}
dl.facts{display:grid;grid-template-columns:max-content 1fr;gap:.15rem 1rem;margin:0}
dl.facts dt{color:var(--muted)}
dl.facts dd{margin:0}
.scroll{overflow-x:auto}
table{border-collapse:collapse;margin:.4rem 0 1rem}
caption{text-align:left;color:var(--muted);padding:.2rem 0}
th,td{padding:.15rem .6rem;border-bottom:1px solid var(--rule);text-align:left;vertical-align:top}
thead th{background:var(--head)}
.n{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
.name{font-family:ui-monospace,monospace;white-space:pre-wrap;word-break:break-all}
tr.total th,tr.total td{font-weight:bold}
tr.link th,tr.link td{color:var(--muted);font-size:.92em}
tr.link th{padding-left:1.6rem}
tr.weekend th,tr.weekend td{background:var(--head)}
th[scope=row],th[scope=rowgroup]{font-weight:normal}
tr.total th[scope=row]{font-weight:bold}
figure{margin:.5rem 0 1rem}
figcaption{color:var(--muted);font-size:.9rem;margin-top:.3rem}
svg.chart{display:block;max-width:100%;height:auto;font-family:ui-monospace,monospace}
svg .bar{fill:var(--bar)}
svg .bar.marked{fill:var(--marked)}
svg .bar.named{fill:var(--named)}
svg .label{fill:var(--fg)}
svg .axis{stroke:var(--muted);stroke-width:1}
.note{color:var(--muted)}
footer{margin-top:2rem;color:var(--muted);font-size:.9rem}
@media (max-width:40rem){body{font-size:14px;padding:.5rem}th,td{padding:.1rem .3rem}}
@page{size:A4;margin:12mm}
@media print{
:root{--fg:#000;--bg:#fff;--muted:#444;--rule:#999;--head:#e8e8e8;--bar:#2f6fb3;--marked:#93b5dd;--named:#c0392b}
body{max-width:none;padding:0;font-size:9pt}
.scroll{overflow:visible}
table{width:100%}
tr{break-inside:avoid}
h2{break-after:avoid}
figure{break-inside:avoid}
}
)css";

// The page is built in one string; these add to it.
void text(std::string& page, std::string_view utf8) { appendMarkupEscaped(page, utf8); }
void raw(std::string& page, std::string_view markup) { page.append(markup); }

// A cell of a figure of the text report, right-aligned.
void figure(std::string& page, const std::string& figureText) {
  page.append("<td class=\"n\">");
  text(page, figureText);
  page.append("</td>");
}


std::string perDayOrDash(std::int64_t traffic, std::int64_t days) { return days > 0 ? perDayText(traffic, days) : "-"; }

std::string valueWithShare(std::int64_t value, std::int64_t whole) {
  return numberText(value) + " (" + shareText(value, whole) + ")";
}

std::string periodWords(const ReportSource& s) {
  switch (s.period.problem) {
    case PeriodProblem::None:
      return s.texts.periodFirstDate + " through " + s.texts.periodLastDate + ", " +
             countText(s.period.days(), "day", "days");
    case PeriodProblem::StartNotADate: return "not placed: no log record on or after the start date";
    case PeriodProblem::EndNotADate: return "not placed: the end of the period is no date";
    case PeriodProblem::EndBeforeStart:
      return "not placed: the end date lies before the start date (start " + s.texts.periodFirstDate + ", end " +
             s.texts.periodLastDate + ")";
  }
  return "";
}

std::string reportTitle(ReportKind kind) {
  return kind == ReportKind::Detail ? "Echomail traffic, detailed report" : "Echomail traffic, summary report";
}

void header(std::string& p, const ReportSource& s) {
  raw(p, "<header>\n<h1>");
  text(p, reportTitle(s.kind));
  raw(p, "</h1>\n<dl class=\"facts\">\n<dt>Report</dt><dd class=\"name\">");
  text(p, reportUtf8(s.texts.reportName));
  raw(p, "</dd>\n<dt>System</dt><dd>");
  const std::string address = systemAddress(s.texts.configLine5, s.texts.configLine6, s.texts.configLine7);
  if (!address.empty()) {
    text(p, address);
  } else {
    bool first = true;
    for (const std::string* line : {&s.texts.configLine5, &s.texts.configLine6, &s.texts.configLine7}) {
      if (line->empty()) continue;
      if (!first) raw(p, "<br>");
      text(p, reportUtf8(*line));
      first = false;
    }
  }
  raw(p, "</dd>\n<dt>Period</dt><dd>");
  text(p, reportUtf8(periodWords(s)));
  raw(p, "</dd>\n<dt>Kind</dt><dd>");
  text(p, s.kind == ReportKind::Detail ? "Detailed report (DETAIL2)" : "Summary report (SUMMARY2)");
  raw(p, "</dd>\n<dt>Filters</dt><dd>");
  text(p, s.filters.empty() ? "none" : reportUtf8(s.filters));
  raw(p, "</dd>\n<dt>Generated</dt><dd><time datetime=\"");
  text(p, s.made.iso);
  raw(p, "\">");
  text(p, s.made.text);
  raw(p, "</time> by ");
  text(p, std::string(reportModuleName(s.kind)) + " " + kSystemVersion);
  raw(p, "</dd>\n</dl>\n</header>\n");
}

void totals(std::string& p, const ReportSource& s) {
  const ReportTally& t = s.tally;
  raw(p,
      "<section id=\"totals\">\n<h2>Totals</h2>\n<div class=\"scroll\"><table id=\"totals-table\">\n"
      "<caption>The whole period</caption>\n");
  appendTableHeads(p, {{"Addresses", true},
            {"Areas", true},
            {"Records", true},
            {"Traffic", true},
            {"Dups", true},
            {"Rate", true},
            {"Per day", true}});
  raw(p, "<tbody><tr>");
  appendNumberCell(p, static_cast<std::int64_t>(t.addresses.size()));
  appendNumberCell(p, static_cast<std::int64_t>(t.areas.size()));
  appendNumberCell(p, t.records);
  appendNumberCell(p, t.traffic);
  appendNumberCell(p, t.dups);
  figure(p, dupsRateText(t.traffic, t.dups));
  figure(p, perDayOrDash(t.traffic, s.period.days()));
  raw(p,
      "</tr></tbody>\n</table></div>\n<p class=\"note\">Rate: the duplicates as a share of traffic and "
      "duplicates together. Per day: traffic a day of the period.</p>\n</section>\n");
}

// The addresses ranked by traffic (ties in the extract's order), the first
// kChartRows of them.
void addressChart(std::string& p, const ReportSource& s) {
  const ReportTally& t = s.tally;
  std::vector<std::size_t> order(t.addresses.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&t](std::size_t x, std::size_t y) { return t.addresses[x].traffic > t.addresses[y].traffic; });
  Chart chart;
  const std::size_t shown = std::min(order.size(), kChartRows);
  chart.title = "The links' shares of the traffic";
  for (std::size_t i = 0; i < shown; ++i) {
    const AddressTotals& a = t.addresses[order[i]];
    chart.bars.push_back({addressOf(a), a.traffic, valueWithShare(a.traffic, t.traffic), false, i == 0});
  }
  chart.description =
      "Bar chart of the traffic of " +
      (shown < order.size() ? "the " + numberText(static_cast<std::int64_t>(shown)) + " busiest of " +
                                  countText(static_cast<std::int64_t>(order.size()), "address", "addresses")
                            : "each of " + countText(static_cast<std::int64_t>(order.size()), "address", "addresses")) +
      ", ranked, each with its share of all traffic";
  if (shown > 0) {
    const AddressTotals& top = t.addresses[order[0]];
    chart.description += "; the busiest, " + addressOf(top) + ", carried " + valueWithShare(top.traffic, t.traffic);
  }
  chart.description += ". The numbers are in the table below.";
  raw(p, "<figure>\n");
  raw(p, rowChartSvg(chart));
  raw(p, "\n<figcaption>");
  text(p, chart.title);
  if (shown < order.size()) text(p, " (the first " + numberText(static_cast<std::int64_t>(shown)) + ")");
  raw(p, "</figcaption>\n</figure>\n");
}

void summaryAddresses(std::string& p, const ReportSource& s) {
  const ReportTally& t = s.tally;
  const std::int64_t days = s.period.days();
  raw(p, "<section id=\"addresses\">\n<h2>Traffic by address</h2>\n");
  addressChart(p, s);
  raw(p,
      "<div class=\"scroll\"><table id=\"address-table\">\n<caption>Each address: its areas, traffic, "
      "duplicates, rate, traffic per day and share of all traffic</caption>\n");
  appendTableHeads(p, {{"Address", false},
            {"Areas", true},
            {"Traffic", true},
            {"Dups", true},
            {"Rate", true},
            {"Per day", true},
            {"Share", true}});
  raw(p, "<tbody>\n");
  for (const AddressTotals& a : t.addresses) {
    raw(p, "<tr>");
    appendRowHead(p, addressOf(a));
    appendNumberCell(p, a.areas);
    appendNumberCell(p, a.traffic);
    appendNumberCell(p, a.dups);
    figure(p, dupsRateText(a.traffic, a.dups));
    figure(p, perDayOrDash(a.traffic, days));
    figure(p, shareText(a.traffic, t.traffic));
    raw(p, "</tr>\n");
  }
  raw(p, "</tbody>\n<tfoot><tr class=\"total\">");
  appendRowHead(p, "Total");
  appendNumberCell(p, static_cast<std::int64_t>(t.areas.size()));
  appendNumberCell(p, t.traffic);
  appendNumberCell(p, t.dups);
  figure(p, dupsRateText(t.traffic, t.dups));
  figure(p, perDayOrDash(t.traffic, days));
  figure(p, shareText(t.traffic, t.traffic));
  raw(p, "</tr></tfoot>\n</table></div>\n</section>\n");
}

void detailAddresses(std::string& p, const ReportSource& s) {
  const ReportTally& t = s.tally;
  raw(p, "<section id=\"addresses\">\n<h2>Each address with its areas</h2>\n");
  addressChart(p, s);
  raw(p,
      "<div class=\"scroll\"><table id=\"address-table\">\n<caption>Each address with its areas in the "
      "extract's order, and the address's total</caption>\n");
  appendTableHeads(p, {{"Address / area", false}, {"Traffic", true}, {"Dups", true}});
  for (std::size_t i = 0; i < t.addresses.size(); ++i) {
    const AddressTotals& a = t.addresses[i];
    raw(p, "<tbody>\n<tr class=\"address\"><th scope=\"rowgroup\" colspan=\"3\">");
    text(p, addressOf(a));
    raw(p, "</th></tr>\n");
    if (!s.figures.addressLinks.empty()) {
      for (std::size_t at = s.figures.addressLinks[i]; at < s.figures.addressLinks[i + 1]; ++at) {
        const LinkTotals& link = t.links[at];
        raw(p, "<tr class=\"link\">");
        appendRowHead(p, areaNameUtf8(t.areas[link.area].name), "name");
        appendNumberCell(p, link.traffic);
        appendNumberCell(p, link.dups);
        raw(p, "</tr>\n");
      }
    }
    raw(p, "<tr class=\"total\">");
    appendRowHead(p, "Total, " + countText(a.areas, "area", "areas"));
    appendNumberCell(p, a.traffic);
    appendNumberCell(p, a.dups);
    raw(p, "</tr>\n</tbody>\n");
  }
  raw(p, "<tfoot><tr class=\"total\">");
  appendRowHead(p, "Grand total");
  appendNumberCell(p, t.traffic);
  appendNumberCell(p, t.dups);
  raw(p, "</tr></tfoot>\n</table></div>\n</section>\n");
}

void areas(std::string& p, const ReportSource& s) {
  const ReportTally& t = s.tally;
  const bool withLinks = s.kind == ReportKind::Detail && !s.figures.areaLinks.empty();
  raw(p, "<section id=\"areas\">\n<h2>Areas across all links, ranked by traffic</h2>\n");
  Chart chart;
  chart.title = "The areas ranked by traffic";
  const std::size_t shown = std::min(s.figures.areaOrder.size(), kChartRows);
  for (std::size_t i = 0; i < shown; ++i) {
    const AreaTotals& area = t.areas[s.figures.areaOrder[i]];
    chart.bars.push_back(
        {areaNameUtf8(area.name), area.traffic, valueWithShare(area.traffic, t.traffic), false, i == 0});
  }
  const auto areaCount = static_cast<std::int64_t>(t.areas.size());
  chart.description = "Bar chart of the traffic of " +
                      (shown < t.areas.size() ? "the " + numberText(static_cast<std::int64_t>(shown)) + " busiest of " +
                                                    countText(areaCount, "area", "areas")
                                              : "each of " + countText(areaCount, "area", "areas")) +
                      ", ranked, each with its share of all traffic";
  if (shown > 0) {
    const AreaTotals& top = t.areas[s.figures.areaOrder[0]];
    chart.description +=
        "; the busiest, " + areaNameUtf8(top.name) + ", carried " + valueWithShare(top.traffic, t.traffic);
  }
  chart.description += ". The numbers are in the table below.";
  raw(p, "<figure>\n");
  raw(p, rowChartSvg(chart));
  raw(p, "\n<figcaption>");
  text(p, chart.title);
  if (shown < t.areas.size()) text(p, " (the first " + numberText(static_cast<std::int64_t>(shown)) + ")");
  raw(p, "</figcaption>\n</figure>\n");

  raw(p, "<div class=\"scroll\"><table id=\"area-table\">\n<caption>");
  text(p, withLinks ? "Each area: the links that carried it, its traffic, duplicates, rate and share of all "
                      "traffic; then its links, each with its share of the area's traffic"
                    : "Each area: the links that carried it, its traffic, duplicates, rate and share of all traffic");
  raw(p, "</caption>\n");
  appendTableHeads(p, {{"Rank", true},
            {withLinks ? "Area / link" : "Area", false},
            {"Links", true},
            {"Traffic", true},
            {"Dups", true},
            {"Rate", true},
            {"Share", true}});
  raw(p, "<tbody>\n");
  std::int64_t rank = 0;
  for (std::uint32_t index : s.figures.areaOrder) {
    const AreaTotals& area = t.areas[index];
    raw(p, "<tr class=\"area\">");
    appendNumberCell(p, ++rank);
    appendRowHead(p, areaNameUtf8(area.name), "name");
    appendNumberCell(p, area.links);
    appendNumberCell(p, area.traffic);
    appendNumberCell(p, area.dups);
    figure(p, dupsRateText(area.traffic, area.dups));
    figure(p, shareText(area.traffic, t.traffic));
    raw(p, "</tr>\n");
    if (!withLinks) continue;
    for (std::size_t at = s.figures.areaLinks[index]; at < s.figures.areaLinks[index + 1]; ++at) {
      const LinkTotals& link = t.links[s.figures.linksByArea[at]];
      raw(p, "<tr class=\"link\"><td></td>");
      appendRowHead(p, addressOf(t.addresses[link.address]));
      raw(p, "<td></td>");
      appendNumberCell(p, link.traffic);
      appendNumberCell(p, link.dups);
      figure(p, dupsRateText(link.traffic, link.dups));
      figure(p, shareText(link.traffic, area.traffic));
      raw(p, "</tr>\n");
    }
  }
  raw(p, "</tbody>\n<tfoot><tr class=\"total\"><td></td>");
  appendRowHead(p, "Total, " + countText(areaCount, "area", "areas"));
  raw(p, "<td></td>");
  appendNumberCell(p, t.traffic);
  appendNumberCell(p, t.dups);
  figure(p, dupsRateText(t.traffic, t.dups));
  figure(p, shareText(t.traffic, t.traffic));
  raw(p, "</tr></tfoot>\n</table></div>\n");
  if (withLinks) raw(p, "<p class=\"note\">Share: of all traffic; for a link, of its area's traffic.</p>\n");
  raw(p, "</section>\n");
}

// A column's short label: the day of the month, a week's first day
// (MM-DD), a month and its year.
std::string columnLabel(SpanUnit unit, const TimeSpan& span) {
  const std::string first = dateFromDayNumber(span.firstDay);
  switch (unit) {
    case SpanUnit::Day: return first.substr(3, 2);
    case SpanUnit::Week: return first.substr(0, 5);
    case SpanUnit::Month: return monthAbbrev(first) + " " + first.substr(8, 2);
  }
  return first;
}

void timeline(std::string& p, const ReportSource& s) {
  const ReportFigures& f = s.figures;
  const std::string unitName = timeUnitName(f.unit);
  raw(p, "<section id=\"time\">\n<h2>");
  text(p, "Traffic by " + unitName);
  raw(p, "</h2>\n");
  if (!f.placed) {
    raw(p, "<p>Traffic by day: not shown, since the period cannot be placed.</p>\n</section>\n");
    return;
  }
  const TimeSpan& busiest = f.timeline[f.busiestAt];
  const TimeSpan& quietest = f.timeline[f.quietestAt];
  Chart chart;
  chart.title = "Traffic by " + unitName;
  for (std::size_t i = 0; i < f.timeline.size(); ++i) {
    const TimeSpan& span = f.timeline[i];
    chart.bars.push_back(
        {columnLabel(f.unit, span), span.traffic,
         timeSpanLabel(f.unit, span) + ", traffic " + numberText(span.traffic) + ", dups " + numberText(span.dups),
         f.unit == SpanUnit::Day && isWeekend(span.firstDay), i == f.busiestAt && busiest.traffic > 0});
  }
  chart.description = "Column chart of the traffic of each " + unitName + " of the period, " +
                      countText(static_cast<std::int64_t>(f.timeline.size()), unitName, unitName + "s") +
                      (f.unit == SpanUnit::Day ? ", weekends in a lighter colour" : "") + "; the busiest " + unitName +
                      ", " + timeSpanLabel(f.unit, busiest) + ", had traffic " + numberText(busiest.traffic) +
                      ". The numbers are in the table below.";
  raw(p, "<figure>\n");
  raw(p, columnChartSvg(chart));
  raw(p, "\n<figcaption>");
  text(p, chart.title);
  text(p, f.unit == SpanUnit::Day ? "; weekends lighter, the busiest day marked: "
                                  : "; the busiest " + unitName + " marked: ");
  text(p, timeSpanLabel(f.unit, busiest));
  raw(p, "</figcaption>\n</figure>\n");

  raw(p, "<div class=\"scroll\"><table id=\"time-table\">\n<caption>");
  text(p, f.unit == SpanUnit::Day
              ? "Traffic and duplicates by day"
              : "Traffic and duplicates by " + unitName + (f.unit == SpanUnit::Week ? " (Monday to Sunday)" : "") +
                    ", as the period has " + numberText(s.period.days()) + " days");
  raw(p, "</caption>\n");
  const bool withDays = f.unit != SpanUnit::Day;
  if (withDays) {
    appendTableHeads(p, {{f.unit == SpanUnit::Week ? "Week" : "Month", false}, {"Days", true}, {"Traffic", true}, {"Dups", true}});
  } else {
    appendTableHeads(p, {{"Day", false}, {"Traffic", true}, {"Dups", true}});
  }
  raw(p, "<tbody>\n");
  for (std::size_t i = 0; i < f.timeline.size(); ++i) {
    const TimeSpan& span = f.timeline[i];
    const bool weekend = f.unit == SpanUnit::Day && isWeekend(span.firstDay);
    raw(p, weekend ? "<tr class=\"weekend\">" : "<tr>");
    appendRowHead(p, timeSpanLabel(f.unit, span));
    if (withDays) appendNumberCell(p, std::int64_t{span.lastDay} - span.firstDay + 1);
    appendNumberCell(p, span.traffic);
    appendNumberCell(p, span.dups);
    raw(p, "</tr>\n");
  }
  raw(p, "</tbody>\n</table></div>\n<p>");
  text(p, "Busiest " + unitName + ": " + timeSpanLabel(f.unit, busiest) + ", traffic " + numberText(busiest.traffic) +
              ", dups " + numberText(busiest.dups) + ".");
  raw(p, "<br>");
  text(p, "Quietest " + unitName + ": " + timeSpanLabel(f.unit, quietest) + ", traffic " +
              numberText(quietest.traffic) + ", dups " + numberText(quietest.dups) + ".");
  raw(p, "</p>\n");
  if (s.tally.unplacedRecords > 0) {
    raw(p, "<p class=\"note\">");
    text(p, countText(s.tally.unplacedRecords, "record", "records") + ", traffic " +
                numberText(s.tally.unplacedTraffic) + ", dups " + numberText(s.tally.unplacedDups) +
                ", on no day of the period (undated, or dated outside it); they count in every other table.");
    raw(p, "</p>\n");
  }
  raw(p, "</section>\n");
}

void footer(std::string& p, const ReportSource& s) {
  raw(p, "<footer>\n");
  if (s.tally.partialBytes > 0) {
    raw(p, "<p>");
    text(p, "DL3.TST ends in " + countText(s.tally.partialBytes, "byte", "bytes") + " after record " +
                numberText(s.tally.records) +
                " that are no whole record (a truncated last record); they are left out.");
    raw(p, "</p>\n");
  }
  raw(p, "<p>Made ");
  text(p, s.made.text + " by " + reportModuleName(s.kind) + " " + kSystemVersion);
  raw(p, "</p>\n</footer>\n");
}

}  // namespace

void appendNumberCell(std::string& page, std::int64_t value) {
  page.append("<td class=\"n\">");
  appendNumber(page, value);
  page.append("</td>");
}

void appendRowHead(std::string& page, std::string_view utf8, const char* cssClass) {
  page.append("<th scope=\"row\"");
  if (cssClass) page.append(" class=\"").append(cssClass).append("\"");
  page.push_back('>');
  text(page, utf8);
  page.append("</th>");
}

void appendTableHeads(std::string& page, std::initializer_list<std::pair<const char*, bool>> columns) {
  page.append("<thead><tr>");
  for (const auto& [name, numeric] : columns) {
    page.append(numeric ? "<th scope=\"col\" class=\"n\">" : "<th scope=\"col\">").append(name).append("</th>");
  }
  page.append("</tr></thead>\n");
}

std::string reportPageStart(std::string_view titleUtf8) {
  std::string p;
  raw(p,
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"color-scheme\" content=\"light dark\">\n"
      // The page loads nothing: a copy that someone edits to fetch a
      // file or run a script is stopped by the browser.
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
      "<title>");
  text(p, titleUtf8);
  raw(p, "</title>\n<style>");
  raw(p, kStyle);
  raw(p, "</style>\n</head>\n<body>\n");
  return p;
}

std::string reportHtml(const ReportSource& s) {
  std::string p = reportPageStart(reportTitle(s.kind) + ", " + reportUtf8(s.texts.reportName));
  header(p, s);
  raw(p, "<main>\n");
  totals(p, s);
  if (s.tally.records == 0) {
    raw(p, "<p>No echomail traffic in this period.</p>\n");
  } else {
    if (s.kind == ReportKind::Detail) {
      detailAddresses(p, s);
    } else {
      summaryAddresses(p, s);
    }
    areas(p, s);
    timeline(p, s);
  }
  raw(p, "</main>\n");
  footer(p, s);
  raw(p, "</body>\n</html>\n");
  return p;
}
