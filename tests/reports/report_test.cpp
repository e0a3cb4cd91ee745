// DETAIL2 and SUMMARY2: the pieces of a report line, and the modules run
// on extracts built from fields, their totals checked against sums worked
// out here from the same fixture.
#include "report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "test_support.h"

namespace {

using testing_support::programPath;
using testing_support::readFile;
using testing_support::RecordFields;
using testing_support::recordString;
using testing_support::RunOptions;
using testing_support::runProgram;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::splitLines;
using testing_support::splitWords;
using testing_support::writeFile;

namespace fs = std::filesystem;

// ---- pieces ----

TEST(ReportPieces, Addresses) {
  EXPECT_EQ(addressText(2, 250, 1, 0), "2:250/1");
  EXPECT_EQ(addressText(2, 250, 1, 7), "2:250/1.7");
  EXPECT_EQ(addressText(-32768, -1, 32767, -32768), "-32768:-1/32767.-32768");
}

TEST(ReportPieces, SystemAddressOnlyFromThreeNumbers) {
  EXPECT_EQ(systemAddress("2", "250", "1"), "2:250/1");
  EXPECT_EQ(systemAddress("02", "0250", "0"), "02:0250/0");
  EXPECT_EQ(systemAddress("", "250", "1"), "");
  EXPECT_EQ(systemAddress("2", " 250", "1"), "");
  EXPECT_EQ(systemAddress("2", "250", "1.5"), "");
  EXPECT_EQ(systemAddress("Zone 2", "250", "1"), "");
}

TEST(ReportPieces, PeriodDays) {
  struct Case {
    const char* first;
    const char* last;
    std::int64_t days;
  };
  const Case cases[] = {
      {"02-01-1995", "02-28-1995", 28},   {"02-01-1996", "03-01-1996", 30},
      {"11-05-1995", "11-05-1995", 1},    {"12-31-1999", "01-01-2000", 2},
      {"01-01-1990", "12-31-1999", 3652}, {"02-28-1995", "02-01-1995", 0},  // last before first
      {"02-29-1995", "03-01-1995", 0},                                      // no such day
      {"  -  -19  ", "01-31-1991", 0},                                      // a boundary of zero bytes, as handed over
      {"13-01-1995", "13-02-1995", 0},    {"1-1-1995", "1-2-1995", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(periodDays(c.first, c.last), c.days) << c.first << " " << c.last;
}

TEST(ReportPieces, PerDayRoundsHalfUp) {
  EXPECT_EQ(perDayText(45, 28), "1.6");
  EXPECT_EQ(perDayText(1, 2), "0.5");
  EXPECT_EQ(perDayText(1, 20), "0.1");  // 0.05
  EXPECT_EQ(perDayText(1, 21), "0.0");
  EXPECT_EQ(perDayText(19, 2), "9.5");
  EXPECT_EQ(perDayText(199, 20), "10.0");  // 9.95
  EXPECT_EQ(perDayText(-45, 28), "-1.6");
  EXPECT_EQ(perDayText(0, 7), "0.0");
  EXPECT_EQ(perDayText(INT64_MAX, 1), "9223372036854775807.0");
}

TEST(ReportPieces, ShareAndBar) {
  EXPECT_EQ(shareText(1, 3), "33.3%");
  EXPECT_EQ(shareText(2, 3), "66.7%");
  EXPECT_EQ(shareText(0, 5), "0.0%");
  EXPECT_EQ(shareText(5, 5), "100.0%");
  EXPECT_EQ(shareText(1, 0), "-");
  EXPECT_EQ(shareText(-1, -3), "-");
  EXPECT_EQ(shareBar(10, 10, 18), std::string(18, '#'));
  EXPECT_EQ(shareBar(5, 10, 18), std::string(9, '#'));
  EXPECT_EQ(shareBar(1, 1000, 18), "#");  // any traffic shows
  EXPECT_EQ(shareBar(0, 10, 18), "");
  EXPECT_EQ(shareBar(-4, 10, 18), "");
  EXPECT_EQ(shareBar(10, 10, 0), "");
}

// The share as the division in long double gives it, tenths rounded half
// away from zero: what the report has always shown.
std::string divisionShare(std::int64_t part, std::int64_t whole) {
  if (whole <= 0) return "-";
  const long double tenths = static_cast<long double>(part) * 1000.0L / static_cast<long double>(whole);
  if (tenths >= 9999.5L) return ">999%";
  if (tenths <= -999.5L) return "<-99%";
  const long long rounded = static_cast<long long>(tenths < 0 ? tenths - 0.5L : tenths + 0.5L);
  const long long magnitude = rounded < 0 ? -rounded : rounded;
  return std::string(rounded < 0 ? "-" : "") + std::to_string(magnitude / 10) + "." + std::to_string(magnitude % 10) +
         "%";
}

TEST(ReportPieces, SharesRoundAsTheDivisionDoes) {
  struct Case {
    std::int64_t part, whole;
    const char* shown;
  };
  const Case cases[] = {
      {1, 16, "6.3%"},
      {1, 2000, "0.1%"},
      {1, 2001, "0.0%"},
      {-1, 2000, "-0.1%"},
      {-1, 2001, "0.0%"},
      {999, 1000, "99.9%"},
      {19998, 2000, "999.9%"},
      {19999, 2000, ">999%"},
      {-9995, 10000, "<-99%"},
      {-9994, 10000, "-99.9%"},
      {7, 0, "-"},
      {3, -4, "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(shareText(c.part, c.whole), c.shown) << c.part << " of " << c.whole;
  // Halves and their neighbours at every size a report meets, and beyond
  // it, where the long division takes over.
  std::mt19937_64 random(11);
  for (int i = 0; i < 200000; ++i) {
    const int bits = 1 + i % 50;
    const std::int64_t whole = 1 + static_cast<std::int64_t>(random() >> (64 - bits));
    std::int64_t part = static_cast<std::int64_t>(random() % (static_cast<std::uint64_t>(whole) * 2 + 1));
    if (i % 3 == 0) {
      // A quotient next to a half of a tenth: part * 2000 near an odd multiple of whole.
      part = (static_cast<std::int64_t>(random() % 2001) * whole + whole / 2) / 1000 +
             static_cast<std::int64_t>(random() % 3) - 1;
    }
    if (i % 5 == 0) part = -part;
    ASSERT_EQ(shareText(part, whole), divisionShare(part, whole)) << part << " of " << whole;
  }
}

TEST(ReportPieces, PrintableText) { EXPECT_EQ(printableText(std::string("A\0B\tC\x7F\xE9", 7)), "A?B?C?\xE9"); }

// ---- the modules on a fixture ----

struct Address {
  std::int16_t zone, net, node, point;
  auto operator<=>(const Address&) const = default;
};

struct FixtureRecord {
  Address address;
  std::string area;
  std::int16_t traffic;
  std::int16_t dups;
};

// Extract records sorted as LSORT sorts them: address, then the area's 16
// bytes.
std::string sortedExtract(std::vector<FixtureRecord> records) {
  std::stable_sort(records.begin(), records.end(), [](const FixtureRecord& a, const FixtureRecord& b) {
    std::string areaA = a.area, areaB = b.area;
    areaA.resize(16, '\0');
    areaB.resize(16, '\0');
    return std::tie(a.address, areaA) < std::tie(b.address, areaB);
  });
  std::string bytes;
  for (const FixtureRecord& r : records) {
    RecordFields f;
    f.zone = r.address.zone;
    f.net = r.address.net;
    f.node = r.address.node;
    f.point = r.address.point;
    f.area = r.area;
    f.traffic_count = r.traffic;
    f.dup_count = r.dups;
    bytes += recordString(f);
  }
  return bytes;
}

// A hub's month: addresses with and without points, areas shared between
// them, one record per address, area and day; counts that vary.
std::vector<FixtureRecord> monthFixture() {
  const Address addresses[] = {{2, 250, 1, 0}, {2, 250, 1, 5}, {2, 250, 17, 0}, {1, 100, 3, 0}, {2, 2480, 12, 230}};
  const char* areas[] = {"FIDONEWS", "N250_SYSOP", "UNIX", "R25_AMIGA", "AB"};
  std::vector<FixtureRecord> records;
  int n = 0;
  for (int day = 1; day <= 28; ++day) {
    for (const Address& a : addresses) {
      for (const char* area : areas) {
        ++n;
        if (n % 7 == 0) continue;  // not every area every day
        records.push_back(
            {a, area, static_cast<std::int16_t>(1 + (n * 37) % 400), static_cast<std::int16_t>((n * 11) % 4)});
      }
    }
  }
  return records;
}

class ReportModule : public ::testing::Test {
 protected:
  RunResult run(const std::string& module, const std::vector<std::string>& arguments) {
    RunOptions options;
    options.arguments = arguments;
    return runProgram(programPath(module), dir_.path(), options);
  }
  RunResult run(const std::string& module, const std::string& name = "FEB_DET.059",
                const std::string& first = "02-01-1995", const std::string& last = "02-28-1995") {
    return run(module, {first, last, "2", "250", "1", name});
  }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_.path())) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }
  void expectNarrow(const std::string& report) {
    for (const std::string& line : splitLines(report)) EXPECT_LE(line.size(), 79u) << "\"" << line << "\"";
  }
  ScratchDir dir_;
};

TEST_F(ReportModule, DetailTotalsMatchTheSumsOfTheRecords) {
  const std::vector<FixtureRecord> fixture = monthFixture();
  writeFile(dir_ / "DL3.TST", sortedExtract(fixture));
  std::map<std::pair<std::string, std::string>, std::pair<std::int64_t, std::int64_t>> perArea;
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> perAddress;
  std::int64_t traffic = 0, dups = 0;
  for (const FixtureRecord& r : fixture) {
    const std::string address = std::to_string(r.address.zone) + ":" + std::to_string(r.address.net) + "/" +
                                std::to_string(r.address.node) +
                                (r.address.point != 0 ? "." + std::to_string(r.address.point) : "");
    perArea[{address, r.area}].first += r.traffic;
    perArea[{address, r.area}].second += r.dups;
    perAddress[address].first += r.traffic;
    perAddress[address].second += r.dups;
    traffic += r.traffic;
    dups += r.dups;
  }

  const RunResult result = run("DETAIL2");
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(readFile(dir_ / "FEB_DET.059"), result.output);
  expectNarrow(result.output);

  // Read the report back: address lines, area lines, address totals.
  std::map<std::pair<std::string, std::string>, std::pair<std::int64_t, std::int64_t>> seenArea;
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> seenAddress;
  std::vector<std::string> addressOrder;
  std::string current;
  bool grandSeen = false;
  for (const std::string& line : splitLines(result.output)) {
    const std::vector<std::string> w = splitWords(line);
    if (w.size() == 1 && line[0] == ' ' && line[1] != ' ' && w[0].find(':') != std::string::npos) {
      current = w[0];
      addressOrder.push_back(current);
    } else if (line.rfind("    Total, ", 0) == 0) {
      seenAddress[current] = {std::stoll(w[w.size() - 2]), std::stoll(w.back())};
      EXPECT_EQ(w[1] + " " + w[2],
                std::to_string(std::count_if(perArea.begin(), perArea.end(),
                                             [&](const auto& e) { return e.first.first == current; })) +
                    " areas")
          << current;
    } else if (line.rfind("    ", 0) == 0 && w.size() == 3) {
      seenArea[{current, w[0]}] = {std::stoll(w[1]), std::stoll(w[2])};
    } else if (line.rfind(" Grand total", 0) == 0) {
      EXPECT_EQ(std::stoll(w[w.size() - 2]), traffic);
      EXPECT_EQ(std::stoll(w.back()), dups);
      grandSeen = true;
    }
  }
  EXPECT_EQ(seenArea, perArea);
  EXPECT_EQ(seenAddress, perAddress);
  EXPECT_TRUE(grandSeen);
  EXPECT_EQ(addressOrder, (std::vector<std::string>{"1:100/3", "2:250/1", "2:250/1.5", "2:250/17", "2:2480/12.230"}));
  EXPECT_NE(result.output.find("\n 5 addresses, 5 areas, " + std::to_string(fixture.size()) + " records.\n"),
            std::string::npos);
}

TEST_F(ReportModule, SummaryLinesMatchTheSumsOfTheRecords) {
  const std::vector<FixtureRecord> fixture = monthFixture();
  writeFile(dir_ / "DL3.TST", sortedExtract(fixture));
  struct Expected {
    std::set<std::string> areas;
    std::int64_t traffic = 0, dups = 0;
  };
  std::map<std::string, Expected> expected;
  std::int64_t traffic = 0, dups = 0;
  for (const FixtureRecord& r : fixture) {
    const std::string address = std::to_string(r.address.zone) + ":" + std::to_string(r.address.net) + "/" +
                                std::to_string(r.address.node) +
                                (r.address.point != 0 ? "." + std::to_string(r.address.point) : "");
    expected[address].areas.insert(r.area);
    expected[address].traffic += r.traffic;
    expected[address].dups += r.dups;
    traffic += r.traffic;
    dups += r.dups;
  }

  const RunResult result = run("SUMMARY2", "FEB_SUM.059");
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(readFile(dir_ / "FEB_SUM.059"), result.output);
  expectNarrow(result.output);

  std::size_t seen = 0;
  for (const std::string& line : splitLines(result.output)) {
    const std::vector<std::string> w = splitWords(line);
    if (w.empty()) continue;
    if (expected.count(w[0]) != 0) {
      const Expected& e = expected[w[0]];
      ASSERT_GE(w.size(), 7u) << line;
      EXPECT_EQ(std::stoll(w[1]), static_cast<std::int64_t>(e.areas.size())) << line;
      EXPECT_EQ(std::stoll(w[2]), e.traffic) << line;
      EXPECT_EQ(std::stoll(w[3]), e.dups) << line;
      char rate[32], perDay[32], share[32];
      std::snprintf(rate, sizeof rate, "%.1f%%",
                    100.0 * static_cast<double>(e.dups) / static_cast<double>(e.traffic + e.dups));
      std::snprintf(perDay, sizeof perDay, "%.1f", static_cast<double>(e.traffic) / 28.0);
      std::snprintf(share, sizeof share, "%.1f%%",
                    100.0 * static_cast<double>(e.traffic) / static_cast<double>(traffic));
      EXPECT_EQ(w[4], rate) << line;
      EXPECT_EQ(w[5], perDay) << line;
      EXPECT_EQ(w[6], share) << line;
      ASSERT_EQ(w.size(), 8u) << line;  // the bar
      EXPECT_EQ(w[7].find_first_not_of('#'), std::string::npos) << line;
      ++seen;
    } else if (w[0] == "Total") {
      EXPECT_EQ(w[1], "5");
      EXPECT_EQ(std::stoll(w[2]), traffic);
      EXPECT_EQ(std::stoll(w[3]), dups);
      EXPECT_EQ(w[6], "100.0%");
    }
  }
  EXPECT_EQ(seen, expected.size());
}

TEST_F(ReportModule, HeaderNamesSystemPeriodReportAndDuplicatesNote) {
  writeFile(dir_ / "DL3.TST", sortedExtract(monthFixture()));
  const RunResult result = run("SUMMARY2", "FEB_DUP.059");
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  const std::vector<std::string> head = splitLines(result.output);
  ASSERT_GE(head.size(), 6u);
  EXPECT_NE(head[1].find("FEB_DUP.059"), std::string::npos);
  EXPECT_EQ(head[2], " System   2:250/1");
  EXPECT_EQ(head[3], " Period   02-01-1995 through 02-28-1995, 28 days");
  EXPECT_EQ(head[4], " Filters  Areas with duplicates only");

  // Lines that are not numbers are shown as they are; a boundary date of
  // zero bytes arrives as blanks and gives no day count.
  const RunResult other = run("DETAIL2", {"  -  -19  ", "01-31-1991", "Zone 2", "", "Node 1", "FEB_DET.074"});
  ASSERT_EQ(other.exitStatus, 0) << other.errors;
  const std::vector<std::string> otherHead = splitLines(other.output);
  EXPECT_EQ(otherHead[2], " System   Zone 2");
  EXPECT_EQ(otherHead[3], "          Node 1");
  EXPECT_EQ(otherHead[4], " Period   not placed: no log record on or after the start date");
  EXPECT_EQ(other.output.find("Areas with duplicates"), std::string::npos);
}

TEST_F(ReportModule, EveryLineFitsIn79ColumnsWhateverTheRecordsHold) {
  std::vector<FixtureRecord> fixture;
  const Address wide = {-32768, -32768, -32768, -32768};
  for (int n = 0; n < 3000; ++n) {
    fixture.push_back({wide, std::string(16, '\xFF'), 32767, 32767});
    fixture.push_back({{32767, 32767, 32767, 32767},
                       std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10", 16),
                       -32768,
                       -32768});
  }
  writeFile(dir_ / "DL3.TST", sortedExtract(fixture));
  const std::string longLine(300, 'x');
  for (const char* module : {"DETAIL2", "SUMMARY2"}) {
    const RunResult result =
        run(module, {"01-01-1990", "12-31-1999", longLine, longLine, longLine, "USER_DET." + std::string(120, '9')});
    ASSERT_EQ(result.exitStatus, 0) << module << result.errors;
    expectNarrow(result.output);
    EXPECT_EQ(result.output.find('\x01'), std::string::npos) << module;
  }
}

TEST_F(ReportModule, AnEmptyExtractSaysThereWasNoTraffic) {
  writeFile(dir_ / "DL3.TST", "");
  for (const char* module : {"DETAIL2", "SUMMARY2"}) {
    const RunResult result = run(module);
    EXPECT_EQ(result.exitStatus, 0) << module;
    EXPECT_NE(result.output.find("No echomail traffic in this period."), std::string::npos) << module;
    EXPECT_EQ(readFile(dir_ / "FEB_DET.059"), result.output);
  }
}

TEST_F(ReportModule, AMissingExtractGivesAMessageAndNoReport) {
  writeFile(dir_ / "FEB_DET.059", "last month's report");
  for (const char* module : {"DETAIL2", "SUMMARY2"}) {
    const RunResult result = run(module);
    EXPECT_EQ(result.exitStatus, 1) << module;
    EXPECT_EQ(result.errors, std::string(module) + ": no sorted extract: the sort did not run\n");
    EXPECT_EQ(result.output, "");
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"FEB_DET.059"}));
  EXPECT_EQ(readFile(dir_ / "FEB_DET.059"), "last month's report");
}

TEST_F(ReportModule, AnyOtherNumberOfArgumentsIsAUsageError) {
  writeFile(dir_ / "DL3.TST", "");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"a", "b", "c", "d", "e"},
        std::vector<std::string>{"a", "b", "c", "d", "e", "NAME", "g"}}) {
    const RunResult result = run("DETAIL2", arguments);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_NE(result.errors.find("\nusage: DETAIL2 "), std::string::npos) << result.errors;
    EXPECT_EQ(result.output, "");
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TST"}));
}

TEST_F(ReportModule, TheReportNameMustBeAFileOfTheCurrentDirectory) {
  writeFile(dir_ / "DL3.TST", "");
  fs::create_directory(dir_ / "sub");
  for (const char* name : {"", ".", "..", "../FEB_DET.059", "sub/FEB_DET.059", "/tmp/FEB_DET.059"}) {
    const RunResult result = run("SUMMARY2", name);
    EXPECT_EQ(result.exitStatus, 2) << name;
    EXPECT_EQ(result.output, "") << name;
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TST", "sub"}));
  EXPECT_TRUE(fs::is_empty(dir_ / "sub"));
}

TEST_F(ReportModule, APartialRecordAtTheEndIsReportedAndLeftOut) {
  std::vector<FixtureRecord> fixture = {{{2, 250, 1, 0}, "FIDONEWS", 10, 1}, {{2, 250, 1, 0}, "FIDONEWS", 5, 0}};
  writeFile(dir_ / "DL3.TST", sortedExtract(fixture) + std::string(17, '\x7F'));
  const RunResult result = run("DETAIL2");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.errors, "DETAIL2: DL3.TST ends in 17 bytes that are no whole record; they are left out\n");
  EXPECT_NE(result.output.find("\n 2:250/1\n    FIDONEWS"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find(" 1 address, 1 area, 2 records."), std::string::npos) << result.output;
}

TEST_F(ReportModule, AReportThatCannotBeWrittenLeavesNoFile) {
  std::vector<FixtureRecord> fixture;
  for (std::int16_t node = 1; node <= 3000; ++node) fixture.push_back({{2, 250, node, 0}, "FIDONEWS", 1, 0});
  writeFile(dir_ / "DL3.TST", sortedExtract(fixture));
  writeFile(dir_ / "FEB_DET.059", "kept");
  RunOptions options;
  options.arguments = {
      "-c", "ulimit -f 64; exec '" + programPath("DETAIL2").string() + "' 02-01-1995 02-28-1995 2 250 1 FEB_DET.059"};
  const RunResult result = runProgram("/bin/sh", dir_.path(), options);
  EXPECT_EQ(result.exitStatus, 61) << result.errors;
  EXPECT_EQ(result.errors, "DETAIL2: Error 61 writing FEB_DET.059: disk full\n");
  EXPECT_EQ(readFile(dir_ / "FEB_DET.059"), "kept");
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TST", "FEB_DET.059"}));
}

}  // namespace
