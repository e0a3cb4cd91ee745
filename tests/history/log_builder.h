// Logs of the 1990s built from fields for the store's tests: one record a
// day for each link that carries traffic that day, with some records of no
// traffic, some with duplicates and points in both forms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calendar.h"
#include "test_support.h"

namespace history_testing {

struct LogPlan {
  std::string firstDate = "01-01-1995";  // MM-DD-YYYY
  int days = 30;
  std::vector<std::string> areas = {"FIDONEWS", "LINUX", "PASCAL_ECHO_LONG"};
  std::vector<std::int16_t> nodes = {1, 2, 3};  // addresses 2:250/node
  std::uint32_t seed = 1;
};

inline std::uint32_t nextRandom(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

// The compact date YYMMDD of a day number.
inline std::string compactDate(std::int32_t day) { return dateToYymmdd(dateFromDayNumber(day)); }

inline std::vector<testing_support::RecordFields> planRecords(const LogPlan& plan) {
  std::vector<testing_support::RecordFields> records;
  std::uint32_t state = plan.seed;
  const std::int32_t first = dayNumberOf(plan.firstDate);
  for (std::int32_t day = first; day < first + plan.days; ++day) {
    for (const std::string& area : plan.areas) {
      for (const std::int16_t node : plan.nodes) {
        if (nextRandom(state) % 4 == 0) continue;  // no traffic that day
        testing_support::RecordFields f;
        f.date = compactDate(day);
        f.area = area;
        f.zone = 2;
        f.net = 250;
        f.node = node;
        // Traffic below 50 keeps the byte "9" (57) out of a traffic count,
        // so that records read out of line are never dated.
        f.traffic_count = static_cast<std::int16_t>(nextRandom(state) % 10 == 0 ? 0 : 1 + nextRandom(state) % 40);
        f.dup_count = static_cast<std::int16_t>(nextRandom(state) % 5 == 0 ? 1 + nextRandom(state) % 3 : 0);
        f.point = node == 3 && nextRandom(state) % 2 == 0 ? static_cast<std::int16_t>(0x2020) : 0;
        f.filler = static_cast<unsigned char>(nextRandom(state));
        records.push_back(f);
      }
    }
  }
  return records;
}

inline std::string planLog(const LogPlan& plan) { return testing_support::logBytes(planRecords(plan)); }

}  // namespace history_testing
