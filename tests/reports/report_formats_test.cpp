// The report's JSON and CSV files laid out from tallies built here by
// hand: every number read back by Python's parsers equals the tally's, in
// the text report's order; area names of code page 437 letters and control
// bytes come out as UTF-8. And what all formats share: the time of making
// and the variable that asks for them.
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

// The writer lays the document out itself: it must be, byte for byte,
// what nlohmann's library dumps of the same document, whatever the names
// (quotes, backslashes, code page 437 letters and control bytes) and the
// period (a period that is not placed has null where the others have
// objects, and empty arrays).
TEST(ReportJson, IsTheLibrarysDumpOfTheSameDocument) {
  std::vector<HandCase> cases = handCases();
  cases.push_back({"quotes and backslashes in names, a period not placed",
                   ReportKind::Detail,
                   "02-30-1995",
                   "03-31-1995",
                   {{2, 250, 1, 0}, {2, 250, 2, -1}},
                   {{0, "A\"B\\C", 5, 1}, {1, "A\"B\\C", -3, 0}, {1, kOddArea, 0, 0}}});
  for (const HandCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Laid laid = laidOut(c);
    const std::string text = reportJson(reportSource(c.kind, laid.texts, laid.filters, laid.tally, laid.made));
    EXPECT_EQ(text, nlohmann::ordered_json::parse(text).dump(1, '\t') + "\n");
  }
}

// A figure of tenths as the library writes the double tenths / 10, across
// every small figure, about the places where the digits grow, and where
// the library's own writing takes over.
TEST(ReportJson, WritesTenthsAsTheLibraryWritesTheirDouble) {
  std::vector<std::int64_t> tenths;
  for (std::int64_t t = -300000; t <= 300000; ++t) tenths.push_back(t);
  std::int64_t power = 1;
  for (int digits = 1; digits <= 18; ++digits) {
    power *= 10;
    for (std::int64_t near : {power - 1, power, power + 1, power / 2 * 3}) {
      tenths.push_back(near);
      tenths.push_back(-near);
    }
  }
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 200000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const auto t = static_cast<std::int64_t>(state >> 12) % 20000000000000000;  // within 2 * 10^16
    tenths.push_back(i % 2 == 0 ? t : -t);
  }
  for (const std::int64_t t : tenths) {
    std::string written;
    appendJsonTenths(written, t);
    ASSERT_EQ(written, nlohmann::json(static_cast<double>(t) / 10.0).dump()) << t;
  }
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
