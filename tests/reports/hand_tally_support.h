// What the format tests share: report tallies built here by hand from a
// few cases, laid out as the modules lay them out, and what the tally says
// worked out here (the areas ranked, the names in UTF-8).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "report_csv.h"
#include "report_files.h"
#include "report_html.h"
#include "report_json.h"
#include "report_text.h"

namespace hand_tally_testing {

using nlohmann::json;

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

inline AreaName areaName(const std::string& bytes) {
  AreaName name{};
  std::memcpy(name.data(), bytes.data(), std::min(bytes.size(), name.size()));
  return name;
}

// The tally the modules would make of the case: totals summed here, each
// link's traffic spread over the days of the period (the first day takes
// what does not divide), the unplaced traffic on no day.
inline ReportTally handTally(const HandCase& c) {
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

inline const std::vector<HandAddress> kHub = {{1, 100, 3, 0}, {2, 250, 1, 0}, {2, 250, 1, 5}, {2, 2480, 12, 230}};

// An area name with code page 437 letters, markup and CSV specials, and
// control bytes (a line feed and a carriage return among them).
inline const std::string kOddArea = std::string("\x82t\x84 <&>\",\x01\x0A\x0D\x1B\x7F\xE1", 15);
inline const std::string kOddAreaUtf8 =
    "\xC3\xA9t\xC3\xA4 <&>\",\xE2\x98\xBA\xE2\x97\x99\xE2\x99\xAA\xE2\x86\x90\xE2\x8C\x82\xC3\x9F";

inline const std::vector<HandCase>& handCases() {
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

inline Laid laidOut(const HandCase& c) {
  return Laid{{c.first, c.last, "2", "250", "1", c.kind == ReportKind::Detail ? "FEB_DET.059" : "FEB_SUM.059"},
              "Zones 1 to 2",
              handTally(c)};
}

// ---- what the tally says, worked out here ----

inline std::string addressName(const HandAddress& a) {
  return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node) +
         (a.point != 0 ? "." + std::to_string(a.point) : "");
}

inline std::string utf8Name(const std::string& area) {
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
inline std::vector<AreaExpected> rankedAreas(const HandCase& c) {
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

inline std::int64_t asNumber(const json& cell) { return std::stoll(cell.get<std::string>()); }

}  // namespace hand_tally_testing
