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
:root{--fg:#1b1b1b;--bg:#ffffff;--muted:#595959;--rule:#c9ced6;--head:#eef2f7;--bar:#2f6fb3;--marked:#93b5dd;--named:#c0392b}
@media (prefers-color-scheme: dark){:root{--fg:#e4e4e4;--bg:#15171a;--muted:#a9a9a9;--rule:#3b4047;--head:#23272d;--bar:#5c9de3;--marked:#39597e;--named:#f07a62}}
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

struct Page {
  std::string html;
  void text(std::string_view utf8) { appendMarkupEscaped(html, utf8); }
  void raw(std::string_view markup) { html.append(markup); }
  // A cell of a number (right-aligned) or of a text.
  void number(std::int64_t value) {
    html.append("<td class=\"n\">");
    appendNumber(html, value);
    html.append("</td>");
  }
  void figure(const std::string& figureText) {
    html.append("<td class=\"n\">");
    text(figureText);
    html.append("</td>");
  }
  void cell(std::string_view utf8, const char* cssClass = nullptr) {
    html.append(cssClass ? std::string("<td class=\"") + cssClass + "\">" : std::string("<td>"));
    text(utf8);
    html.append("</td>");
  }
  void rowHead(std::string_view utf8, const char* cssClass = nullptr) {
    html.append("<th scope=\"row\"");
    if (cssClass) html.append(" class=\"").append(cssClass).append("\"");
    html.push_back('>');
    text(utf8);
    html.append("</th>");
  }
  void heads(std::initializer_list<std::pair<const char*, bool>> columns) {
    html.append("<thead><tr>");
    for (const auto& [name, numeric] : columns) {
      html.append(numeric ? "<th scope=\"col\" class=\"n\">" : "<th scope=\"col\">").append(name).append("</th>");
    }
    html.append("</tr></thead>\n");
  }
};

std::string perDayOrDash(std::int64_t traffic, std::int64_t days) {
  return days > 0 ? perDayText(traffic, days) : "-";
}

std::string valueWithShare(std::int64_t value, std::int64_t whole) {
  return numberText(value) + " (" + shareText(value, whole) + ")";
}

std::string periodWords(const ReportSource& s) {
  switch (s.period.problem) {
    case PeriodProblem::None:
      return s.texts.periodFirstDate + " through " + s.texts.periodLastDate + ", " +
             countText(s.period.days(), "day", "days");
    case PeriodProblem::StartNotADate:
      return "not placed: no log record on or after the start date";
    case PeriodProblem::EndNotADate:
      return "not placed: the end of the period is no date";
    case PeriodProblem::EndBeforeStart:
      return "not placed: the end date lies before the start date (start " + s.texts.periodFirstDate + ", end " +
             s.texts.periodLastDate + ")";
  }
  return "";
}

std::string reportTitle(ReportKind kind) {
  return kind == ReportKind::Detail ? "Echomail traffic, detailed report" : "Echomail traffic, summary report";
}

void header(Page& p, const ReportSource& s) {
  p.raw("<header>\n<h1>");
  p.text(reportTitle(s.kind));
  p.raw("</h1>\n<dl class=\"facts\">\n<dt>Report</dt><dd class=\"name\">");
  p.text(reportUtf8(s.texts.reportName));
  p.raw("</dd>\n<dt>System</dt><dd>");
  const std::string address = systemAddress(s.texts.configLine5, s.texts.configLine6, s.texts.configLine7);
  if (!address.empty()) {
    p.text(address);
  } else {
    bool first = true;
    for (const std::string* line : {&s.texts.configLine5, &s.texts.configLine6, &s.texts.configLine7}) {
      if (line->empty()) continue;
      if (!first) p.raw("<br>");
      p.text(reportUtf8(*line));
      first = false;
    }
  }
  p.raw("</dd>\n<dt>Period</dt><dd>");
  p.text(reportUtf8(periodWords(s)));
  p.raw("</dd>\n<dt>Kind</dt><dd>");
  p.text(s.kind == ReportKind::Detail ? "Detailed report (DETAIL2)" : "Summary report (SUMMARY2)");
  p.raw("</dd>\n<dt>Filters</dt><dd>");
  p.text(s.filters.empty() ? "none" : reportUtf8(s.filters));
  p.raw("</dd>\n<dt>Generated</dt><dd><time datetime=\"");
  p.text(s.made.iso);
  p.raw("\">");
  p.text(s.made.text);
  p.raw("</time> by ");
  p.text(std::string(reportModuleName(s.kind)) + " " + kSystemVersion);
  p.raw("</dd>\n</dl>\n</header>\n");
}

void totals(Page& p, const ReportSource& s) {
  const ReportTally& t = s.tally;
  p.raw("<section id=\"totals\">\n<h2>Totals</h2>\n<div class=\"scroll\"><table id=\"totals-table\">\n"
        "<caption>The whole period</caption>\n");
  p.heads({{"Addresses", true}, {"Areas", true}, {"Records", true}, {"Traffic", true}, {"Dups", true},
           {"Rate", true}, {"Per day", true}});
  p.raw("<tbody><tr>");
  p.number(static_cast<std::int64_t>(t.addresses.size()));
  p.number(static_cast<std::int64_t>(t.areas.size()));
  p.number(t.records);
  p.number(t.traffic);
  p.number(t.dups);
  p.figure(dupsRateText(t.traffic, t.dups));
  p.figure(perDayOrDash(t.traffic, s.period.days()));
  p.raw("</tr></tbody>\n</table></div>\n<p class=\"note\">Rate: the duplicates as a share of traffic and "
        "duplicates together. Per day: traffic a day of the period.</p>\n</section>\n");
}

// The addresses ranked by traffic (ties in the extract's order), the first
// kChartRows of them.
void addressChart(Page& p, const ReportSource& s) {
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
  chart.description = "Bar chart of the traffic of " +
                      (shown < order.size() ? "the " + numberText(static_cast<std::int64_t>(shown)) +
                                                  " busiest of " + countText(static_cast<std::int64_t>(order.size()), "address", "addresses")
                                            : "each of " + countText(static_cast<std::int64_t>(order.size()), "address", "addresses")) +
                      ", ranked, each with its share of all traffic";
  if (shown > 0) {
    const AddressTotals& top = t.addresses[order[0]];
    chart.description += "; the busiest, " + addressOf(top) + ", carried " + valueWithShare(top.traffic, t.traffic);
  }
  chart.description += ". The numbers are in the table below.";
  p.raw("<figure>\n");
  p.raw(rowChartSvg(chart));
  p.raw("\n<figcaption>");
  p.text(chart.title);
  if (shown < order.size()) p.text(" (the first " + numberText(static_cast<std::int64_t>(shown)) + ")");
  p.raw("</figcaption>\n</figure>\n");
}

void summaryAddresses(Page& p, const ReportSource& s) {
  const ReportTally& t = s.tally;
  const std::int64_t days = s.period.days();
  p.raw("<section id=\"addresses\">\n<h2>Traffic by address</h2>\n");
  addressChart(p, s);
  p.raw("<div class=\"scroll\"><table id=\"address-table\">\n<caption>Each address: its areas, traffic, "
        "duplicates, rate, traffic per day and share of all traffic</caption>\n");
  p.heads({{"Address", false}, {"Areas", true}, {"Traffic", true}, {"Dups", true}, {"Rate", true},
           {"Per day", true}, {"Share", true}});
  p.raw("<tbody>\n");
  for (const AddressTotals& a : t.addresses) {
    p.raw("<tr>");
    p.rowHead(addressOf(a));
    p.number(a.areas);
    p.number(a.traffic);
    p.number(a.dups);
    p.figure(dupsRateText(a.traffic, a.dups));
    p.figure(perDayOrDash(a.traffic, days));
    p.figure(shareText(a.traffic, t.traffic));
    p.raw("</tr>\n");
  }
  p.raw("</tbody>\n<tfoot><tr class=\"total\">");
  p.rowHead("Total");
  p.number(static_cast<std::int64_t>(t.areas.size()));
  p.number(t.traffic);
  p.number(t.dups);
  p.figure(dupsRateText(t.traffic, t.dups));
  p.figure(perDayOrDash(t.traffic, days));
  p.figure(shareText(t.traffic, t.traffic));
  p.raw("</tr></tfoot>\n</table></div>\n</section>\n");
}

void detailAddresses(Page& p, const ReportSource& s) {
  const ReportTally& t = s.tally;
  p.raw("<section id=\"addresses\">\n<h2>Each address with its areas</h2>\n");
  addressChart(p, s);
  p.raw("<div class=\"scroll\"><table id=\"address-table\">\n<caption>Each address with its areas in the "
        "extract's order, and the address's total</caption>\n");
  p.heads({{"Address / area", false}, {"Traffic", true}, {"Dups", true}});
  for (std::size_t i = 0; i < t.addresses.size(); ++i) {
    const AddressTotals& a = t.addresses[i];
    p.raw("<tbody>\n<tr class=\"address\"><th scope=\"rowgroup\" colspan=\"3\">");
    p.text(addressOf(a));
    p.raw("</th></tr>\n");
    if (!s.figures.addressLinks.empty()) {
      for (std::size_t at = s.figures.addressLinks[i]; at < s.figures.addressLinks[i + 1]; ++at) {
        const LinkTotals& link = t.links[at];
        p.raw("<tr class=\"link\">");
        p.rowHead(areaNameUtf8(t.areas[link.area].name), "name");
        p.number(link.traffic);
        p.number(link.dups);
        p.raw("</tr>\n");
      }
    }
    p.raw("<tr class=\"total\">");
    p.rowHead("Total, " + countText(a.areas, "area", "areas"));
    p.number(a.traffic);
    p.number(a.dups);
    p.raw("</tr>\n</tbody>\n");
  }
  p.raw("<tfoot><tr class=\"total\">");
  p.rowHead("Grand total");
  p.number(t.traffic);
  p.number(t.dups);
  p.raw("</tr></tfoot>\n</table></div>\n</section>\n");
}

void areas(Page& p, const ReportSource& s) {
  const ReportTally& t = s.tally;
  const bool withLinks = s.kind == ReportKind::Detail && !s.figures.areaLinks.empty();
  p.raw("<section id=\"areas\">\n<h2>Areas across all links, ranked by traffic</h2>\n");
  Chart chart;
  chart.title = "The areas ranked by traffic";
  const std::size_t shown = std::min(s.figures.areaOrder.size(), kChartRows);
  for (std::size_t i = 0; i < shown; ++i) {
    const AreaTotals& area = t.areas[s.figures.areaOrder[i]];
    chart.bars.push_back({areaNameUtf8(area.name), area.traffic, valueWithShare(area.traffic, t.traffic), false, i == 0});
  }
  const auto areaCount = static_cast<std::int64_t>(t.areas.size());
  chart.description = "Bar chart of the traffic of " +
                      (shown < t.areas.size()
                           ? "the " + numberText(static_cast<std::int64_t>(shown)) + " busiest of " + countText(areaCount, "area", "areas")
                           : "each of " + countText(areaCount, "area", "areas")) +
                      ", ranked, each with its share of all traffic";
  if (shown > 0) {
    const AreaTotals& top = t.areas[s.figures.areaOrder[0]];
    chart.description += "; the busiest, " + areaNameUtf8(top.name) + ", carried " + valueWithShare(top.traffic, t.traffic);
  }
  chart.description += ". The numbers are in the table below.";
  p.raw("<figure>\n");
  p.raw(rowChartSvg(chart));
  p.raw("\n<figcaption>");
  p.text(chart.title);
  if (shown < t.areas.size()) p.text(" (the first " + numberText(static_cast<std::int64_t>(shown)) + ")");
  p.raw("</figcaption>\n</figure>\n");

  p.raw("<div class=\"scroll\"><table id=\"area-table\">\n<caption>");
  p.text(withLinks ? "Each area: the links that carried it, its traffic, duplicates, rate and share of all "
                     "traffic; then its links, each with its share of the area's traffic"
                   : "Each area: the links that carried it, its traffic, duplicates, rate and share of all traffic");
  p.raw("</caption>\n");
  p.heads({{"Rank", true}, {withLinks ? "Area / link" : "Area", false}, {"Links", true}, {"Traffic", true},
           {"Dups", true}, {"Rate", true}, {"Share", true}});
  p.raw("<tbody>\n");
  std::int64_t rank = 0;
  for (std::uint32_t index : s.figures.areaOrder) {
    const AreaTotals& area = t.areas[index];
    p.raw("<tr class=\"area\">");
    p.number(++rank);
    p.rowHead(areaNameUtf8(area.name), "name");
    p.number(area.links);
    p.number(area.traffic);
    p.number(area.dups);
    p.figure(dupsRateText(area.traffic, area.dups));
    p.figure(shareText(area.traffic, t.traffic));
    p.raw("</tr>\n");
    if (!withLinks) continue;
    for (std::size_t at = s.figures.areaLinks[index]; at < s.figures.areaLinks[index + 1]; ++at) {
      const LinkTotals& link = t.links[s.figures.linksByArea[at]];
      p.raw("<tr class=\"link\"><td></td>");
      p.rowHead(addressOf(t.addresses[link.address]));
      p.raw("<td></td>");
      p.number(link.traffic);
      p.number(link.dups);
      p.figure(dupsRateText(link.traffic, link.dups));
      p.figure(shareText(link.traffic, area.traffic));
      p.raw("</tr>\n");
    }
  }
  p.raw("</tbody>\n<tfoot><tr class=\"total\"><td></td>");
  p.rowHead("Total, " + countText(areaCount, "area", "areas"));
  p.raw("<td></td>");
  p.number(t.traffic);
  p.number(t.dups);
  p.figure(dupsRateText(t.traffic, t.dups));
  p.figure(shareText(t.traffic, t.traffic));
  p.raw("</tr></tfoot>\n</table></div>\n");
  if (withLinks) p.raw("<p class=\"note\">Share: of all traffic; for a link, of its area's traffic.</p>\n");
  p.raw("</section>\n");
}

// A column's short label: the day of the month, a week's first day
// (MM-DD), a month and its year.
std::string columnLabel(SpanUnit unit, const TimeSpan& span) {
  const std::string first = dateFromDayNumber(span.firstDay);
  switch (unit) {
    case SpanUnit::Day:
      return first.substr(3, 2);
    case SpanUnit::Week:
      return first.substr(0, 5);
    case SpanUnit::Month:
      return monthAbbrev(first) + " " + first.substr(8, 2);
  }
  return first;
}

void timeline(Page& p, const ReportSource& s) {
  const ReportFigures& f = s.figures;
  const std::string unitName = timeUnitName(f.unit);
  p.raw("<section id=\"time\">\n<h2>");
  p.text("Traffic by " + unitName);
  p.raw("</h2>\n");
  if (!f.placed) {
    p.raw("<p>Traffic by day: not shown, since the period cannot be placed.</p>\n</section>\n");
    return;
  }
  const TimeSpan& busiest = f.timeline[f.busiestAt];
  const TimeSpan& quietest = f.timeline[f.quietestAt];
  Chart chart;
  chart.title = "Traffic by " + unitName;
  for (std::size_t i = 0; i < f.timeline.size(); ++i) {
    const TimeSpan& span = f.timeline[i];
    chart.bars.push_back({columnLabel(f.unit, span), span.traffic,
                          timeSpanLabel(f.unit, span) + ", traffic " + numberText(span.traffic) + ", dups " +
                              numberText(span.dups),
                          f.unit == SpanUnit::Day && isWeekend(span.firstDay), i == f.busiestAt && busiest.traffic > 0});
  }
  chart.description = "Column chart of the traffic of each " + unitName + " of the period, " +
                      countText(static_cast<std::int64_t>(f.timeline.size()), unitName, unitName + "s") +
                      (f.unit == SpanUnit::Day ? ", weekends in a lighter colour" : "") + "; the busiest " + unitName +
                      ", " + timeSpanLabel(f.unit, busiest) + ", had traffic " + numberText(busiest.traffic) +
                      ". The numbers are in the table below.";
  p.raw("<figure>\n");
  p.raw(columnChartSvg(chart));
  p.raw("\n<figcaption>");
  p.text(chart.title);
  p.text(f.unit == SpanUnit::Day ? "; weekends lighter, the busiest day marked: " : "; the busiest " + unitName + " marked: ");
  p.text(timeSpanLabel(f.unit, busiest));
  p.raw("</figcaption>\n</figure>\n");

  p.raw("<div class=\"scroll\"><table id=\"time-table\">\n<caption>");
  p.text(f.unit == SpanUnit::Day ? "Traffic and duplicates by day"
                                 : "Traffic and duplicates by " + unitName + (f.unit == SpanUnit::Week ? " (Monday to Sunday)" : "") +
                                       ", as the period has " + numberText(s.period.days()) + " days");
  p.raw("</caption>\n");
  const bool withDays = f.unit != SpanUnit::Day;
  if (withDays) {
    p.heads({{f.unit == SpanUnit::Week ? "Week" : "Month", false}, {"Days", true}, {"Traffic", true}, {"Dups", true}});
  } else {
    p.heads({{"Day", false}, {"Traffic", true}, {"Dups", true}});
  }
  p.raw("<tbody>\n");
  for (std::size_t i = 0; i < f.timeline.size(); ++i) {
    const TimeSpan& span = f.timeline[i];
    const bool weekend = f.unit == SpanUnit::Day && isWeekend(span.firstDay);
    p.raw(weekend ? "<tr class=\"weekend\">" : "<tr>");
    p.rowHead(timeSpanLabel(f.unit, span));
    if (withDays) p.number(std::int64_t{span.lastDay} - span.firstDay + 1);
    p.number(span.traffic);
    p.number(span.dups);
    p.raw("</tr>\n");
  }
  p.raw("</tbody>\n</table></div>\n<p>");
  p.text("Busiest " + unitName + ": " + timeSpanLabel(f.unit, busiest) + ", traffic " + numberText(busiest.traffic) +
         ", dups " + numberText(busiest.dups) + ".");
  p.raw("<br>");
  p.text("Quietest " + unitName + ": " + timeSpanLabel(f.unit, quietest) + ", traffic " + numberText(quietest.traffic) +
         ", dups " + numberText(quietest.dups) + ".");
  p.raw("</p>\n");
  if (s.tally.unplacedRecords > 0) {
    p.raw("<p class=\"note\">");
    p.text(countText(s.tally.unplacedRecords, "record", "records") + ", traffic " + numberText(s.tally.unplacedTraffic) +
           ", dups " + numberText(s.tally.unplacedDups) +
           ", on no day of the period (undated, or dated outside it); they count in every other table.");
    p.raw("</p>\n");
  }
  p.raw("</section>\n");
}

void footer(Page& p, const ReportSource& s) {
  p.raw("<footer>\n");
  if (s.tally.partialBytes > 0) {
    p.raw("<p>");
    p.text("DL3.TST ends in " + countText(s.tally.partialBytes, "byte", "bytes") + " after record " +
           numberText(s.tally.records) + " that are no whole record (a truncated last record); they are left out.");
    p.raw("</p>\n");
  }
  p.raw("<p>Made ");
  p.text(s.made.text + " by " + reportModuleName(s.kind) + " " + kSystemVersion);
  p.raw("</p>\n</footer>\n");
}

}  // namespace

std::string reportHtml(const ReportSource& s) {
  Page p;
  p.raw("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<meta name=\"color-scheme\" content=\"light dark\">\n"
        // The page loads nothing: a copy that someone edits to fetch a
        // file or run a script is stopped by the browser.
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
        "<title>");
  p.text(reportTitle(s.kind) + ", " + reportUtf8(s.texts.reportName));
  p.raw("</title>\n<style>");
  p.raw(kStyle);
  p.raw("</style>\n</head>\n<body>\n");
  header(p, s);
  p.raw("<main>\n");
  totals(p, s);
  if (s.tally.records == 0) {
    p.raw("<p>No echomail traffic in this period.</p>\n");
  } else {
    if (s.kind == ReportKind::Detail) {
      detailAddresses(p, s);
    } else {
      summaryAddresses(p, s);
    }
    areas(p, s);
    timeline(p, s);
  }
  p.raw("</main>\n");
  footer(p, s);
  p.raw("</body>\n</html>\n");
  return std::move(p.html);
}
