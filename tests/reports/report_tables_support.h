// What the tests of the report's tables share: dated records written as
// DL3.TST the way LSORT leaves it, the tables read back from a report, and
// the totals, rankings and weekdays worked out from the same records
// (weekdays through <chrono>, not the system's calendar).
#pragma once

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

namespace report_tables {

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

inline std::string addressName(const Address& a) {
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

inline std::string area16(const std::string& area) {
  std::string padded = area.substr(0, 16);
  padded.resize(16, '\0');
  return padded;
}

// DL3.TST as LSORT leaves it: by address, then the area's bytes (unsigned),
// records of one key in their given order.
inline std::string sortedExtract(std::vector<Rec> records) {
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

inline std::string twoDigits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }
inline std::string compact(int year, int month, int day) {
  return twoDigits(year % 100) + twoDigits(month) + twoDigits(day);
}

inline const std::string kRule(79, '-');

// The rows of the table under the line that starts with `heading`: after
// the rule below its column heads, up to the next rule.
inline std::vector<std::string> tableRows(const std::vector<std::string>& report, const std::string& heading) {
  std::size_t at = 0;
  while (at < report.size() && report[at].rfind(heading, 0) != 0) ++at;
  while (at < report.size() && report[at] != kRule) ++at;
  std::vector<std::string> rows;
  for (++at; at < report.size() && report[at] != kRule; ++at) rows.push_back(report[at]);
  return rows;
}

// The line after a table's closing rule that starts with `start`.
inline std::string lineStarting(const std::vector<std::string>& report, const std::string& start) {
  for (const std::string& line : report) {
    if (line.rfind(start, 0) == 0) return line;
  }
  return "";
}

inline std::string percent(std::int64_t part, std::int64_t whole) {
  if (whole <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

inline std::size_t barLength(std::int64_t part, std::int64_t largest, int width) {
  if (part <= 0) return 0;
  return std::max<std::size_t>(
      1, static_cast<std::size_t>(std::lround(static_cast<double>(part) * width / static_cast<double>(largest))));
}

inline int weekdayOf(int year, int month, int day) {
  using namespace std::chrono;
  return static_cast<int>(weekday{sys_days{std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
                                           std::chrono::day{static_cast<unsigned>(day)}}}
                              .c_encoding());
}

inline const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

inline void expectPlainLines(const std::string& report) {
  for (const std::string& line : splitLines(report)) {
    EXPECT_LE(line.size(), 79u) << line;
    EXPECT_TRUE(line.empty() || line.back() != ' ') << "\"" << line << "\"";
    for (char c : line) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << line;
  }
}

// February 1995 at a hub: four addresses, six areas, no record at all on
// the 5th, 12th and 13th; ZEBRA and ALPHA end with the same traffic, and so
// do the links 2:250/1 and 1:100/3 in NET_DEV.
inline std::vector<Rec> februaryFixture() {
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
inline std::vector<AreaExpect> rankedAreas(const std::vector<Rec>& records) {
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

}  // namespace report_tables
