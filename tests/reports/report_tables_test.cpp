// DETAIL2 and SUMMARY2 run on DL3.TST fixtures written here from dated
// records: every table of both reports is read back and checked against
// totals, rankings, days and weekdays this test works out itself from the
// same records (weekdays through <chrono>, not the system's calendar).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "pty_support.h"
#include "test_support.h"
#include "version.h"

namespace {

using testing_support::programPath;
using testing_support::readFile;
using testing_support::RecordFields;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::splitLines;
using testing_support::splitWords;
using testing_support::writeFile;

namespace fs = std::filesystem;

struct Address {
  std::int16_t zone, net, node, point;
  auto operator<=>(const Address&) const = default;
};

std::string addressName(const Address& a) {
  return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node) +
         (a.point != 0 ? "." + std::to_string(a.point) : "");
}

struct Rec {
  Address address;
  std::string area;
  std::string date;  // YYMMDD as the log holds it
  std::int16_t traffic;
  std::int16_t dups;
};

std::string area16(const std::string& area) {
  std::string padded = area.substr(0, 16);
  padded.resize(16, '\0');
  return padded;
}

// DL3.TST as LSORT leaves it: by address, then the area's bytes (unsigned),
// records of one key in their given order.
std::string sortedExtract(std::vector<Rec> records) {
  std::stable_sort(records.begin(), records.end(), [](const Rec& a, const Rec& b) {
    const std::string areaA = area16(a.area), areaB = area16(b.area);
    return std::tie(a.address, areaA) < std::tie(b.address, areaB);
  });
  std::string bytes;
  for (const Rec& r : records) {
    RecordFields f;
    f.date = r.date;
    f.zone = r.address.zone;
    f.net = r.address.net;
    f.node = r.address.node;
    f.point = r.address.point;
    f.area = r.area;
    f.traffic_count = r.traffic;
    f.dup_count = r.dups;
    bytes += testing_support::extractRecordOf(f);
  }
  return bytes;
}

std::string twoDigits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }
std::string compact(int year, int month, int day) { return twoDigits(year % 100) + twoDigits(month) + twoDigits(day); }

const std::string kRule(79, '-');

// The rows of the table under the line that starts with `heading`: after
// the rule below its column heads, up to the next rule.
std::vector<std::string> tableRows(const std::vector<std::string>& report, const std::string& heading) {
  std::size_t at = 0;
  while (at < report.size() && report[at].rfind(heading, 0) != 0) ++at;
  while (at < report.size() && report[at] != kRule) ++at;
  std::vector<std::string> rows;
  for (++at; at < report.size() && report[at] != kRule; ++at) rows.push_back(report[at]);
  return rows;
}

// The line after a table's closing rule that starts with `start`.
std::string lineStarting(const std::vector<std::string>& report, const std::string& start) {
  for (const std::string& line : report) {
    if (line.rfind(start, 0) == 0) return line;
  }
  return "";
}

std::string percent(std::int64_t part, std::int64_t whole) {
  if (whole <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

std::size_t barLength(std::int64_t part, std::int64_t largest, int width) {
  if (part <= 0) return 0;
  return std::max<std::size_t>(
      1, static_cast<std::size_t>(std::lround(static_cast<double>(part) * width / static_cast<double>(largest))));
}

int weekdayOf(int year, int month, int day) {
  using namespace std::chrono;
  return static_cast<int>(weekday{sys_days{std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
                                           std::chrono::day{static_cast<unsigned>(day)}}}
                              .c_encoding());
}

const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

void expectPlainLines(const std::string& report) {
  for (const std::string& line : splitLines(report)) {
    EXPECT_LE(line.size(), 79u) << line;
    EXPECT_TRUE(line.empty() || line.back() != ' ') << "\"" << line << "\"";
    for (char c : line) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << line;
  }
}

// February 1995 at a hub: four addresses, six areas, no record at all on
// the 5th, 12th and 13th; ZEBRA and ALPHA end with the same traffic, and so
// do the links 2:250/1 and 1:100/3 in NET_DEV.
std::vector<Rec> februaryFixture() {
  const Address addresses[] = {{1, 100, 3, 0}, {2, 250, 1, 0}, {2, 250, 1, 5}, {2, 250, 17, 0}};
  std::vector<Rec> records;
  int n = 0;
  for (int day = 1; day <= 28; ++day) {
    if (day == 5 || day == 12 || day == 13) continue;
    for (const Address& a : addresses) {
      for (const char* area : {"FIDONEWS", "UNIX", "MODEMS"}) {
        ++n;
        if (n % 5 == 0) continue;
        records.push_back({a, area, compact(1995, 2, day), static_cast<std::int16_t>(1 + (n * 37) % 90),
                           static_cast<std::int16_t>((n * 11) % 3)});
      }
    }
  }
  records.push_back({{2, 250, 1, 0}, "ZEBRA", compact(1995, 2, 3), 60, 2});
  records.push_back({{1, 100, 3, 0}, "ZEBRA", compact(1995, 2, 9), 40, 0});
  records.push_back({{2, 250, 17, 0}, "ALPHA", compact(1995, 2, 14), 100, 1});
  records.push_back({{2, 250, 1, 0}, "NET_DEV", compact(1995, 2, 20), 30, 0});
  records.push_back({{1, 100, 3, 0}, "NET_DEV", compact(1995, 2, 21), 30, 3});
  records.push_back({{2, 250, 17, 0}, "NET_DEV", compact(1995, 2, 22), 50, 0});
  records.push_back({{2, 250, 1, 5}, "QUIET", compact(1995, 2, 28), 1, 0});
  return records;
}

struct AreaExpect {
  std::string name;
  std::set<Address> links;
  std::map<Address, std::pair<std::int64_t, std::int64_t>> perLink;
  std::int64_t traffic = 0, dups = 0;
};

// The areas of a fixture ranked by traffic, ties by name.
std::vector<AreaExpect> rankedAreas(const std::vector<Rec>& records) {
  std::map<std::string, AreaExpect> byName;
  for (const Rec& r : records) {
    AreaExpect& e = byName[r.area];
    e.name = r.area;
    e.links.insert(r.address);
    e.perLink[r.address].first += r.traffic;
    e.perLink[r.address].second += r.dups;
    e.traffic += r.traffic;
    e.dups += r.dups;
  }
  std::vector<AreaExpect> ranked;
  for (auto& [name, e] : byName) ranked.push_back(e);
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const AreaExpect& a, const AreaExpect& b) { return a.traffic > b.traffic; });
  return ranked;
}

class ReportTables : public ::testing::Test {
 protected:
  RunResult run(const std::string& module, const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& environment = {}) {
    RunOptions options;
    options.arguments = arguments;
    options.environment = environment;
    options.fakeDate = "1995-03-10";
    return testing_support::runProgram(programPath(module), dir_.path(), options);
  }
  RunResult runFebruary(const std::string& module, const std::string& name,
                        const std::map<std::string, std::string>& environment = {}) {
    return run(module, {"02-01-1995", "02-28-1995", "2", "250", "1", name}, environment);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_.path())) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }
  ScratchDir dir_;
};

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

TEST_F(ReportTables, TheHeaderNamesTheFiltersInForce) {
  writeFile(dir_ / "DL3.TST", sortedExtract(februaryFixture()));
  struct Case {
    std::map<std::string, std::string> environment;
    std::string name;
    std::string filters;  // "" for no line
  };
  const Case cases[] = {
      {{}, "FEB_SUM.069", ""},
      {{{"ONLYNET", "-5"}}, "FEB_SUM.069", ""},
      {{{"MAXZONE", "3"}, {"MINZONE", "1"}, {"ONLYNET", "250"}}, "FEB_SUM.069", " Filters  Zones 1 to 3, net 250 only"},
      {{{"MAXZONE", "abc"}}, "FEB_SUM.069", " Filters  Zone 0 only (MAXZONE \"abc\" reads as 0)"},
      {{}, "FEB_DUP.069", " Filters  Areas with duplicates only"},
      {{{"ONLYNET", "250"}}, "FEB_DUP.069", " Filters  Net 250 only, areas with duplicates only"},
  };
  for (const Case& c : cases) {
    for (const char* module : {"SUMMARY2", "DETAIL2"}) {
      const RunResult result = runFebruary(module, c.name, c.environment);
      ASSERT_EQ(result.exitStatus, 0) << result.errors;
      const std::vector<std::string> head = splitLines(result.output);
      EXPECT_EQ(head[3], " Period   02-01-1995 through 02-28-1995, 28 days");
      EXPECT_EQ(head[4], c.filters.empty() ? std::string(79, '=') : c.filters) << module << " " << c.filters;
    }
  }
  // A limit out of range stops the module as it stops mtally, before any
  // report is written.
  const RunResult refused = runFebruary("SUMMARY2", "FEB_SUM.069", {{"MAXZONE", "40000"}});
  EXPECT_EQ(refused.exitStatus, 6);
  EXPECT_EQ(refused.output, "");
  EXPECT_NE(refused.errors.find("Error 6"), std::string::npos) << refused.errors;
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TST", "FEB_DUP.069", "FEB_SUM.069"}));
}

TEST_F(ReportTables, PeriodsThatCannotBePlacedAreSaidInWords) {
  writeFile(dir_ / "DL3.TST", sortedExtract(februaryFixture()));
  struct Case {
    const char* first;
    const char* last;
    std::string periodLine;
    std::string nextLine;
  };
  const Case cases[] = {
      {"  -  -19  ", "06-29-1995", " Period   not placed: no log record on or after the start date",
       std::string(79, '=')},
      {"06-01-1995", "05-28-1995", " Period   not placed: the end date lies before the start date",
       "          (start 06-01-1995, end 05-28-1995)"},
  };
  for (const Case& c : cases) {
    for (const char* module : {"SUMMARY2", "DETAIL2"}) {
      const RunResult result = run(module, {c.first, c.last, "2", "250", "1", "JUN_SUM.069"});
      EXPECT_EQ(result.exitStatus, 0) << result.errors;
      const std::vector<std::string> report = splitLines(result.output);
      ASSERT_GT(report.size(), 4u);
      EXPECT_EQ(report[3], c.periodLine) << module;
      EXPECT_EQ(report[4], c.nextLine) << module;
      EXPECT_EQ(result.output.find("-19 "), std::string::npos) << module;
      EXPECT_EQ(result.output.find("through"), std::string::npos) << module;
      EXPECT_EQ(report.back().rfind(" Made ", 0), 0u) << module;
      if (std::string(module) == "SUMMARY2") {
        EXPECT_EQ(lineStarting(report, " Traffic by day"),
                  " Traffic by day: not shown, since the period cannot be placed.");
        for (const std::string& row : tableRows(report, " Address")) EXPECT_EQ(splitWords(row)[5], "-") << row;
      }
    }
  }
}

TEST_F(ReportTables, AreaNamesKeepCodePage437AndShowControlBytesAsQuestionMarks) {
  const std::vector<Rec> fixture = {
      {{2, 250, 1, 0}, "CAF\x82", compact(1995, 2, 1), 30, 0},
      {{2, 250, 1, 0},
       "\x9B"
       "2J",
       compact(1995, 2, 2),
       20,
       0},
      {{2, 250, 1, 0},
       "A\x01"
       "B\x7F",
       compact(1995, 2, 3),
       10,
       0},
      {{2, 250, 1, 0}, "\x1B[2J", compact(1995, 2, 4), 5, 0},
  };
  writeFile(dir_ / "DL3.TST", sortedExtract(fixture));
  for (const char* module : {"SUMMARY2", "DETAIL2"}) {
    const RunResult result = run(module, {"02-01-1995", "02-28-1995", "2", "250", "1", "FEB_SUM.069"});
    ASSERT_EQ(result.exitStatus, 0) << result.errors;
    const std::string file = readFile(dir_ / "FEB_SUM.069");
    EXPECT_EQ(file, result.output) << module;  // not a terminal: the file's bytes
    expectPlainLines(file);
    EXPECT_NE(file.find("CAF\x82"), std::string::npos) << module;
    EXPECT_NE(file.find("\x9B"
                        "2J"),
              std::string::npos)
        << module;
    EXPECT_NE(file.find("A?B?"), std::string::npos) << module;
    EXPECT_NE(file.find("?[2J"), std::string::npos) << module;
    EXPECT_EQ(file.find('\x1B'), std::string::npos) << module;

    testing_support::PtyOptions options;
    options.arguments = {"02-01-1995", "02-28-1995", "2", "250", "1", "FEB_SUM.069"};
    options.rows = 50;
    options.fakeDate = "1995-03-10";
    const testing_support::PtyResult shown = testing_support::runOnPty(programPath(module), dir_.path(), options);
    ASSERT_FALSE(shown.timedOut);
    EXPECT_EQ(shown.exitStatus, 0);
    EXPECT_NE(shown.output.find("CAF\xC3\xA9"), std::string::npos) << module;  // é
    EXPECT_NE(shown.output.find("\xC2\xA2"
                                "2J"),
              std::string::npos)
        << module;  // ¢, not an 8-bit CSI
    EXPECT_NE(shown.output.find("A?B?"), std::string::npos) << module;
    EXPECT_EQ(shown.output.find('\x1B'), std::string::npos) << module;
    // Every byte from 0x80 up is part of a UTF-8 sequence.
    for (std::size_t i = 0; i < shown.output.size(); ++i) {
      const auto byte = static_cast<unsigned char>(shown.output[i]);
      if (byte < 0x80) continue;
      ASSERT_GE(byte, 0xC2) << module << " at " << i;
      const std::size_t length = byte >= 0xE0 ? 3 : 2;
      for (std::size_t k = 1; k < length; ++k) {
        ASSERT_EQ(static_cast<unsigned char>(shown.output[i + k]) & 0xC0, 0x80) << module << " at " << i;
      }
      i += length - 1;
    }
    // The report, then where it went.
    const std::size_t made = shown.output.rfind(" Made ");
    ASSERT_NE(made, std::string::npos);
    EXPECT_NE(shown.output.find("\nReport written to FEB_SUM.069\r\n", made), std::string::npos)
        << module << shown.output.substr(made);
    EXPECT_EQ(readFile(dir_ / "FEB_SUM.069"), file) << module;
  }
}

TEST_F(ReportTables, ConfigurationTextsKeepCodePage437AndShowControlBytesAsQuestionMarks) {
  writeFile(dir_ / "DL3.TST", sortedExtract(februaryFixture()));
  const std::vector<std::string> arguments = {"02-01-1995",
                                              "02-28-1995",
                                              "Z\x9B"
                                              "2J",
                                              "\x1B[2J",
                                              "N\x07\x7F",
                                              "FEB_SUM.069"};
  const RunResult result = run("SUMMARY2", arguments);
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  const std::vector<std::string> head = splitLines(result.output);
  EXPECT_EQ(head[2],
            " System   Z\x9B"
            "2J");
  EXPECT_EQ(head[3], "          ?[2J");
  EXPECT_EQ(head[4], "          N??");
  testing_support::PtyOptions options;
  options.arguments = arguments;
  options.fakeDate = "1995-03-10";
  const testing_support::PtyResult shown = testing_support::runOnPty(programPath("SUMMARY2"), dir_.path(), options);
  ASSERT_FALSE(shown.timedOut);
  EXPECT_NE(shown.output.find(" System   Z\xC2\xA2"
                              "2J\r\n          ?[2J\r\n          N??\r\n"),
            std::string::npos);
  EXPECT_EQ(shown.output.find('\x1B'), std::string::npos);
  EXPECT_EQ(shown.output.find('\x07'), std::string::npos);
}

TEST_F(ReportTables, AnUnsortedExtractIsRefusedAndWritesNothing) {
  std::vector<Rec> fixture = februaryFixture();
  std::string bytes = sortedExtract(fixture);
  // Record 3 moved to the end: its key now comes after greater ones.
  bytes = bytes.substr(0, 2 * 41) + bytes.substr(3 * 41) + bytes.substr(2 * 41, 41);
  writeFile(dir_ / "DL3.TST", bytes);
  writeFile(dir_ / "FEB_SUM.069", "last year's report");
  for (const char* module : {"SUMMARY2", "DETAIL2"}) {
    const RunResult result = runFebruary(module, "FEB_SUM.069");
    EXPECT_EQ(result.exitStatus, 1) << module;
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors.rfind(std::string(module) + ": DL3.TST is not sorted: record ", 0), 0u) << result.errors;
    EXPECT_NE(result.errors.find("must be sorted by address and area"), std::string::npos) << result.errors;
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TST", "FEB_SUM.069"}));
  EXPECT_EQ(readFile(dir_ / "FEB_SUM.069"), "last year's report");
}

// The message names the two records by their areas as the report shows
// area names: code page 437 as UTF-8, a control byte as "?".
TEST_F(ReportTables, TheUnsortedMessageShowsAreaNamesAsTheReportDoes) {
  const Address link{2, 250, 1, 0};
  const std::string bytes = sortedExtract({{link, "\x84RGER\x01", compact(1995, 2, 1), 1, 0}}) +
                            sortedExtract({{link, "\x82T\xE9", compact(1995, 2, 2), 1, 0}});
  writeFile(dir_ / "DL3.TST", bytes);
  const RunResult result = runFebruary("SUMMARY2", "FEB_SUM.069");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.errors,
            "SUMMARY2: DL3.TST is not sorted: record 2 (2:250/1 \xC3\xA9T\xCE\x98) comes after record 1 "
            "(2:250/1 \xC3\xA4RGER?); it must be sorted by address and area, as mtally has LSORT do\n");
}

TEST_F(ReportTables, ATruncatedLastRecordIsNamedInTheReport) {
  const std::vector<Rec> fixture = {{{2, 250, 1, 0}, "FIDONEWS", compact(1995, 2, 1), 10, 1},
                                    {{2, 250, 1, 0}, "FIDONEWS", compact(1995, 2, 2), 5, 0}};
  writeFile(dir_ / "DL3.TST", sortedExtract(fixture) + sortedExtract(fixture).substr(0, 30));
  const RunResult result = runFebruary("SUMMARY2", "FEB_SUM.069");
  EXPECT_EQ(result.exitStatus, 0);
  const std::vector<std::string> report = splitLines(result.output);
  ASSERT_GE(report.size(), 3u);
  EXPECT_EQ(report[report.size() - 3],
            " DL3.TST ends in 30 bytes after record 2 that are no whole record (a truncated");
  EXPECT_EQ(report[report.size() - 2], " last record); they are left out.");
  EXPECT_EQ(splitWords(lineStarting(report, " Total "))[2], "15");
}

// DL3.TST that cannot be mapped (a FIFO here) is read in chunks: the same
// report, the truncated last record named as well.
TEST_F(ReportTables, AnExtractThatIsNoRegularFileIsReadAllTheSame) {
  const std::vector<Rec> fixture = februaryFixture();
  const std::string bytes = sortedExtract(fixture);
  writeFile(dir_ / "DL3.TST", bytes + bytes.substr(0, 7));
  const RunResult fromFile = runFebruary("SUMMARY2", "FEB_SUM.069");
  ASSERT_EQ(fromFile.exitStatus, 0) << fromFile.errors;
  fs::remove(dir_ / "DL3.TST");
  ASSERT_EQ(::mkfifo((dir_ / "DL3.TST").c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = ::open((dir_ / "DL3.TST").c_str(), O_WRONLY);
    if (fd < 0) return;
    // In pieces that cut records, as a pipe may deliver them.
    const std::string all = bytes + bytes.substr(0, 7);
    for (std::size_t at = 0; at < all.size(); at += 1000) {
      const std::size_t n = std::min<std::size_t>(1000, all.size() - at);
      if (::write(fd, all.data() + at, n) != static_cast<ssize_t>(n)) break;
    }
    ::close(fd);
  });
  const RunResult fromFifo = runFebruary("SUMMARY2", "FEB_SUM.069");
  writer.join();
  EXPECT_EQ(fromFifo.exitStatus, 0) << fromFifo.errors;
  EXPECT_EQ(fromFifo.output, fromFile.output);
  EXPECT_EQ(fromFifo.errors, "SUMMARY2: DL3.TST ends in 7 bytes that are no whole record; they are left out\n");
  EXPECT_NE(fromFifo.output.find(" DL3.TST ends in 7 bytes after record " + std::to_string(fixture.size())),
            std::string::npos);
}

TEST_F(ReportTables, AReadOnlyReportOfTheSameNameIsNotReplaced) {
  writeFile(dir_ / "DL3.TST", sortedExtract(februaryFixture()));
  writeFile(dir_ / "FEB_SUM.069", "last year's report");
  ::chmod((dir_ / "FEB_SUM.069").c_str(), 0444);
  const RunResult result = runFebruary("SUMMARY2", "FEB_SUM.069");
  EXPECT_EQ(result.exitStatus, 75);
  const std::string prefix =
      "SUMMARY2: FEB_SUM.069 exists and is read-only, so it is not replaced; the new report is in ";
  ASSERT_EQ(result.errors.rfind(prefix, 0), 0u) << result.errors;
  const std::string kept = result.errors.substr(prefix.size(), result.errors.size() - prefix.size() - 1);
  EXPECT_EQ(kept.rfind("FEB_SUM.069.part-", 0), 0u) << kept;
  EXPECT_EQ(readFile(dir_ / kept), result.output);
  EXPECT_NE(result.output.find(" Traffic by day"), std::string::npos);
  EXPECT_EQ(readFile(dir_ / "FEB_SUM.069"), "last year's report");
  struct stat status {};
  ASSERT_EQ(::stat((dir_ / "FEB_SUM.069").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0444u);

  // A report its owner may write is replaced and keeps its mode.
  writeFile(dir_ / "FEB_DET.069", "last year's report");
  ::chmod((dir_ / "FEB_DET.069").c_str(), 0600);
  const RunResult replaced = runFebruary("DETAIL2", "FEB_DET.069");
  EXPECT_EQ(replaced.exitStatus, 0) << replaced.errors;
  EXPECT_EQ(readFile(dir_ / "FEB_DET.069"), replaced.output);
  ASSERT_EQ(::stat((dir_ / "FEB_DET.069").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST_F(ReportTables, HelpAndVersionTouchNothing) {
  for (const char* module : {"SUMMARY2", "DETAIL2"}) {
    RunResult result = run(module, {"--help"}, {{"PIVOTYEAR", "bad"}});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output.rfind(std::string("usage: ") + module + " FIRST-DATE LAST-DATE", 0), 0u) << result.output;
    EXPECT_NE(result.output.find("--version"), std::string::npos);
    result = run(module, {"--version"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, std::string(module) + " " + kSystemVersion + "\n");
    EXPECT_EQ(result.errors, "");
  }
  EXPECT_TRUE(names().empty());
}

TEST_F(ReportTables, ABadCenturyWindowIsRefusedBeforeAnyFile) {
  writeFile(dir_ / "DL3.TST", sortedExtract(februaryFixture()));
  for (const char* value : {"abc", "0", "100", "7x", " 80"}) {
    for (const char* module : {"SUMMARY2", "DETAIL2"}) {
      const RunResult result = runFebruary(module, "FEB_SUM.069", {{"PIVOTYEAR", value}});
      EXPECT_EQ(result.exitStatus, 2) << value;
      EXPECT_EQ(result.output, "");
      EXPECT_EQ(result.errors.rfind(std::string(module) + ": PIVOTYEAR=", 0), 0u) << result.errors;
    }
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TST"}));
}

TEST_F(ReportTables, TheCenturyWindowPlacesDatesOfThisCentury) {
  std::vector<Rec> fixture;
  std::int64_t total = 0;
  for (int day = 1; day <= 31; day += 2) {
    fixture.push_back({{2, 250, 1, 0}, "FIDONEWS", compact(2026, 12, day), static_cast<std::int16_t>(day), 0});
    total += day;
  }
  writeFile(dir_ / "DL3.TST", sortedExtract(fixture));
  const std::vector<std::string> arguments = {"12-01-2026", "12-31-2026", "2", "250", "1", "DEC_SUM.022"};
  RunResult result = run("SUMMARY2", arguments, {{"PIVOTYEAR", "80"}});
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  std::vector<std::string> report = splitLines(result.output);
  EXPECT_EQ(report[3], " Period   12-01-2026 through 12-31-2026, 31 days");
  std::vector<std::string> rows = tableRows(report, " Traffic by day");
  ASSERT_EQ(rows.size(), 31u);
  for (int day = 1; day <= 31; ++day) {
    const std::vector<std::string> w = splitWords(rows[static_cast<std::size_t>(day - 1)]);
    EXPECT_EQ(w[0], "12-" + twoDigits(day) + "-2026");
    EXPECT_EQ(w[1], kWeekdays[weekdayOf(2026, 12, day)]);
    EXPECT_EQ(w[2], std::to_string(day % 2 == 1 ? day : 0));
  }
  EXPECT_EQ(result.output.find("on no day of the period"), std::string::npos);

  // Without the window the same dates are of 1926, on no day of the period.
  result = run("SUMMARY2", arguments);
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  report = splitLines(result.output);
  EXPECT_EQ(lineStarting(report, " 16 records"),
            " 16 records, traffic " + std::to_string(total) + ", dups 0, on no day of the period (undated, or dated");
}

TEST_F(ReportTables, ClosedStandardDescriptorsGiveOneReportInItsFile) {
  writeFile(dir_ / "DL3.TST", sortedExtract(februaryFixture()));
  RunOptions options;
  options.arguments = {
      "-c", "exec '" + programPath("DETAIL2").string() + "' 02-01-1995 02-28-1995 2 250 1 FEB_DET.069 <&- >&- 2>&-"};
  const RunResult result = testing_support::runProgram("/bin/sh", dir_.path(), options);
  EXPECT_EQ(result.exitStatus, 0);
  const std::string file = readFile(dir_ / "FEB_DET.069");
  std::size_t titles = 0;
  for (std::size_t at = file.find("Echomail traffic, detailed report"); at != std::string::npos;
       at = file.find("Echomail traffic, detailed report", at + 1)) {
    ++titles;
  }
  EXPECT_EQ(titles, 1u);
  EXPECT_EQ(splitLines(file).back().rfind(" Made ", 0), 0u);
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TST", "FEB_DET.069"}));
}

}  // namespace
