// The trend report's figures against the test's own count of a log built
// for it, the new, quiet and silent areas and links, and the pieces of its
// lines.
#include "trend_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "history_update.h"
#include "log_builder.h"
#include "store_model.h"
#include "store_schema.h"
#include "test_support.h"
#include "trend_data.h"

namespace {

using namespace history_testing;
using testing_support::RecordFields;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace fs = std::filesystem;

// A store made from the log in a scratch directory.
class TrendStore : public ::testing::Test {
 protected:
  Database storeOf(const std::string& log) {
    writeFile(dir_ / "HUBMAIL.DL3", log);
    const fs::path before = fs::current_path();
    fs::current_path(dir_.path());
    updateStoreFile("mtally.db", true, CenturyWindow{});
    fs::current_path(before);
    return openStore((dir_ / "mtally.db").string(), StoreAccess::Read);
  }
  ScratchDir dir_;
};

// Two links of zone 2 and one of zone 3, net 251; some days without
// records, some records without traffic or with duplicates.
std::string mixedLog() {
  std::string log = planLog(
      {.firstDate = "11-20-1995", .days = 420, .areas = {"FIDONEWS", "LINUX", "PASCAL"}, .nodes = {1, 2}, .seed = 11});
  std::vector<RecordFields> other;
  for (std::int32_t day = dayNumberOf("03-01-1996"); day < dayNumberOf("09-01-1996"); day += 3) {
    other.push_back({.date = compactDate(day),
                     .area = "ZONE3_ONLY",
                     .zone = 3,
                     .net = 251,
                     .node = 4,
                     .dup_count = static_cast<std::int16_t>(day % 2),
                     .traffic_count = 7});
  }
  // The zone 3 records are appended out of date order: the store adds them
  // all the same.
  return log + testing_support::logBytes(other);
}

struct FilterCase {
  const char* name;
  TrendFilter filter;
};

TEST_F(TrendStore, MonthsAreasAndLinksEqualTheTestsCount) {
  const std::string log = mixedLog();
  Database store = storeOf(log);
  const LinkDays days = countLog(log).days;
  const std::int32_t today = dayNumberOf("12-14-1996");
  const int shown = 13;
  const FilterCase filterCases[] = {
      {"no filter", {}},
      {"zone 2 only", {.limits = {.maxZone = 2, .minZone = 2, .onlyNet = 0}}},
      {"net 251 only", {.limits = {.maxZone = 999, .minZone = 0, .onlyNet = 251}}},
      {"dups", {.limits = {}, .dupsOnly = true}},
  };
  for (const FilterCase& c : filterCases) {
    SCOPED_TRACE(c.name);
    const TrendData data = readTrendData(store, today, shown, c.filter);
    ASSERT_EQ(data.months.size(), static_cast<std::size_t>(shown + 12));
    // The test's own count, month by month.
    std::map<std::int32_t, TrendMonth> months;
    std::map<std::int32_t, std::set<std::string>> areas;
    std::map<std::int32_t, std::set<Address>> links;
    std::map<std::string, std::set<std::int32_t>> areaDays;
    for (const auto& [key, sums] : days) {
      const auto& [day, area, address] = key;
      if (!passesLimits(c.filter.limits, std::get<0>(address), std::get<1>(address))) continue;
      const std::int64_t traffic = c.filter.dupsOnly ? sums.dupTraffic : sums.traffic;
      if (traffic == 0) continue;
      TrendMonth& month = months[monthOf(day)];
      month.traffic += traffic;
      month.dups += sums.dups;
      areas[monthOf(day)].insert(area);
      links[monthOf(day)].insert(address);
    }
    for (const TrendMonth& month : data.months) {
      SCOPED_TRACE(monthLabel(month.month));
      EXPECT_EQ(month.traffic, months[month.month].traffic);
      EXPECT_EQ(month.dups, months[month.month].dups);
      EXPECT_EQ(month.areas, static_cast<std::int64_t>(areas[month.month].size()));
      EXPECT_EQ(month.links, static_cast<std::int64_t>(links[month.month].size()));
    }
    // Each area's bar months are the months' traffic.
    for (const TrendArea& area : data.areas) {
      SCOPED_TRACE(area.name);
      for (int k = 0; k < shown; ++k) {
        std::int64_t expected = 0;
        for (const auto& [key, sums] : days) {
          const auto& [day, name, address] = key;
          if (name != area.name || monthOf(day) != data.months[static_cast<std::size_t>(12 + k)].month) continue;
          if (!passesLimits(c.filter.limits, std::get<0>(address), std::get<1>(address))) continue;
          expected += c.filter.dupsOnly ? sums.dupTraffic : sums.traffic;
        }
        EXPECT_EQ(area.monthTraffic[static_cast<std::size_t>(k)], expected) << "month " << k;
      }
    }
  }
  // Unfiltered, the areas' days and the links' days are exact.
  const TrendData data = readTrendData(store, today, shown, TrendFilter{});
  std::map<std::string, std::set<std::int32_t>> areaDays;
  std::map<Address, std::set<std::int32_t>> linkDays;
  for (const auto& [key, sums] : days) {
    areaDays[std::get<1>(key)].insert(std::get<0>(key));
    linkDays[std::get<2>(key)].insert(std::get<0>(key));
  }
  ASSERT_EQ(data.areas.size(), areaDays.size());
  for (const TrendArea& area : data.areas) {
    SCOPED_TRACE(area.name);
    EXPECT_EQ(area.firstDay, *areaDays[area.name].begin());
    EXPECT_EQ(area.lastDay, *areaDays[area.name].rbegin());
    EXPECT_EQ(area.days, static_cast<std::int64_t>(areaDays[area.name].size()));
  }
  ASSERT_EQ(data.links.size(), linkDays.size());
  for (const TrendLink& link : data.links) {
    const auto& expected = linkDays[Address{link.zone, link.net, link.node, link.point}];
    EXPECT_EQ(link.firstDay, *expected.begin());
    EXPECT_EQ(link.lastDay, *expected.rbegin());
    EXPECT_EQ(link.days, static_cast<std::int64_t>(expected.size()));
  }
}

TEST_F(TrendStore, TheMonthToDateIsSetAgainstTheSameDays) {
  std::vector<RecordFields> records;
  // Ten a day through November, five a day in December to the 10th.
  for (std::int32_t day = dayNumberOf("11-01-1996"); day <= dayNumberOf("12-10-1996"); ++day) {
    const bool december = day >= dayNumberOf("12-01-1996");
    records.push_back({.date = compactDate(day), .traffic_count = static_cast<std::int16_t>(december ? 5 : 10)});
  }
  Database store = storeOf(testing_support::logBytes(records));
  const std::int32_t today = dayNumberOf("12-10-1996");
  const TrendData data = readTrendData(store, today, 2, TrendFilter{});
  EXPECT_EQ(data.months.back().traffic, 50);
  EXPECT_EQ(data.toDateTraffic[data.months.size() - 2], 100);  // November 1 to 10
  const TrendLines table = trendMonthTable(data, today);
  // November whole: 300; December to date, 50 against 100 of November's
  // first ten days.
  bool seen = false;
  for (const std::string& line : table) {
    if (line.rfind(" Dec 1996*", 0) == 0) {
      seen = true;
      EXPECT_NE(line.find("-50%"), std::string::npos) << line;
    }
    if (line.rfind(" Nov 1996", 0) == 0) {
      EXPECT_NE(line.find("300"), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(seen);
}

TEST_F(TrendStore, NewQuietAndSilent) {
  const std::int32_t today = dayNumberOf("06-30-1997");
  std::vector<RecordFields> records;
  for (std::int32_t day = today - 400; day <= today; ++day) {
    const std::string date = compactDate(day);
    records.push_back({.date = date, .area = "STEADY", .node = 1});
    // Gone quiet 120 days ago.
    if (day <= today - 120) records.push_back({.date = date, .area = "FADED", .node = 1});
    // New 12 days ago.
    if (day >= today - 12) records.push_back({.date = date, .area = "FRESH", .node = 1});
    // A link silent for the last 95 days, and one quiet only 60 days.
    if (day <= today - 95) records.push_back({.date = date, .area = "STEADY", .node = 2});
    if (day <= today - 60) records.push_back({.date = date, .area = "STEADY", .node = 3});
  }
  Database store = storeOf(testing_support::logBytes(records));
  const TrendData data = readTrendData(store, today, 13, TrendFilter{});
  const TrendLines lines = trendChangesTable(data, today, 90, false);
  const auto has = [&](const std::string& text) {
    for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(" New areas, first seen in the last 30 days: 1"));
  EXPECT_TRUE(has("FRESH") && has("first seen " + dateFromDayNumber(today - 12)));
  EXPECT_TRUE(has(" Areas gone quiet, no traffic in the last 90 days: 1"));
  EXPECT_TRUE(has("last seen " + dateFromDayNumber(today - 120)));
  EXPECT_TRUE(has(" Links gone silent, no traffic in the last 90 days: 1"));
  EXPECT_TRUE(has("1:100/2") && has("last seen " + dateFromDayNumber(today - 95)));
  EXPECT_FALSE(has("1:100/3"));
  // With 50 days, the third link is silent too.
  const TrendLines shorter = trendChangesTable(data, today, 50, false);
  bool third = false;
  for (const std::string& line : shorter) third = third || line.find("1:100/3") != std::string::npos;
  EXPECT_TRUE(third);
  TrendTexts texts;
  texts.reportName = "TRENDS.181";
  for (const std::string& line : trendReportLines(data, texts, today, 90, false)) {
    EXPECT_LE(line.size(), 79u) << line;
    EXPECT_TRUE(line.empty() || line.back() != ' ') << line;
  }
}

TEST(TrendPieces, ChangeTexts) {
  struct Case {
    std::int64_t earlier, later;
    const char* text;
  };
  const Case cases[] = {{0, 0, "-"},       {0, 5, "new"},  {10, 0, "-100%"}, {10, 10, "0%"}, {200, 201, "+1%"},
                        {200, 199, "-1%"}, {3, 4, "+33%"}, {8, 9, "+13%"},   {8, 7, "-13%"}, {1, 1000, "+99900%"}};
  for (const Case& c : cases) EXPECT_EQ(changeText(c.earlier, c.later), c.text) << c.earlier << " " << c.later;
}

TEST(TrendPieces, MonthLabelsAndTheReportName) {
  EXPECT_EQ(monthLabel(1995 * 12), "Jan 1995");
  EXPECT_EQ(monthLabel(2026 * 12 + 11), "Dec 2026");
  EXPECT_EQ(trendReportName(dayNumberOf("12-25-2026")), "TRENDS.359");
  EXPECT_EQ(trendReportName(dayNumberOf("01-05-1997")), "TRENDS.005");
}

}  // namespace

namespace {

TEST(TrendPieces, TheTrendSetsWholeMonthsAgainstWholeMonths) {
  TrendData data;
  data.shownMonths = 5;
  for (int k = 0; k < 17; ++k) data.months.push_back({.month = 1996 * 12 + k});
  data.toDateTraffic.assign(17, 0);
  data.toDateDups.assign(17, 0);
  // Four whole months 10, 10, 30, 30 and a month to date of 1: +200%, the
  // month to date left out.
  data.areas.push_back(
      {.name = "RISING", .firstDay = 1, .lastDay = 2, .days = 2, .monthTraffic = {10, 10, 30, 30, 1}, .traffic = 81});
  data.areas.push_back(
      {.name = "GONE", .firstDay = 1, .lastDay = 2, .days = 2, .monthTraffic = {10, 10, 0, 0, 0}, .traffic = 20});
  const TrendLines lines = trendAreaTable(data, false);
  const auto lineOf = [&](const std::string& name) {
    for (const std::string& line : lines) {
      if (line.rfind(" " + name, 0) == 0) return line;
    }
    return std::string();
  };
  EXPECT_EQ(lineOf("RISING").substr(lineOf("RISING").size() - 5), "+200%");
  EXPECT_EQ(lineOf("GONE").substr(lineOf("GONE").size() - 4), "gone");
}

}  // namespace
