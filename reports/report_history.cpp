// The change against the period before, read from the store.
#include "report_history.h"

#include <algorithm>
#include <map>

#include "address_filter.h"
#include "calendar.h"
#include "change_text.h"
#include "mailer_dir.h"
#include "report_text.h"
#include "store_schema.h"

extern char** environ;

namespace {

constexpr std::size_t kNameEnd = 18;
constexpr std::size_t kNowEnd = 35;
constexpr std::size_t kBeforeEnd = 47;
constexpr std::size_t kChangeEnd = 57;

void addLine(ReportLines& lines, std::string line) { lines.push_back(fittedLine(std::move(line))); }

// The extract's 16 bytes as the store names the area: without the zero
// bytes that complete it.
std::string storeName(const AreaName& name) {
  std::size_t length = name.size();
  while (length > 0 && name[length - 1] == 0) --length;
  return std::string(reinterpret_cast<const char*>(name.data()), length);
}

void appendFigures(std::string& line, std::int64_t now, std::int64_t before) {
  padTo(line, kNameEnd);
  appendNumberRight(line, now, kNowEnd);
  appendNumberRight(line, before, kBeforeEnd);
  appendRight(line, changeText(before, now), kChangeEnd);
}

}  // namespace

ReportLines previousPeriodTable(const ReportTally& tally, const PeriodTraffic& before, std::int32_t firstDay,
                                std::int32_t lastDay) {
  ReportLines lines;
  lines.emplace_back();
  addLine(lines, " Against the " + countText(std::int64_t{lastDay} - firstDay + 1, "day", "days") + " before, " +
                     dateFromDayNumber(firstDay) + " through " + dateFromDayNumber(lastDay));
  if (!before.storeHoldsDays) {
    addLine(lines, " The traffic store holds no day of them.");
    lines.push_back(doubleRule());
    return lines;
  }
  std::string head = " Area";
  padTo(head, kNameEnd);
  appendRight(head, "Traffic", kNowEnd);
  appendRight(head, "Before", kBeforeEnd);
  appendRight(head, "Change", kChangeEnd);
  addLine(lines, head);
  lines.push_back(singleRule());
  if (before.areasExact) {
    struct Row {
      std::string name;
      std::int64_t now = 0, before = 0;
    };
    std::map<std::string, Row> rows;
    for (const AreaTotals& area : tally.areas) {
      Row& row = rows[storeName(area.name)];
      row.name = storeName(area.name);
      row.now += area.traffic;
    }
    for (const auto& [name, traffic] : before.areaTraffic) {
      Row& row = rows[name];
      row.name = name;
      row.before += traffic;
    }
    std::vector<Row> ranked;
    for (auto& [name, row] : rows) ranked.push_back(row);
    std::stable_sort(ranked.begin(), ranked.end(), [](const Row& a, const Row& b) {
      if (a.now != b.now) return a.now > b.now;
      return a.before > b.before;
    });
    for (const Row& row : ranked) {
      std::string line = " ";
      if (row.name.empty()) {
        line += "(no name)";
      } else {
        appendPrintable(line, row.name);
      }
      appendFigures(line, row.now, row.before);
      addLine(lines, line);
    }
  } else {
    addLine(lines, " (each area only without an address limit: the store's daily area tallies");
    addLine(lines, " count every link)");
  }
  lines.push_back(singleRule());
  std::string total = " Total traffic";
  appendFigures(total, tally.traffic, before.traffic);
  addLine(lines, total);
  std::string dups = " Total dups";
  appendFigures(dups, tally.dups, before.dups);
  addLine(lines, dups);
  lines.push_back(doubleRule());
  return lines;
}

ReportLines previousPeriodLines(const ReportTally& tally, const PeriodFrame& period, bool dupsOnly) {
  const std::string name = storeFileName();
  if (!entryExists(name) || period.problem != PeriodProblem::None) return {};
  ReportLines table;
  try {
    TrendFilter filter;
    filter.limits = addressFilterFrom(environ);
    filter.dupsOnly = dupsOnly;
    Database store = openStore(name, StoreAccess::Read);
    const std::int32_t lastDay = period.firstDay - 1;
    const std::int32_t firstDay = static_cast<std::int32_t>(lastDay - period.days() + 1);
    table = previousPeriodTable(tally, readPeriodTraffic(store, firstDay, lastDay, filter), firstDay, lastDay);
  } catch (const StoreError& error) {
    table.emplace_back();
    addLine(table, " The traffic store was not read: " + printableText(error.message));
    table.push_back(doubleRule());
  }
  return table;
}
