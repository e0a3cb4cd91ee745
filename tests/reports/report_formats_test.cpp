// The report's page (HTML), JSON and CSV files laid out from tallies built
// here by hand: every number read back by Python's parsers equals the
// tally's, in the text report's order; the page passes the validators
// Debian packages; area names of code page 437 letters and control bytes
// come out as UTF-8 in all three.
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

struct HandAddress {
  std::int16_t zone, net, node, point;
};

struct HandLink {
  std::size_t address;
  std::string area;  // code page 437 bytes
  std::int64_t traffic, dups;
};

struct HandCase {
  const char* what;
  ReportKind kind;
  const char* first;
  const char* last;
  std::vector<HandAddress> addresses;
  std::vector<HandLink> links;  // in the extract's order: by address, then area
  std::int64_t unplacedTraffic = 0;
};

AreaName areaName(const std::string& bytes) {
  AreaName name{};
  std::memcpy(name.data(), bytes.data(), std::min(bytes.size(), name.size()));
  return name;
}

// The tally the modules would make of the case: totals summed here, each
// link's traffic spread over the days of the period (the first day takes
// what does not divide), the unplaced traffic on no day.
ReportTally handTally(const HandCase& c) {
  ReportTally t;
  for (const HandAddress& a : c.addresses) t.addresses.push_back({a.zone, a.net, a.node, a.point, 0, 0, 0});
  std::map<std::string, std::uint32_t> areaIndex;
  for (const HandLink& l : c.links) {
    auto [it, added] = areaIndex.try_emplace(l.area, static_cast<std::uint32_t>(t.areas.size()));
    if (added) t.areas.push_back({areaName(l.area), 0, 0, 0});
    AreaTotals& area = t.areas[it->second];
    area.links += 1;
    area.traffic += l.traffic;
    area.dups += l.dups;
    AddressTotals& address = t.addresses[l.address];
    address.areas += 1;
    address.traffic += l.traffic;
    address.dups += l.dups;
    t.links.push_back({static_cast<std::uint32_t>(l.address), it->second, l.traffic, l.dups});
    t.traffic += l.traffic;
    t.dups += l.dups;
    t.records += 2;
  }
  const PeriodFrame period = periodFrame(c.first, c.last);
  if (period.problem == PeriodProblem::None) {
    const auto days = static_cast<std::size_t>(period.days());
    t.dayTraffic.assign(days, 0);
    t.dayDups.assign(days, 0);
    const std::int64_t placed = t.traffic - c.unplacedTraffic;
    for (std::size_t d = 0; d < days; ++d)
      t.dayTraffic[d] = placed / static_cast<std::int64_t>(days) * static_cast<std::int64_t>((d * 7) % 3);
    std::int64_t spread = std::accumulate(t.dayTraffic.begin(), t.dayTraffic.end(), std::int64_t{0});
    t.dayTraffic[0] += placed - spread;
    t.dayDups[days / 2] = t.dups;
    t.unplacedTraffic = c.unplacedTraffic;
    t.unplacedRecords = c.unplacedTraffic != 0 ? 1 : 0;
  }
  return t;
}

const std::vector<HandAddress> kHub = {{1, 100, 3, 0}, {2, 250, 1, 0}, {2, 250, 1, 5}, {2, 2480, 12, 230}};

// An area name with code page 437 letters, markup and CSV specials, and
// control bytes (a line feed and a carriage return among them).
const std::string kOddArea = std::string("\x82t\x84 <&>\",\x01\x0A\x0D\x1B\x7F\xE1", 15);
const std::string kOddAreaUtf8 =
    "\xC3\xA9t\xC3\xA4 <&>\",\xE2\x98\xBA\xE2\x97\x99\xE2\x99\xAA\xE2\x86\x90\xE2\x8C\x82\xC3\x9F";

const std::vector<HandCase>& handCases() {
  static const std::vector<HandCase> cases = {
      {"a summary month",
       ReportKind::Summary,
       "02-01-1995",
       "02-28-1995",
       kHub,
       {{0, "FIDONEWS", 120, 3},
        {0, "UNIX", 40, 0},
        {1, "AB", 7, 1},
        {1, "FIDONEWS", 300, 12},
        {1, "UNIX", 40, 2},
        {2, "N250_SYSOP", 999, 0},
        {3, "AB", 0, 5},
        {3, "FIDONEWS", 1, 0}},
       12},
      {"a detailed month",
       ReportKind::Detail,
       "06-01-1995",
       "06-30-1995",
       kHub,
       {{0, "FIDONEWS", 120, 3},
        {0, "UNIX", 40, 0},
        {1, "AB", 7, 1},
        {1, "FIDONEWS", 300, 12},
        {1, "UNIX", 40, 2},
        {2, "N250_SYSOP", 999, 0},
        {3, "AB", 0, 5},
        {3, "FIDONEWS", 1, 0}}},
      {"weeks of a quarter, ties in traffic",
       ReportKind::Summary,
       "01-01-1995",
       "03-31-1995",
       {{2, 250, 1, 0}, {2, 250, 17, 0}},
       {{0, "B", 50, 0}, {0, "A", 50, 0}, {1, "C", 50, 1}}},
      {"months of a year, a damaged log's negative counts",
       ReportKind::Detail,
       "01-01-1995",
       "12-31-1995",
       {{-32768, -1, 32767, -32768}, {2, 250, 1, 0}},
       {{0, "NEG", -40, -2}, {1, "NEG", 100, 0}, {1, "POS", 7, 0}}},
      {"a period that cannot be placed",
       ReportKind::Summary,
       "  -  -19  ",
       "01-31-1991",
       kHub,
       {{1, "FIDONEWS", 5, 0}}},
      {"code page 437 and control bytes in a name",
       ReportKind::Detail,
       "02-01-1995",
       "02-07-1995",
       kHub,
       {{0, kOddArea, 5, 1}, {1, "", 3, 0}, {1, kOddArea, 8, 0}}},
      {"no traffic", ReportKind::Summary, "02-01-1995", "02-28-1995", {}, {}},
  };
  return cases;
}

struct Laid {
  ReportTexts texts;
  std::string filters;
  ReportTally tally;
  ReportMade made{"12-25-2026 09:05", "2026-12-25T09:05:00+00:00"};
};

Laid laidOut(const HandCase& c) {
  return Laid{{c.first, c.last, "2", "250", "1", c.kind == ReportKind::Detail ? "FEB_DET.059" : "FEB_SUM.059"},
              "Zones 1 to 2",
              handTally(c)};
}

// ---- what the tally says, worked out here ----

std::string addressName(const HandAddress& a) {
  return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node) +
         (a.point != 0 ? "." + std::to_string(a.point) : "");
}

std::string utf8Name(const std::string& area) {
  if (area.empty()) return "(no name)";
  return area == kOddArea ? kOddAreaUtf8 : area;
}

struct AreaExpected {
  std::string name;
  std::int64_t links = 0, traffic = 0, dups = 0;
  std::vector<std::pair<std::string, std::int64_t>> linkTraffic;  // ranked
};

// The areas ranked by traffic, ties by the name's bytes, each with its
// links ranked by traffic (ties in address order).
std::vector<AreaExpected> rankedAreas(const HandCase& c) {
  std::map<std::string, AreaExpected> byName;
  std::map<std::string, std::vector<std::pair<std::int64_t, std::size_t>>> linkOrder;
  for (const HandLink& l : c.links) {
    AreaExpected& a = byName[l.area];
    a.name = l.area;
    a.links += 1;
    a.traffic += l.traffic;
    a.dups += l.dups;
    linkOrder[l.area].push_back({l.traffic, l.address});
  }
  std::vector<AreaExpected> ranked;
  for (auto& [name, a] : byName) {
    std::stable_sort(linkOrder[name].begin(), linkOrder[name].end(),
                     [](const auto& x, const auto& y) { return x.first > y.first; });
    for (const auto& [traffic, address] : linkOrder[name])
      a.linkTraffic.push_back({addressName(c.addresses[address]), traffic});
    ranked.push_back(a);
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const AreaExpected& x, const AreaExpected& y) { return x.traffic > y.traffic; });
  return ranked;
}

std::int64_t asNumber(const json& cell) { return std::stoll(cell.get<std::string>()); }

// ---- JSON ----

TEST(ReportJson, TheNumbersAreTheTallysInTheTextReportsOrder) {
  for (const HandCase& c : handCases()) {
    SCOPED_TRACE(c.what);
    const Laid laid = laidOut(c);
    const ReportSource source = reportSource(c.kind, laid.texts, laid.filters, laid.tally, laid.made);
    ScratchDir dir;
    writeFile(dir / "report.json", reportJson(source));
    const json report = jsonRead(dir / "report.json");
    ASSERT_TRUE(report.is_object());
    // The same value as nlohmann's own reading of the file.
    EXPECT_EQ(report, json::parse(readFile(dir / "report.json")));

    const json& meta = report["meta"];
    EXPECT_EQ(meta["kind"], c.kind == ReportKind::Detail ? "detail" : "summary");
    EXPECT_EQ(meta["system"], "2:250/1");
    EXPECT_EQ(meta["generated"], "2026-12-25T09:05:00+00:00");
    EXPECT_EQ(meta["filters"], "Zones 1 to 2");
    EXPECT_EQ(meta["dups"], false);
    const PeriodFrame period = periodFrame(c.first, c.last);
    if (period.problem == PeriodProblem::None) {
      const std::string first = c.first;
      EXPECT_EQ(meta["period"]["first"], first.substr(6, 4) + "-" + first.substr(0, 2) + "-" + first.substr(3, 2));
      EXPECT_EQ(meta["period"]["days"], period.days());
    } else {
      EXPECT_TRUE(meta["period"]["first"].is_null());
      EXPECT_TRUE(report["timeline"].is_null());
      EXPECT_TRUE(report["days"].empty());
    }

    const json& totals = report["totals"];
    EXPECT_EQ(totals["traffic"], laid.tally.traffic);
    EXPECT_EQ(totals["dups"], laid.tally.dups);
    EXPECT_EQ(totals["records"], laid.tally.records);
    EXPECT_EQ(totals["addresses"], c.addresses.size());
    EXPECT_EQ(totals["unplacedTraffic"], laid.tally.unplacedTraffic);

    ASSERT_EQ(report["addresses"].size(), c.addresses.size());
    for (std::size_t i = 0; i < c.addresses.size(); ++i) {
      const json& a = report["addresses"][i];
      std::int64_t traffic = 0, dups = 0, areas = 0;
      json areaList = json::array();
      for (const HandLink& l : c.links) {
        if (l.address != i) continue;
        traffic += l.traffic;
        dups += l.dups;
        areas += 1;
        areaList.push_back({{"area", utf8Name(l.area)}, {"traffic", l.traffic}, {"dups", l.dups}});
      }
      EXPECT_EQ(a["address"], addressName(c.addresses[i]));
      EXPECT_EQ(a["zone"], c.addresses[i].zone);
      EXPECT_EQ(a["point"], c.addresses[i].point);
      EXPECT_EQ(a["traffic"], traffic);
      EXPECT_EQ(a["dups"], dups);
      EXPECT_EQ(a["areaCount"], areas);
      if (c.kind == ReportKind::Detail) {
        EXPECT_EQ(a["areas"], areaList);
      } else {
        EXPECT_FALSE(a.contains("areas"));
      }
      // A share is the text report's, as a number.
      const std::string share = shareText(traffic, laid.tally.traffic);
      if (share == "-") {
        EXPECT_TRUE(a["share"].is_null());
      } else {
        EXPECT_DOUBLE_EQ(a["share"].get<double>(), std::stod(share.substr(0, share.size() - 1)));
      }
    }

    const std::vector<AreaExpected> ranked = rankedAreas(c);
    ASSERT_EQ(report["areas"].size(), ranked.size());
    for (std::size_t r = 0; r < ranked.size(); ++r) {
      const json& a = report["areas"][r];
      EXPECT_EQ(a["rank"], r + 1);
      EXPECT_EQ(a["area"], utf8Name(ranked[r].name));
      EXPECT_EQ(a["traffic"], ranked[r].traffic);
      EXPECT_EQ(a["dups"], ranked[r].dups);
      EXPECT_EQ(a["linkCount"], ranked[r].links);
      ASSERT_EQ(a["links"].size(), ranked[r].linkTraffic.size());
      for (std::size_t k = 0; k < ranked[r].linkTraffic.size(); ++k) {
        EXPECT_EQ(a["links"][k]["address"], ranked[r].linkTraffic[k].first);
        EXPECT_EQ(a["links"][k]["traffic"], ranked[r].linkTraffic[k].second);
      }
    }

    if (period.problem == PeriodProblem::None) {
      ASSERT_EQ(report["days"].size(), laid.tally.dayTraffic.size());
      std::int64_t dayTraffic = 0;
      for (std::size_t d = 0; d < laid.tally.dayTraffic.size(); ++d) {
        EXPECT_EQ(report["days"][d]["traffic"], laid.tally.dayTraffic[d]);
        EXPECT_EQ(report["days"][d]["dups"], laid.tally.dayDups[d]);
        dayTraffic += laid.tally.dayTraffic[d];
      }
      EXPECT_EQ(report["days"][0]["date"], std::string(c.first).substr(6, 4) + "-" + std::string(c.first).substr(0, 2) +
                                               "-" + std::string(c.first).substr(3, 2));
      // The spans of the timeline cover the period and sum to its days.
      std::int64_t spanTraffic = 0, spanDays = 0;
      for (const json& span : report["timeline"]["spans"]) {
        spanTraffic += span["traffic"].get<std::int64_t>();
        spanDays += span["days"].get<std::int64_t>();
      }
      EXPECT_EQ(spanTraffic, dayTraffic);
      EXPECT_EQ(spanDays, period.days());
      EXPECT_EQ(report["timeline"]["unit"], period.days() <= 62 ? "day" : period.days() <= 190 ? "week" : "month");
    }
  }
}

TEST(ReportJson, GivesARateWithTheTextReportsDecimalAndNullForADash) {
  struct Case {
    const char* figure;
    std::optional<std::int64_t> tenths;
  };
  const Case cases[] = {{"12.3%", 123},
                        {"100.0%", 1000},
                        {"0.0%", 0},
                        {"-0.5%", -5},
                        {"1.6", 16},
                        {"-", std::nullopt},
                        {">999%", std::nullopt},
                        {"<-99%", std::nullopt},
                        {"12", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(tenthsOf(c.figure), c.tenths) << c.figure;
}

// ---- CSV ----

TEST(ReportCsv, EveryTableReadsBackAsTheTallysNumbers) {
  for (const HandCase& c : handCases()) {
    SCOPED_TRACE(c.what);
    const Laid laid = laidOut(c);
    const ReportSource source = reportSource(c.kind, laid.texts, laid.filters, laid.tally, laid.made);
    ScratchDir dir;
    std::map<std::string, json> tables;
    std::vector<std::string> names;
    for (const auto& [name, bytes] : reportCsvTables(source)) {
      writeFile(dir / (name + ".csv"), bytes);
      // RFC 4180: every line ends in CR LF.
      for (std::size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1)) {
        ASSERT_TRUE(at > 0 && bytes[at - 1] == '\r') << name;
      }
      tables[name] = csvRows(dir / (name + ".csv"));
      names.push_back(name);
    }
    std::vector<std::string> expectedNames = {"addresses", "areas", "days"};
    if (c.kind == ReportKind::Detail) expectedNames.push_back("links");
    EXPECT_EQ(names, expectedNames);

    const json& addresses = tables["addresses"];
    ASSERT_EQ(addresses.size(), c.addresses.size() + 1);
    EXPECT_EQ(addresses[0], json({"address", "zone", "net", "node", "point", "areas", "traffic", "dups", "dups_rate",
                                  "per_day", "share"}));
    for (std::size_t i = 0; i < c.addresses.size(); ++i) {
      std::int64_t traffic = 0, dups = 0, areas = 0;
      for (const HandLink& l : c.links) {
        if (l.address != i) continue;
        traffic += l.traffic;
        dups += l.dups;
        areas += 1;
      }
      const json& row = addresses[i + 1];
      EXPECT_EQ(row[0], addressName(c.addresses[i]));
      EXPECT_EQ(asNumber(row[4]), c.addresses[i].point);
      EXPECT_EQ(asNumber(row[5]), areas);
      EXPECT_EQ(asNumber(row[6]), traffic);
      EXPECT_EQ(asNumber(row[7]), dups);
      const std::string share = shareText(traffic, laid.tally.traffic);
      EXPECT_EQ(row[10], share == "-" ? "" : share.substr(0, share.size() - 1));
    }

    const std::vector<AreaExpected> ranked = rankedAreas(c);
    const json& areas = tables["areas"];
    ASSERT_EQ(areas.size(), ranked.size() + 1);
    for (std::size_t r = 0; r < ranked.size(); ++r) {
      const json& row = areas[r + 1];
      EXPECT_EQ(asNumber(row[0]), static_cast<std::int64_t>(r + 1));
      EXPECT_EQ(row[1], utf8Name(ranked[r].name));
      EXPECT_EQ(asNumber(row[2]), ranked[r].links);
      EXPECT_EQ(asNumber(row[3]), ranked[r].traffic);
      EXPECT_EQ(asNumber(row[4]), ranked[r].dups);
    }

    const json& days = tables["days"];
    ASSERT_EQ(days.size(), laid.tally.dayTraffic.size() + 1);
    for (std::size_t d = 0; d < laid.tally.dayTraffic.size(); ++d) {
      EXPECT_EQ(asNumber(days[d + 1][2]), laid.tally.dayTraffic[d]);
      EXPECT_EQ(asNumber(days[d + 1][3]), laid.tally.dayDups[d]);
    }

    if (c.kind == ReportKind::Detail) {
      const json& links = tables["links"];
      ASSERT_EQ(links.size(), c.links.size() + 1);
      for (std::size_t k = 0; k < c.links.size(); ++k) {
        EXPECT_EQ(links[k + 1][0], addressName(c.addresses[c.links[k].address]));
        EXPECT_EQ(links[k + 1][1], utf8Name(c.links[k].area));
        EXPECT_EQ(asNumber(links[k + 1][2]), c.links[k].traffic);
        EXPECT_EQ(asNumber(links[k + 1][3]), c.links[k].dups);
      }
    }
  }
}

TEST(ReportCsv, QuotesAFieldOnlyWhenItMust) {
  struct Case {
    const char* field;
    const char* written;
  };
  const Case cases[] = {{"FIDONEWS", "FIDONEWS"},
                        {"", ""},
                        {"a,b", "\"a,b\""},
                        {"say \"hi\"", "\"say \"\"hi\"\"\""},
                        {"a\nb", "\"a\nb\""},
                        {"a\rb", "\"a\rb\""},
                        {"x y", "x y"}};
  for (const Case& c : cases) {
    std::string row;
    appendCsvField(row, c.field);
    EXPECT_EQ(row, c.written) << c.field;
  }
}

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

TEST(ReportFormats, TheTimeOfMakingInTheReportsFormAndInIso) {
  struct Case {
    const char* zone;
    std::int64_t now;
    const char* text;
    const char* iso;
  };
  const Case cases[] = {
      {"UTC", 1766653505, "12-25-2025 09:05", "2025-12-25T09:05:05+00:00"},
      {"EST5", 1766653505, "12-25-2025 04:05", "2025-12-25T04:05:05-05:00"},
      {"IST-5:30", 1766653505, "12-25-2025 14:35", "2025-12-25T14:35:05+05:30"},
      {"UTC", 0, "01-01-1970 00:00", "1970-01-01T00:00:00+00:00"},
  };
  const char* saved = std::getenv("TZ");
  const std::string savedZone = saved != nullptr ? saved : "";
  for (const Case& c : cases) {
    ::setenv("TZ", c.zone, 1);
    ::tzset();
    const ReportMade made = reportMadeAt(c.now);
    EXPECT_EQ(made.text, c.text) << c.zone;
    EXPECT_EQ(made.iso, c.iso) << c.zone;
  }
  if (saved != nullptr) {
    ::setenv("TZ", savedZone.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(ReportFormats, TheVariableTakesACommaListOfThreeWords) {
  struct Case {
    const char* value;
    bool html, json, csv;
  };
  const Case good[] = {{"", false, false, false},       {"html", true, false, false},
                       {"json,csv", false, true, true}, {"HTML, Json ,csv", true, true, true},
                       {"csv,csv", false, false, true}, {"  ", false, false, false}};
  for (const Case& c : good) {
    const ReportFormats formats = parseReportFormats(c.value);
    EXPECT_EQ(formats.html, c.html) << c.value;
    EXPECT_EQ(formats.json, c.json) << c.value;
    EXPECT_EQ(formats.csv, c.csv) << c.value;
  }
  for (const char* bad : {"xml", "html,", ",json", "html;json", "html json", "txt", "htm", "\x01"}) {
    try {
      (void)parseReportFormats(bad);
      ADD_FAILURE() << bad << " taken";
    } catch (const ReportFormatsRefusal& refusal) {
      EXPECT_NE(refusal.message.find("REPORTFORMATS"), std::string::npos) << refusal.message;
      EXPECT_NE(refusal.message.find("html, json and csv"), std::string::npos) << refusal.message;
    }
  }
}

}  // namespace
