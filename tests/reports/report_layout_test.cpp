// The tables laid out from tallies built here by hand, the period on the
// calendar, the pass over records held in memory, and the words for the
// filters in force.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "address_filter.h"
#include "century.h"
#include "failure.h"
#include "report.h"
#include "test_support.h"

namespace {

using testing_support::RecordFields;
using testing_support::recordString;

AreaName nameOf(const std::string& text) {
  AreaName name{};
  std::memcpy(name.data(), text.data(), std::min(text.size(), name.size()));
  return name;
}

void expectFitted(const ReportLines& lines) {
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 79u) << line;
    EXPECT_TRUE(line.empty() || line.back() != ' ') << "\"" << line << "\"";
  }
}

// The rows of a table: the lines after its first rule up to the next.
std::vector<std::string> rowsOf(const ReportLines& lines) {
  std::vector<std::string> rows;
  std::size_t at = 0;
  while (at < lines.size() && lines[at] != std::string(79, '-')) ++at;
  for (++at; at < lines.size() && lines[at] != std::string(79, '-'); ++at) rows.push_back(lines[at]);
  return rows;
}

TEST(ReportLayout, AreaTableRanksByTrafficThenByTheNamesBytes) {
  ReportTally tally;
  tally.addresses = {{2, 250, 1, 0, 3, 70, 0}, {2, 250, 2, 0, 1, 30, 5}};
  tally.areas = {{nameOf("B"), 1, 20, 0},
                 {nameOf("\x82"
                         "A"),
                  1, 20, 0},
                 {nameOf("A"), 2, 20, 5},
                 {nameOf("C"), 1, 40, 0}};
  tally.links = {{0, 0, 20, 0}, {0, 2, 10, 0}, {0, 3, 40, 0}, {1, 1, 20, 0}, {1, 2, 10, 5}};
  tally.traffic = 100;
  tally.dups = 5;
  const ReportLines lines = areaTable(tally, true);
  expectFitted(lines);
  const std::vector<std::string> rows = rowsOf(lines);
  ASSERT_EQ(rows.size(), 4u + 5u);
  EXPECT_EQ(rows[0], "    1 C                     1        40       0   0.0%  40.0% #################");
  EXPECT_EQ(rows[1], "        2:250/1                      40       0   0.0% 100.0%");
  EXPECT_EQ(rows[2], "    2 A                     2        20       5  20.0%  20.0% #########");
  // A tie of links keeps the address order.
  EXPECT_EQ(rows[3], "        2:250/1                      10       0   0.0%  50.0%");
  EXPECT_EQ(rows[4], "        2:250/2                      10       5  33.3%  50.0%");
  EXPECT_EQ(rows[5].substr(0, 8), "    3 B ");
  EXPECT_EQ(rows[7].substr(0, 9),
            "    4 \x82"
            "A ");  // bytes from 0x80 after ASCII
  // Without links only the areas.
  EXPECT_EQ(rowsOf(areaTable(tally, false)).size(), 4u);
}

TEST(ReportLayout, TrafficByTimeChoosesDaysWeeksOrMonths) {
  struct Case {
    const char* first;
    const char* last;
    std::size_t rows;
    const char* heading;
  };
  const Case cases[] = {
      {"01-01-1995", "03-03-1995", 62, " Traffic by day"},
      // A lone Sunday, then nine weeks from Monday to Sunday.
      {"01-01-1995", "03-04-1995", 10, " Traffic by week (Monday to Sunday), as the period has 63 days"},
      // 27 whole weeks and a lone Monday.
      {"01-02-1995", "07-10-1995", 28, " Traffic by week (Monday to Sunday), as the period has 190 days"},
      {"01-02-1995", "07-11-1995", 7, " Traffic by month, as the period has 191 days"},
      {"12-15-1999", "01-14-2000", 31, " Traffic by day"},
  };
  for (const Case& c : cases) {
    const PeriodFrame period = periodFrame(c.first, c.last);
    ASSERT_EQ(period.problem, PeriodProblem::None) << c.first;
    ReportTally tally;
    tally.dayTraffic.assign(static_cast<std::size_t>(period.days()), 0);
    tally.dayDups.assign(static_cast<std::size_t>(period.days()), 0);
    tally.dayTraffic.back() = 7;
    const ReportLines lines = trafficByTimeTable(tally, period);
    expectFitted(lines);
    EXPECT_EQ(lines[1], c.heading) << c.first << " " << c.last;
    const std::vector<std::string> rows = rowsOf(lines);
    EXPECT_EQ(rows.size(), c.rows) << c.first << " " << c.last;
    ASSERT_FALSE(rows.empty());
    EXPECT_NE(rows.back().find(" 7 "), std::string::npos) << rows.back();
  }
  // Across the turn of the century the weekdays run on.
  const PeriodFrame turn = periodFrame("12-31-1999", "01-01-2000");
  ReportTally tally;
  tally.dayTraffic = {3, 4};
  tally.dayDups = {0, 0};
  const std::vector<std::string> rows = rowsOf(trafficByTimeTable(tally, turn));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].substr(0, 15), " 12-31-1999 Fri");
  EXPECT_EQ(rows[1].substr(0, 15), " 01-01-2000 Sat");
}

std::string lineStartingWith(const ReportLines& lines, const std::string& start) {
  for (const std::string& line : lines) {
    if (line.rfind(start, 0) == 0) return line;
  }
  return "";
}

// The busiest and the quietest week or month are whole ones: the stubs
// that the period's ends cut off hold few days and would always be the
// quietest. Each named line has a blank after its colon.
TEST(ReportLayout, BusiestAndQuietestAreWholeWeeksOrMonths) {
  struct Case {
    const char* first;
    const char* last;
    const char* busiest;
    const char* quietest;
  } const cases[] = {
      // A lone Sunday, nine whole weeks; the Sunday has the least traffic,
      // the second week the most.
      {"01-01-1995", "03-04-1995", " Busiest week:  01-09-1995 to 01-15-1995, traffic ",
       " Quietest week: 01-02-1995 to 01-08-1995, traffic "},
      // Six days of November, seven whole months, ten days of June.
      {"11-25-2025", "06-10-2026", " Busiest month:  Dec 2025, traffic ",
       " Quietest month: Feb 2026, traffic "},  // its 28 days
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    const PeriodFrame period = periodFrame(c.first, c.last);
    ASSERT_EQ(period.problem, PeriodProblem::None);
    ReportTally tally;
    const auto days = static_cast<std::size_t>(period.days());
    tally.dayTraffic.assign(days, 10);
    tally.dayDups.assign(days, 0);
    tally.dayTraffic.front() = 0;  // the first stub: the least traffic of all
    tally.dayTraffic.back() = 0;   // the last stub likewise
    tally.dayTraffic[8] = 1000;    // in the second whole week, and in December
    const ReportLines lines = trafficByTimeTable(tally, period);
    expectFitted(lines);
    EXPECT_EQ(lineStartingWith(lines, " Busiest ").rfind(c.busiest, 0), 0u) << lineStartingWith(lines, " Busiest ");
    EXPECT_EQ(lineStartingWith(lines, " Quietest ").rfind(c.quietest, 0), 0u) << lineStartingWith(lines, " Quietest ");
  }
}

TEST(ReportLayout, PeriodFrames) {
  struct Case {
    std::string first;
    std::string last;
    PeriodProblem problem;
    std::int64_t days;
  };
  const Case cases[] = {
      {"02-01-1995", "02-28-1995", PeriodProblem::None, 28},
      {"12-01-2026", "12-31-2026", PeriodProblem::None, 31},
      {"12-15-1999", "01-14-2000", PeriodProblem::None, 31},
      {"02-28-1995", "02-01-1995", PeriodProblem::EndBeforeStart, 0},
      {"  -  -19  ", "01-31-1991", PeriodProblem::StartNotADate, 0},
      {std::string("\0\0-\0\0-19\0\0", 10), "01-31-1991", PeriodProblem::StartNotADate, 0},
      {"01-31-1991", "02-29-1991", PeriodProblem::EndNotADate, 0},
      {"", "", PeriodProblem::StartNotADate, 0},
  };
  for (const Case& c : cases) {
    const PeriodFrame frame = periodFrame(c.first, c.last);
    EXPECT_EQ(frame.problem, c.problem) << c.first << " " << c.last;
    EXPECT_EQ(frame.days(), c.days) << c.first << " " << c.last;
  }
}

TEST(ReportLayout, HeaderWrapsLongFiltersAndSaysWhyAPeriodIsNotPlaced) {
  ReportTexts texts{"06-01-1995", "05-28-1995", "2", "250", "1", "USER_SUM.069"};
  const std::string filters(150, 'x');
  const ReportLines lines = reportHeader(ReportKind::Summary, texts, "Zones 1 to 3, net 250 only (" + filters + ")");
  expectFitted(lines);
  EXPECT_EQ(lines[3], " Period   not placed: the end date lies before the start date");
  EXPECT_EQ(lines[4], "          (start 06-01-1995, end 05-28-1995)");
  EXPECT_EQ(lines[5], " Filters  Zones 1 to 3, net 250 only");
  EXPECT_EQ(lines[6].substr(0, 11), "          (");
  EXPECT_EQ(lines.back(), std::string(79, '='));
}

// The pass over records in memory: sums per address and area, and the
// first record out of the sort order named.
TEST(ReportTallyPass, SumsAndTheSortOrder) {
  const auto record = [](std::int16_t zone, std::int16_t node, const char* area, std::int16_t traffic) {
    RecordFields f;
    f.date = "950201";
    f.zone = zone;
    f.net = 250;
    f.node = node;
    f.area = area;
    f.traffic_count = traffic;
    return testing_support::extractRecordOf(f);
  };
  const PeriodFrame period = periodFrame("02-01-1995", "02-28-1995");
  std::string bytes =
      record(-1, 1, "B", 1) + record(2, 1, "A", 2) + record(2, 1, "A", 3) + record(2, 1, "B", 4) + record(2, 2, "A", 5);
  TallyPass pass = startTally(period, true, true);
  tallyRecords(pass, reinterpret_cast<const unsigned char*>(bytes.data()), 5);
  const ReportTally tally = finishTally(pass);
  ASSERT_EQ(tally.addresses.size(), 3u);
  EXPECT_EQ(tally.addresses[1].traffic, 9);
  EXPECT_EQ(tally.addresses[1].areas, 2);
  ASSERT_EQ(tally.areas.size(), 2u);
  EXPECT_EQ(tally.areas[0].links, 2);  // B: -1:250/1 and 2:250/1
  EXPECT_EQ(tally.areas[0].traffic, 5);
  EXPECT_EQ(tally.links.size(), 4u);
  EXPECT_EQ(tally.dayTraffic[0], 15);
  EXPECT_EQ(tally.records, 5);

  // 2:250/1 A after 2:250/1 B; zone -1 after zone 2.
  for (const std::string& disorder :
       {record(2, 1, "B", 1) + record(2, 1, "A", 1), record(2, 1, "A", 1) + record(-1, 1, "A", 1),
        record(2, 1, "A", 1) + record(2, 1, "A", 1) + record(2, 1, "\x01", 1)}) {
    TallyPass p = startTally(period, false, false);
    try {
      tallyRecords(p, reinterpret_cast<const unsigned char*>(disorder.data()), disorder.size() / 41);
      ADD_FAILURE() << "no disorder found";
    } catch (const ExtractOutOfOrder& stop) {
      EXPECT_EQ(stop.recordNumber, static_cast<std::int64_t>(disorder.size() / 41));
    }
  }
}

TEST(ReportTallyPass, DatesArePlacedUnderTheCenturyWindow) {
  const auto record = [](const std::string& date) {
    RecordFields f;
    f.date = date;
    f.traffic_count = 1;
    return testing_support::extractRecordOf(f);
  };
  const std::string bytes =
      record("991231") + record("000101") + record("000229") + record("000230") + record("0001X1") + record("000100");
  for (int pivot : {0, 80}) {
    setCenturyWindow(CenturyWindow{pivot});
    TallyPass pass = startTally(periodFrame("12-31-1999", "03-01-2000"), false, true);
    tallyRecords(pass, reinterpret_cast<const unsigned char*>(bytes.data()), 6);
    const ReportTally tally = finishTally(pass);
    EXPECT_EQ(tally.dayTraffic[0], 1) << pivot;
    EXPECT_EQ(tally.dayTraffic[1], pivot == 0 ? 0 : 1) << pivot;    // 01-01-2000 only with the window
    EXPECT_EQ(tally.dayTraffic[60], pivot == 0 ? 0 : 1) << pivot;   // 02-29-2000
    EXPECT_EQ(tally.unplacedRecords, pivot == 0 ? 5 : 3) << pivot;  // 000230, 0001X1, 000100 never
  }
  setCenturyWindow(CenturyWindow{});
}

TEST(FilterDescription, WordsForTheFiltersInForce) {
  struct Case {
    std::vector<const char*> entries;
    bool dupsOnly;
    std::string words;
  };
  const Case cases[] = {
      {{}, false, ""},
      {{"MAXZONE=999", "MINZONE=0", "ONLYNET=0"}, false, ""},
      {{"ONLYNET=-5"}, false, ""},
      {{}, true, "Areas with duplicates only"},
      {{"MAXZONE=3", "MINZONE=1", "ONLYNET=250"}, false, "Zones 1 to 3, net 250 only"},
      {{"MAXZONE=2", "MINZONE=2"}, false, "Zone 2 only"},
      {{"MAXZONE=2.5"}, false, "Zones 0 to 2 (MAXZONE \"2.5\" reads as 2)"},
      {{"MAXZONE=abc"}, false, "Zone 0 only (MAXZONE \"abc\" reads as 0)"},
      {{"MAXZONE= "}, false, "Zone 0 only (MAXZONE \" \" reads as 0)"},
      {{"MINZONE=5", "MAXZONE=3"}, true, "No zone (MINZONE 5 lies above MAXZONE 3), areas with duplicates only"},
      {{"MINZONE=-4"}, false, "Zones -4 to 999"},
      {{"ONLYNET=250x\x01"}, false, "Net 250 only (ONLYNET \"250x?\" reads as 250)"},
      {{"maxzone=3"}, false, ""},
  };
  for (const Case& c : cases) {
    std::vector<const char*> entries = c.entries;
    entries.push_back(nullptr);
    EXPECT_EQ(addressFilterDescription(entries.data(), c.dupsOnly), c.words) << c.words;
  }
  const char* tooLarge[] = {"ONLYNET=40000", nullptr};
  try {
    addressFilterDescription(tooLarge, false);
    ADD_FAILURE() << "no overflow";
  } catch (const RunError& error) {
    EXPECT_EQ(error.number, kErrOverflow);
  }
}

}  // namespace
