// The trend's figures, read from the store in a few passes over its
// tables.
#include "trend_data.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "calendar.h"
#include "history_update.h"

namespace {

// The first day of a month number.
std::int32_t firstDayOfMonth(std::int32_t month) {
  const int year = month / 12;
  const int m = month % 12 + 1;
  std::string text;
  if (m < 10) text += '0';
  text += std::to_string(m);
  text += "-01-";
  text += std::to_string(year);
  return dayNumberOf(text);
}

struct AddressRow {
  bool known = false;
  std::int16_t zone = 0, net = 0, node = 0, point = 0;
  bool passes = true;
};

// The addresses by id (ids are given from 1 on as addresses are met).
std::vector<AddressRow> readAddresses(Database& store, const TrendFilter& filter) {
  std::vector<AddressRow> addresses;
  Statement query = prepare(store, "SELECT id, zone, net, node, point FROM address");
  while (step(query)) {
    const std::int64_t id = columnInt(query, 0);
    if (id < 0 || id > (1 << 24)) continue;
    if (static_cast<std::size_t>(id) >= addresses.size()) addresses.resize(static_cast<std::size_t>(id) + 1);
    AddressRow& row = addresses[static_cast<std::size_t>(id)];
    row.known = true;
    row.zone = static_cast<std::int16_t>(columnInt(query, 1));
    row.net = static_cast<std::int16_t>(columnInt(query, 2));
    row.node = static_cast<std::int16_t>(columnInt(query, 3));
    row.point = static_cast<std::int16_t>(columnInt(query, 4));
    row.passes = passesLimits(filter.limits, row.zone, row.net);
  }
  return addresses;
}

const AddressRow* passingAddress(const std::vector<AddressRow>& addresses, std::int64_t id) {
  if (id < 0 || static_cast<std::size_t>(id) >= addresses.size()) return nullptr;
  const AddressRow& row = addresses[static_cast<std::size_t>(id)];
  return row.known && row.passes ? &row : nullptr;
}

std::unordered_map<std::int64_t, std::string> readAreaNames(Database& store) {
  std::unordered_map<std::int64_t, std::string> names;
  Statement query = prepare(store, "SELECT id, name FROM area");
  while (step(query)) names.emplace(columnInt(query, 0), columnBlob(query, 1));
  return names;
}

bool limitsInForce(const AddressFilter& limits) {
  const AddressFilter none;
  return limits.maxZone != none.maxZone || limits.minZone != none.minZone || limits.onlyNet > 0;
}

// The traffic a tally row counts under the filter: all of it, or with
// DUPS only that of the records with duplicates.
std::int64_t countedTraffic(Statement& row, int trafficColumn, const TrendFilter& filter) {
  return columnInt(row, filter.dupsOnly ? trafficColumn + 2 : trafficColumn);
}

}  // namespace

bool passesLimits(const AddressFilter& limits, std::int64_t zone, std::int64_t net) {
  if (zone > limits.maxZone || zone < limits.minZone) return false;
  return !(limits.onlyNet > 0 && net != limits.onlyNet);
}

// Each area's or address's first and last day and its days, as every
// update keeps them.
const char* spanQuery(bool areas) {
  return areas ? "SELECT area, first_day, last_day, days, dup_first_day, dup_last_day, dup_days FROM area_span"
               : "SELECT address, first_day, last_day, days, dup_first_day, dup_last_day, dup_days FROM address_span";
}

struct SpanRow {
  std::int32_t firstDay = -1, lastDay = -1;
  std::int64_t days = 0;
};

// The span of the row under the filter: with DUPS, that of the days whose
// records had duplicates.
SpanRow spanOf(Statement& row, const TrendFilter& filter) {
  const int first = filter.dupsOnly ? 4 : 1;
  return SpanRow{static_cast<std::int32_t>(columnInt(row, first)), static_cast<std::int32_t>(columnInt(row, first + 1)),
                 columnInt(row, first + 2)};
}

TrendData readTrendData(Database& store, std::int32_t today, int shownMonths, const TrendFilter& filter) {
  TrendData data;
  data.shownMonths = shownMonths;
  const std::int32_t lastMonth = monthOfDay(today);
  const std::int32_t firstMonth = lastMonth - shownMonths + 1;
  const std::int32_t earliestMonth = firstMonth - 12;
  const std::int32_t dayOfMonth = today - firstDayOfMonth(lastMonth) + 1;
  const std::size_t monthCount = static_cast<std::size_t>(lastMonth - earliestMonth + 1);
  data.months.resize(monthCount);
  std::vector<std::int32_t> monthStart(monthCount + 1);
  for (std::size_t k = 0; k <= monthCount; ++k) {
    monthStart[k] = firstDayOfMonth(earliestMonth + static_cast<std::int32_t>(k));
    if (k < monthCount) data.months[k].month = earliestMonth + static_cast<std::int32_t>(k);
  }
  data.toDateTraffic.assign(monthCount, 0);
  data.toDateDups.assign(monthCount, 0);

  const std::vector<AddressRow> addresses = readAddresses(store, filter);
  const auto areaNames = readAreaNames(store);

  // The months' traffic, dups and links: the days of the months read, one
  // range of the daily tallies per address.
  {
    Statement query = prepare(store,
                              "SELECT day, address, traffic, dups, dup_traffic FROM address_day"
                              " WHERE day BETWEEN ?1 AND ?2");
    bindInt(query, 1, monthStart[0]);
    bindInt(query, 2, monthStart[monthCount] - 1);
    std::vector<std::vector<bool>> active(monthCount, std::vector<bool>(addresses.size(), false));
    while (step(query)) {
      const std::int64_t id = columnInt(query, 1);
      if (passingAddress(addresses, id) == nullptr) continue;
      const std::int64_t traffic = countedTraffic(query, 2, filter);
      if (traffic == 0) continue;
      const std::int32_t day = static_cast<std::int32_t>(columnInt(query, 0));
      const std::size_t k =
          static_cast<std::size_t>(std::upper_bound(monthStart.begin(), monthStart.end(), day) - monthStart.begin()) -
          1;
      const std::int64_t dups = columnInt(query, 3);
      data.months[k].traffic += traffic;
      data.months[k].dups += dups;
      if (!active[k][static_cast<std::size_t>(id)]) {
        active[k][static_cast<std::size_t>(id)] = true;
        ++data.months[k].links;
      }
      if (day - monthStart[k] + 1 <= dayOfMonth) {
        data.toDateTraffic[k] += traffic;
        data.toDateDups[k] += dups;
      }
    }
  }

  // Each address's days.
  {
    Statement query = prepare(store, spanQuery(false));
    while (step(query)) {
      const AddressRow* row = passingAddress(addresses, columnInt(query, 0));
      const SpanRow span = spanOf(query, filter);
      if (row == nullptr || span.days == 0) continue;
      TrendLink link;
      link.zone = row->zone;
      link.net = row->net;
      link.node = row->node;
      link.point = row->point;
      link.firstDay = span.firstDay;
      link.lastDay = span.lastDay;
      link.days = span.days;
      if (data.firstDay < 0 || link.firstDay < data.firstDay) data.firstDay = link.firstDay;
      data.lastDay = std::max(data.lastDay, link.lastDay);
      data.links.push_back(link);
    }
  }

  // The areas of each month and each area's months, from the monthly
  // tallies of the months read.
  std::map<std::int64_t, TrendArea> areas;
  {
    std::vector<std::unordered_set<std::int64_t>> monthAreas(monthCount);
    Statement query = prepare(store,
                              "SELECT month, area, address, traffic, dups, dup_traffic FROM month_tally"
                              " WHERE month BETWEEN ?1 AND ?2");
    bindInt(query, 1, earliestMonth);
    bindInt(query, 2, lastMonth);
    while (step(query)) {
      if (passingAddress(addresses, columnInt(query, 2)) == nullptr) continue;
      const std::int64_t traffic = countedTraffic(query, 3, filter);
      if (traffic == 0) continue;
      const std::size_t k = static_cast<std::size_t>(columnInt(query, 0) - earliestMonth);
      const std::int64_t areaKey = columnInt(query, 1);
      monthAreas[k].insert(areaKey);
      TrendArea& area = areas[areaKey];
      area.monthTraffic.resize(static_cast<std::size_t>(shownMonths));
      if (k >= 12) {
        area.monthTraffic[k - 12] += traffic;
        area.traffic += traffic;
      }
    }
    for (std::size_t k = 0; k < monthCount; ++k) data.months[k].areas = static_cast<std::int64_t>(monthAreas[k].size());
  }

  // Each area's days. Under an address limit they count every link, and
  // the areas listed are those the limit leaves traffic in the months read.
  {
    const bool limited = limitsInForce(filter.limits);
    Statement query = prepare(store, spanQuery(true));
    while (step(query)) {
      const std::int64_t areaKey = columnInt(query, 0);
      const SpanRow span = spanOf(query, filter);
      if (span.days == 0 || (limited && areas.count(areaKey) == 0)) continue;
      TrendArea& area = areas[areaKey];
      area.firstDay = span.firstDay;
      area.lastDay = span.lastDay;
      area.days = span.days;
    }
  }
  for (auto& [id, area] : areas) {
    const auto name = areaNames.find(id);
    if (name != areaNames.end()) area.name = name->second;
    area.monthTraffic.resize(static_cast<std::size_t>(shownMonths));
    data.areas.push_back(std::move(area));
  }

  Statement position = prepare(store, "SELECT unreadable FROM log_position");
  if (step(position)) data.unreadable = columnInt(position, 0);
  return data;
}

PeriodTraffic readPeriodTraffic(Database& store, std::int32_t firstDay, std::int32_t lastDay,
                                const TrendFilter& filter) {
  PeriodTraffic result;
  const std::vector<AddressRow> addresses = readAddresses(store, filter);
  Statement days = prepare(store,
                           "SELECT address, traffic, dups, dup_traffic FROM address_day"
                           " WHERE day BETWEEN ?1 AND ?2");
  bindInt(days, 1, firstDay);
  bindInt(days, 2, lastDay);
  while (step(days)) {
    if (passingAddress(addresses, columnInt(days, 0)) == nullptr) continue;
    const std::int64_t traffic = countedTraffic(days, 1, filter);
    if (traffic == 0) continue;
    result.traffic += traffic;
    result.dups += columnInt(days, 2);
  }
  Statement earliest = prepare(store, "SELECT 1 FROM address_day WHERE day <= ?1 LIMIT 1");
  bindInt(earliest, 1, lastDay);
  result.storeHoldsDays = step(earliest);

  result.areasExact = !limitsInForce(filter.limits);
  const auto names = readAreaNames(store);
  std::map<std::string, std::int64_t> perArea;
  Statement areaDays = prepare(store,
                               "SELECT area, traffic, dups, dup_traffic FROM area_day"
                               " WHERE day BETWEEN ?1 AND ?2");
  bindInt(areaDays, 1, firstDay);
  bindInt(areaDays, 2, lastDay);
  while (step(areaDays)) {
    const std::int64_t traffic = countedTraffic(areaDays, 1, filter);
    if (traffic == 0) continue;
    const auto name = names.find(columnInt(areaDays, 0));
    if (name != names.end()) perArea[name->second] += traffic;
  }
  result.areaTraffic.assign(perArea.begin(), perArea.end());
  return result;
}
