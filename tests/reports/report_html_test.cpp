// The report's page (HTML) laid out from tallies built here by hand: its
// tables hold the tally's numbers, in the text report's order; it passes
// the validators Debian packages and stands alone; each chart has a title,
// a text alternative and its numbers in a table; area names of code page
// 437 letters and control bytes come out as UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <numeric>
#include <string>
#include <vector>

#include "format_readers.h"
#include "hand_tally_support.h"
#include "report_csv.h"
#include "report_files.h"
#include "report_html.h"
#include "report_json.h"
#include "report_text.h"
#include "test_support.h"

namespace {

using format_readers::csvRows;
using format_readers::htmlTables;
using format_readers::jsonRead;
using nlohmann::json;
using testing_support::readFile;
using testing_support::RunOptions;
using testing_support::runProgram;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::writeFile;

using namespace hand_tally_testing;

// ---- the page ----

std::vector<std::string> cells(const json& row) { return row.get<std::vector<std::string>>(); }

TEST(ReportHtml, TheTablesHoldTheTallysNumbers) {
  for (const HandCase& c : handCases()) {
    SCOPED_TRACE(c.what);
    const Laid laid = laidOut(c);
    const ReportSource source = reportSource(c.kind, laid.texts, laid.filters, laid.tally, laid.made);
    ScratchDir dir;
    writeFile(dir / "report.html", reportHtml(source));
    const json tables = htmlTables(dir / "report.html");
    ASSERT_TRUE(tables.is_object());

    const json& totals = tables["totals-table"];
    ASSERT_EQ(totals.size(), 2u);
    EXPECT_EQ(asNumber(totals[1][0]), static_cast<std::int64_t>(c.addresses.size()));
    EXPECT_EQ(asNumber(totals[1][1]), static_cast<std::int64_t>(laid.tally.areas.size()));
    EXPECT_EQ(asNumber(totals[1][2]), laid.tally.records);
    EXPECT_EQ(asNumber(totals[1][3]), laid.tally.traffic);
    EXPECT_EQ(asNumber(totals[1][4]), laid.tally.dups);

    if (c.links.empty()) {
      // No table but the totals, as the text report shows none.
      EXPECT_EQ(tables.size(), 1u);
      EXPECT_EQ(asNumber(totals[1][3]), 0);
      continue;
    }
    const json& addresses = tables["address-table"];
    if (c.kind == ReportKind::Summary) {
      ASSERT_EQ(addresses.size(), c.addresses.size() + 2);  // head and total
      for (std::size_t i = 0; i < c.addresses.size(); ++i) {
        std::int64_t traffic = 0, dups = 0, areas = 0;
        for (const HandLink& l : c.links) {
          if (l.address != i) continue;
          traffic += l.traffic;
          dups += l.dups;
          areas += 1;
        }
        const std::vector<std::string> row = cells(addresses[i + 1]);
        ASSERT_EQ(row.size(), 7u);
        EXPECT_EQ(row[0], addressName(c.addresses[i]));
        EXPECT_EQ(std::stoll(row[1]), areas);
        EXPECT_EQ(std::stoll(row[2]), traffic);
        EXPECT_EQ(std::stoll(row[3]), dups);
        EXPECT_EQ(row[6], shareText(traffic, laid.tally.traffic));
      }
      const std::vector<std::string> total = cells(addresses.back());
      EXPECT_EQ(total[0], "Total");
      EXPECT_EQ(std::stoll(total[2]), laid.tally.traffic);
    } else {
      // Each address, its areas in the extract's order, its total; the
      // grand total last.
      std::vector<std::vector<std::string>> expected = {{"Address / area", "Traffic", "Dups"}};
      for (std::size_t i = 0; i < c.addresses.size(); ++i) {
        expected.push_back({addressName(c.addresses[i])});
        std::int64_t traffic = 0, dups = 0, areas = 0;
        for (const HandLink& l : c.links) {
          if (l.address != i) continue;
          expected.push_back({utf8Name(l.area), std::to_string(l.traffic), std::to_string(l.dups)});
          traffic += l.traffic;
          dups += l.dups;
          areas += 1;
        }
        expected.push_back({"Total, " + std::to_string(areas) + (areas == 1 ? " area" : " areas"),
                            std::to_string(traffic), std::to_string(dups)});
      }
      expected.push_back({"Grand total", std::to_string(laid.tally.traffic), std::to_string(laid.tally.dups)});
      EXPECT_EQ(addresses.get<std::vector<std::vector<std::string>>>(), expected);
    }

    const std::vector<AreaExpected> ranked = rankedAreas(c);
    const json& areas = tables["area-table"];
    std::size_t at = 1;
    for (std::size_t r = 0; r < ranked.size(); ++r, ++at) {
      ASSERT_LT(at, areas.size());
      const std::vector<std::string> row = cells(areas[at]);
      EXPECT_EQ(std::stoll(row[0]), static_cast<std::int64_t>(r + 1));
      EXPECT_EQ(row[1], utf8Name(ranked[r].name));
      EXPECT_EQ(std::stoll(row[2]), ranked[r].links);
      EXPECT_EQ(std::stoll(row[3]), ranked[r].traffic);
      EXPECT_EQ(std::stoll(row[4]), ranked[r].dups);
      EXPECT_EQ(row[6], shareText(ranked[r].traffic, laid.tally.traffic));
      if (c.kind != ReportKind::Detail) continue;
      for (const auto& [address, traffic] : ranked[r].linkTraffic) {
        const std::vector<std::string> link = cells(areas[++at]);
        EXPECT_EQ(link[1], address);
        EXPECT_EQ(std::stoll(link[3]), traffic);
        EXPECT_EQ(link[6], shareText(traffic, ranked[r].traffic));
      }
    }
    EXPECT_EQ(at + 1, areas.size());  // then the total
    EXPECT_EQ(std::stoll(cells(areas.back())[3]), laid.tally.traffic);

    const PeriodFrame period = periodFrame(c.first, c.last);
    if (period.problem != PeriodProblem::None) {
      EXPECT_FALSE(tables.contains("time-table"));
      continue;
    }
    const json& time = tables["time-table"];
    std::int64_t traffic = 0, days = 0;
    for (std::size_t i = 1; i < time.size(); ++i) {
      const std::vector<std::string> row = cells(time[i]);
      traffic += std::stoll(row[row.size() - 2]);
      days += row.size() == 4 ? std::stoll(row[1]) : 1;
    }
    EXPECT_EQ(traffic, laid.tally.traffic - laid.tally.unplacedTraffic);
    EXPECT_EQ(days, period.days());
    if (period.days() <= 62) {
      ASSERT_EQ(time.size(), static_cast<std::size_t>(period.days()) + 1);
      for (std::size_t d = 0; d < laid.tally.dayTraffic.size(); ++d) {
        EXPECT_EQ(std::stoll(cells(time[d + 1])[1]), laid.tally.dayTraffic[d]) << d;
      }
      EXPECT_EQ(cells(time[1])[0], std::string(c.first) + " " + weekdayName(period.firstDay));
    }
  }
}

// The checks a real validator makes: tidy (HTML5 rules, every element and
// attribute known and in place) finds nothing to warn about, and the HTML5
// parser of html5lib finds no parse error.
TEST(ReportHtml, ThePageIsValidForTidyAndTheHtml5Parser) {
  for (const HandCase& c : handCases()) {
    SCOPED_TRACE(c.what);
    const Laid laid = laidOut(c);
    ScratchDir dir;
    writeFile(dir / "report.html", reportHtml(reportSource(c.kind, laid.texts, laid.filters, laid.tally, laid.made)));
    RunOptions options;
    options.arguments = {"-q", "-e", "--show-warnings", "yes", (dir / "report.html").string()};
    const RunResult tidy = runProgram("/usr/bin/tidy", dir.path(), options);
    EXPECT_EQ(tidy.exitStatus, 0) << tidy.errors;
    EXPECT_EQ(tidy.errors, "");
    // The strict parse of the tables' reader fails on any parse error.
    EXPECT_TRUE(htmlTables(dir / "report.html").is_object());
  }
}

TEST(ReportHtml, ThePageStandsAlone) {
  for (const HandCase& c : handCases()) {
    SCOPED_TRACE(c.what);
    const Laid laid = laidOut(c);
    const std::string page = reportHtml(reportSource(c.kind, laid.texts, laid.filters, laid.tally, laid.made));
    for (const char* reference : {"src=", "href=", "url(", "@import", "<script", "<link", "http:", "https:"}) {
      EXPECT_EQ(page.find(reference), std::string::npos) << reference;
    }
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(page.find("prefers-color-scheme: dark"), std::string::npos);
    EXPECT_NE(page.find("@media print"), std::string::npos);
    EXPECT_NE(page.find("name=\"viewport\""), std::string::npos);
  }
}

TEST(ReportHtml, EachChartHasATitleATextAlternativeAndItsNumbersInATable) {
  const HandCase& c = handCases()[1];
  const Laid laid = laidOut(c);
  const std::string page = reportHtml(reportSource(c.kind, laid.texts, laid.filters, laid.tally, laid.made));
  std::size_t charts = 0;
  for (std::size_t at = page.find("<svg "); at != std::string::npos; at = page.find("<svg ", at + 1)) {
    const std::size_t end = page.find("</svg>", at);
    const std::string svg = page.substr(at, end - at);
    EXPECT_NE(svg.find("role=\"img\" aria-label=\""), std::string::npos);
    EXPECT_NE(svg.find("<title>"), std::string::npos);
    EXPECT_NE(svg.find("<desc>"), std::string::npos);
    EXPECT_NE(svg.find("The numbers are in the table below."), std::string::npos);
    ++charts;
  }
  EXPECT_EQ(charts, 3u);  // links, areas, days
  // The busiest day named, weekends marked.
  EXPECT_NE(page.find("class=\"bar named\""), std::string::npos);
  EXPECT_NE(page.find("class=\"bar marked\""), std::string::npos);
}

TEST(ReportHtml, HeaderFactsAreTheTextReports) {
  const HandCase& c = handCases()[0];
  Laid laid = laidOut(c);
  laid.texts.reportName = "FEB_DUP.059";
  const std::string page = reportHtml(reportSource(c.kind, laid.texts, laid.filters, laid.tally, laid.made));
  for (const char* fact :
       {"<h1>Echomail traffic, summary report</h1>", "<dd class=\"name\">FEB_DUP.059</dd>", "<dd>2:250/1</dd>",
        "<dd>02-01-1995 through 02-28-1995, 28 days</dd>", "<dd>Zones 1 to 2</dd>",
        "<time datetime=\"2026-12-25T09:05:00+00:00\">12-25-2026 09:05</time>", "Made 12-25-2026 09:05 by SUMMARY2 "}) {
    EXPECT_NE(page.find(fact), std::string::npos) << fact;
  }
  // The JSON says the same of a DUPS report.
  const json meta =
      json::parse(reportJson(reportSource(c.kind, laid.texts, laid.filters, laid.tally, laid.made)))["meta"];
  EXPECT_EQ(meta["report"], "FEB_DUP.059");
  EXPECT_EQ(meta["dups"], true);
  EXPECT_EQ(meta["systemLines"], json({"2", "250", "1"}));
  EXPECT_EQ(meta["period"]["firstText"], "02-01-1995");
  const std::string unplaced =
      reportHtml(reportSource(c.kind, laidOut(handCases()[4]).texts, laid.filters, laid.tally, laid.made));
  EXPECT_NE(unplaced.find("<dd>not placed: no log record on or after the start date</dd>"), std::string::npos);
  EXPECT_NE(unplaced.find("not shown, since the period cannot be placed"), std::string::npos);
}

}  // namespace
