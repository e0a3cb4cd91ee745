// DETAIL2 and SUMMARY2 run on DL3.TST fixtures written here from dated
// records: every table of both reports is read back and checked against
// totals, rankings, days and weekdays this test works out itself from the
// same records (weekdays through <chrono>, not the system's calendar).
#include "report_tables_support.h"

namespace {

using namespace report_tables;

TEST_F(ReportTables, SummaryAreaTableRanksEveryAreaByTrafficTiesByName) {
  const std::vector<Rec> fixture = februaryFixture();
  writeFile(dir_ / "DL3.TST", sortedExtract(fixture));
  const RunResult result = runFebruary("SUMMARY2", "FEB_SUM.069");
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(readFile(dir_ / "FEB_SUM.069"), result.output);
  expectPlainLines(result.output);

  const std::vector<AreaExpect> ranked = rankedAreas(fixture);
  std::int64_t total = 0, totalDups = 0;
  for (const AreaExpect& e : ranked) {
    total += e.traffic;
    totalDups += e.dups;
  }
  // The fixture holds a tie, decided by the name.
  const auto zebra = std::find_if(ranked.begin(), ranked.end(), [](const AreaExpect& e) { return e.name == "ZEBRA"; });
  const auto alpha = std::find_if(ranked.begin(), ranked.end(), [](const AreaExpect& e) { return e.name == "ALPHA"; });
  ASSERT_EQ(zebra->traffic, alpha->traffic);
  ASSERT_LT(alpha, zebra);

  const std::vector<std::string> report = splitLines(result.output);
  const std::vector<std::string> rows = tableRows(report, " Areas across all links, ranked by traffic");
  ASSERT_EQ(rows.size(), ranked.size()) << result.output;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::vector<std::string> w = splitWords(rows[i]);
    const AreaExpect& e = ranked[i];
    ASSERT_EQ(w.size(), 8u) << rows[i];
    EXPECT_EQ(w[0], std::to_string(i + 1)) << rows[i];
    EXPECT_EQ(w[1], e.name) << rows[i];
    EXPECT_EQ(w[2], std::to_string(e.links.size())) << rows[i];
    EXPECT_EQ(w[3], std::to_string(e.traffic)) << rows[i];
    EXPECT_EQ(w[4], std::to_string(e.dups)) << rows[i];
    EXPECT_EQ(w[5], percent(e.dups, e.traffic + e.dups)) << rows[i];
    EXPECT_EQ(w[6], percent(e.traffic, total)) << rows[i];
    EXPECT_EQ(w[7], std::string(barLength(e.traffic, ranked[0].traffic, 17), '#')) << rows[i];
  }
  const std::vector<std::string> totalLine = splitWords(lineStarting(report, " Total, "));
  ASSERT_EQ(totalLine.size(), 7u);
  EXPECT_EQ(totalLine[1] + " " + totalLine[2], std::to_string(ranked.size()) + " areas");
  EXPECT_EQ(totalLine[3], std::to_string(total));
  EXPECT_EQ(totalLine[4], std::to_string(totalDups));
  EXPECT_EQ(totalLine[5], percent(totalDups, total + totalDups));
  EXPECT_EQ(totalLine[6], "100.0%");
}

TEST_F(ReportTables, SummaryTrafficByDayShowsEveryDayWithItsWeekday) {
  const std::vector<Rec> fixture = februaryFixture();
  writeFile(dir_ / "DL3.TST", sortedExtract(fixture));
  std::map<int, std::pair<std::int64_t, std::int64_t>> perDay;
  for (const Rec& r : fixture) {
    const int day = std::stoi(r.date.substr(4, 2));
    perDay[day].first += r.traffic;
    perDay[day].second += r.dups;
  }
  const RunResult result = runFebruary("SUMMARY2", "FEB_SUM.069");
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  const std::vector<std::string> report = splitLines(result.output);
  const std::vector<std::string> rows = tableRows(report, " Traffic by day");
  ASSERT_EQ(rows.size(), 28u) << result.output;
  std::int64_t busiest = 0;
  for (const auto& [day, counts] : perDay) busiest = std::max(busiest, counts.first);
  int busiestDay = 0, quietestDay = 0;
  for (int day = 1; day <= 28; ++day) {
    const std::int64_t traffic = perDay.count(day) ? perDay[day].first : 0;
    const std::int64_t dups = perDay.count(day) ? perDay[day].second : 0;
    if (busiestDay == 0 || traffic > (perDay.count(busiestDay) ? perDay[busiestDay].first : 0)) busiestDay = day;
    if (quietestDay == 0 || traffic < (perDay.count(quietestDay) ? perDay[quietestDay].first : 0)) quietestDay = day;
    const std::vector<std::string> w = splitWords(rows[static_cast<std::size_t>(day - 1)]);
    ASSERT_GE(w.size(), 4u) << rows[static_cast<std::size_t>(day - 1)];
    EXPECT_EQ(w[0], "02-" + twoDigits(day) + "-1995");
    EXPECT_EQ(w[1], kWeekdays[weekdayOf(1995, 2, day)]) << w[0];
    EXPECT_EQ(w[2], std::to_string(traffic)) << w[0];
    EXPECT_EQ(w[3], std::to_string(dups)) << w[0];
    EXPECT_EQ(w.size() == 5 ? w[4] : "", std::string(barLength(traffic, busiest, 44), '#')) << w[0];
  }
  EXPECT_EQ(quietestDay, 5);  // a day with no record at all
  EXPECT_EQ(lineStarting(report, " Busiest day:"), " Busiest day:   02-" + twoDigits(busiestDay) + "-1995 " +
                                                       kWeekdays[weekdayOf(1995, 2, busiestDay)] + ", traffic " +
                                                       std::to_string(perDay[busiestDay].first) + ", dups " +
                                                       std::to_string(perDay[busiestDay].second));
  EXPECT_EQ(lineStarting(report, " Quietest day:"), " Quietest day:  02-05-1995 Sun, traffic 0, dups 0");
  EXPECT_EQ(result.output.find("on no day of the period"), std::string::npos);
  EXPECT_EQ(report.back(), std::string(" Made 03-10-1995 12:00 by SUMMARY2 ") + kSystemVersion);
}

TEST_F(ReportTables, SummaryAddressTableHasTheDuplicatesRate) {
  const std::vector<Rec> fixture = februaryFixture();
  writeFile(dir_ / "DL3.TST", sortedExtract(fixture));
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> perAddress;
  for (const Rec& r : fixture) {
    perAddress[addressName(r.address)].first += r.traffic;
    perAddress[addressName(r.address)].second += r.dups;
  }
  const RunResult result = runFebruary("SUMMARY2", "FEB_SUM.069");
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  const std::vector<std::string> rows = tableRows(splitLines(result.output), " Address");
  ASSERT_EQ(rows.size(), perAddress.size());
  for (const std::string& row : rows) {
    const std::vector<std::string> w = splitWords(row);
    ASSERT_TRUE(perAddress.count(w[0])) << row;
    EXPECT_EQ(w[4], percent(perAddress[w[0]].second, perAddress[w[0]].first + perAddress[w[0]].second)) << row;
  }
}

TEST_F(ReportTables, DetailAreaTableListsEachAreasLinksRanked) {
  const std::vector<Rec> fixture = februaryFixture();
  writeFile(dir_ / "DL3.TST", sortedExtract(fixture));
  const RunResult result = runFebruary("DETAIL2", "FEB_DET.069");
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(readFile(dir_ / "FEB_DET.069"), result.output);
  expectPlainLines(result.output);
  const std::vector<std::string> rows =
      tableRows(splitLines(result.output), " Areas across all links, ranked by traffic, each with its links");
  const std::vector<AreaExpect> ranked = rankedAreas(fixture);
  std::size_t at = 0;
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    const AreaExpect& e = ranked[i];
    ASSERT_LT(at, rows.size());
    const std::vector<std::string> w = splitWords(rows[at++]);
    ASSERT_GE(w.size(), 7u);
    EXPECT_EQ(w[0], std::to_string(i + 1));
    EXPECT_EQ(w[1], e.name);
    EXPECT_EQ(w[3], std::to_string(e.traffic));
    // Its links: by traffic, ties in address order.
    std::vector<std::pair<Address, std::pair<std::int64_t, std::int64_t>>> links(e.perLink.begin(), e.perLink.end());
    std::stable_sort(links.begin(), links.end(),
                     [](const auto& a, const auto& b) { return a.second.first > b.second.first; });
    for (const auto& [address, counts] : links) {
      ASSERT_LT(at, rows.size());
      const std::vector<std::string> l = splitWords(rows[at++]);
      ASSERT_EQ(l.size(), 5u) << rows[at - 1];
      EXPECT_EQ(l[0], addressName(address)) << e.name;
      EXPECT_EQ(l[1], std::to_string(counts.first)) << e.name;
      EXPECT_EQ(l[2], std::to_string(counts.second)) << e.name;
      EXPECT_EQ(l[3], percent(counts.second, counts.first + counts.second)) << e.name;
      EXPECT_EQ(l[4], percent(counts.first, e.traffic)) << e.name;
    }
  }
  EXPECT_EQ(at, rows.size());
  // The fixture holds a tie of links, which the address order decides.
  const auto netDev =
      std::find_if(ranked.begin(), ranked.end(), [](const AreaExpect& e) { return e.name == "NET_DEV"; });
  EXPECT_EQ(netDev->perLink.at({1, 100, 3, 0}).first, netDev->perLink.at({2, 250, 1, 0}).first);
}

// A period of 120 days: one line per week, Monday to Sunday, the first and
// last cut to the period; of a year: one line per month.
TEST_F(ReportTables, LongPeriodsGoByWeekOrByMonth) {
  std::vector<Rec> fixture;
  int n = 0;
  for (int month = 1; month <= 12; ++month) {
    for (int day = 1; day <= 28; day += 3) {
      ++n;
      fixture.push_back({{2, 250, static_cast<std::int16_t>(1 + n % 3), 0},
                         n % 2 ? "UNIX" : "FIDONEWS",
                         compact(1995, month, day),
                         static_cast<std::int16_t>(n % 17 + 1),
                         static_cast<std::int16_t>(n % 2)});
    }
  }
  writeFile(dir_ / "DL3.TST", sortedExtract(fixture));

  // Weeks of 01-01-1995 (a Sunday) to 04-30-1995.
  RunResult result = run("SUMMARY2", {"01-01-1995", "04-30-1995", "2", "250", "1", "USER_SUM.069"});
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  std::vector<std::string> report = splitLines(result.output);
  EXPECT_EQ(lineStarting(report, " Traffic by"), " Traffic by week (Monday to Sunday), as the period has 120 days");
  using namespace std::chrono;
  const sys_days first = sys_days{1995y / January / 1};
  const sys_days last = sys_days{1995y / April / 30};
  std::vector<std::string> rows = tableRows(report, " Traffic by week");
  std::int64_t inPeriod = 0, outside = 0;
  std::size_t row = 0;
  for (sys_days start = first; start <= last; ++row) {
    sys_days end = start;
    while (end < last && weekday{end}.c_encoding() != 0) end += days{1};
    std::int64_t traffic = 0;
    for (const Rec& r : fixture) {
      const sys_days d{year_month_day{year{1900 + std::stoi(r.date.substr(0, 2))},
                                      month{static_cast<unsigned>(std::stoi(r.date.substr(2, 2)))},
                                      day{static_cast<unsigned>(std::stoi(r.date.substr(4, 2)))}}};
      if (d >= start && d <= end) traffic += r.traffic;
    }
    inPeriod += traffic;
    ASSERT_LT(row, rows.size());
    const std::vector<std::string> w = splitWords(rows[row]);
    const auto text = [](sys_days d) {
      const year_month_day ymd{d};
      return twoDigits(static_cast<int>(static_cast<unsigned>(ymd.month()))) + "-" +
             twoDigits(static_cast<int>(static_cast<unsigned>(ymd.day()))) + "-" +
             std::to_string(static_cast<int>(ymd.year()));
    };
    EXPECT_EQ(w[0] + " " + w[1] + " " + w[2], text(start) + " to " + text(end));
    EXPECT_EQ(w[3], std::to_string((end - start).count() + 1)) << rows[row];
    EXPECT_EQ(w[4], std::to_string(traffic)) << rows[row];
    start = end + days{1};
  }
  EXPECT_EQ(row, rows.size());
  EXPECT_EQ(rows.size(), 18u);  // a lone Sunday, 16 whole weeks, a lone Sunday
  std::int64_t allTraffic = 0, periodTraffic = 0;
  for (const Rec& r : fixture) {
    const bool afterThePeriod = std::stoi(r.date.substr(2, 2)) > 4;
    outside += afterThePeriod ? 1 : 0;
    allTraffic += r.traffic;
    periodTraffic += afterThePeriod ? 0 : r.traffic;
  }
  // The weeks hold the period's whole traffic, each record once; the rest
  // is named as on no day of the period.
  EXPECT_EQ(inPeriod, periodTraffic);
  EXPECT_NE(lineStarting(report, " " + std::to_string(outside) + " records, traffic " +
                                     std::to_string(allTraffic - inPeriod) + ", "),
            "");
  EXPECT_NE(result.output.find(", on no day of the period (undated, or dated"), std::string::npos);

  // Months of the whole year.
  result = run("SUMMARY2", {"01-01-1995", "12-31-1995", "2", "250", "1", "USER_SUM.069"});
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  report = splitLines(result.output);
  EXPECT_EQ(lineStarting(report, " Traffic by"), " Traffic by month, as the period has 365 days");
  rows = tableRows(report, " Traffic by month");
  ASSERT_EQ(rows.size(), 12u);
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int month = 1; month <= 12; ++month) {
    std::int64_t traffic = 0, dups = 0;
    for (const Rec& r : fixture) {
      if (std::stoi(r.date.substr(2, 2)) == month) {
        traffic += r.traffic;
        dups += r.dups;
      }
    }
    const std::vector<std::string> w = splitWords(rows[static_cast<std::size_t>(month - 1)]);
    ASSERT_GE(w.size(), 5u);
    EXPECT_EQ(w[0] + " " + w[1], std::string(months[month - 1]) + " 1995");
    EXPECT_EQ(w[2], std::to_string(lengths[month - 1]));
    EXPECT_EQ(w[3], std::to_string(traffic));
    EXPECT_EQ(w[4], std::to_string(dups));
  }
  EXPECT_EQ(result.output.find("on no day of the period"), std::string::npos);
}

}  // namespace
