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
  std::int16_t zone = 0, net = 0, node = 0, point = 0;
  bool passes = true;
};

std::unordered_map<std::int64_t, AddressRow> readAddresses(Database& store, const TrendFilter& filter) {
  std::unordered_map<std::int64_t, AddressRow> addresses;
  Statement query = prepare(store, "SELECT id, zone, net, node, point FROM address");
  while (step(query)) {
    AddressRow row;
    row.zone = static_cast<std::int16_t>(columnInt(query, 1));
    row.net = static_cast<std::int16_t>(columnInt(query, 2));
    row.node = static_cast<std::int16_t>(columnInt(query, 3));
    row.point = static_cast<std::int16_t>(columnInt(query, 4));
    row.passes = passesLimits(filter.limits, row.zone, row.net);
    addresses.emplace(columnInt(query, 0), row);
  }
  return addresses;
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

  const auto addresses = readAddresses(store, filter);
  const auto areaNames = readAreaNames(store);

  // Per address and day: the months' traffic, dups and links, and each
  // address's days.
  {
    std::vector<std::unordered_set<std::int64_t>> monthLinks(monthCount);
    std::map<std::int64_t, TrendLink> links;
    Statement query = prepare(store, "SELECT day, address, traffic, dups, dup_traffic FROM address_day");
    while (step(query)) {
      const auto found = addresses.find(columnInt(query, 1));
      if (found == addresses.end() || !found->second.passes) continue;
      const std::int64_t traffic = countedTraffic(query, 2, filter);
      if (traffic == 0) continue;
      const std::int32_t day = static_cast<std::int32_t>(columnInt(query, 0));
      const std::int64_t dups = columnInt(query, 3);
      TrendLink& link = links[found->first];
      link.zone = found->second.zone;
      link.net = found->second.net;
      link.node = found->second.node;
      link.point = found->second.point;
      if (link.firstDay < 0 || day < link.firstDay) link.firstDay = day;
      link.lastDay = std::max(link.lastDay, day);
      ++link.days;
      if (data.firstDay < 0 || day < data.firstDay) data.firstDay = day;
      data.lastDay = std::max(data.lastDay, day);
      if (day < monthStart[0] || day >= monthStart[monthCount]) continue;
      const std::size_t k =
          static_cast<std::size_t>(std::upper_bound(monthStart.begin(), monthStart.end(), day) - monthStart.begin()) - 1;
      data.months[k].traffic += traffic;
      data.months[k].dups += dups;
      monthLinks[k].insert(found->first);
      if (day - monthStart[k] + 1 <= dayOfMonth) {
        data.toDateTraffic[k] += traffic;
        data.toDateDups[k] += dups;
      }
    }
    for (std::size_t k = 0; k < monthCount; ++k) data.months[k].links = static_cast<std::int64_t>(monthLinks[k].size());
    for (auto& [id, link] : links) data.links.push_back(link);
  }

  // Per month, area and address: the areas of each month and each area's
  // months.
  std::map<std::int64_t, TrendArea> areas;
  {
    std::vector<std::unordered_set<std::int64_t>> monthAreas(monthCount);
    Statement query = prepare(store,
                              "SELECT month, area, address, traffic, dups, dup_traffic FROM month_tally"
                              " WHERE month BETWEEN ?1 AND ?2");
    bindInt(query, 1, earliestMonth);
    bindInt(query, 2, lastMonth);
    while (step(query)) {
      const auto found = addresses.find(columnInt(query, 2));
      if (found == addresses.end() || !found->second.passes) continue;
      const std::int64_t traffic = countedTraffic(query, 3, filter);
      if (traffic == 0) continue;
      const std::size_t k = static_cast<std::size_t>(columnInt(query, 0) - earliestMonth);
      const std::int64_t areaKey = columnInt(query, 1);
      monthAreas[k].insert(areaKey);
      if (k >= 12) {
        TrendArea& area = areas[areaKey];
        area.monthTraffic.resize(static_cast<std::size_t>(shownMonths));
        area.monthTraffic[k - 12] += traffic;
        area.traffic += traffic;
      }
    }
    for (std::size_t k = 0; k < monthCount; ++k) data.months[k].areas = static_cast<std::int64_t>(monthAreas[k].size());
  }

  // Per area and day: each area's days. Under an address limit the days
  // of all links are counted; an area is listed when the limit leaves it
  // traffic in the shown months or it had traffic before them.
  {
    std::unordered_set<std::int64_t> limitedAreas;
    const bool limited = limitsInForce(filter.limits);
    if (limited) {
      Statement query = prepare(store, "SELECT DISTINCT area FROM month_tally WHERE address = ?1");
      for (const auto& [id, row] : addresses) {
        if (!row.passes) continue;
        bindInt(query, 1, id);
        while (step(query)) limitedAreas.insert(columnInt(query, 0));
        reset(query);
      }
    }
    Statement query = prepare(store, "SELECT day, area, traffic, dups, dup_traffic FROM area_day");
    while (step(query)) {
      const std::int64_t areaKey = columnInt(query, 1);
      if (limited && limitedAreas.count(areaKey) == 0) continue;
      if (countedTraffic(query, 2, filter) == 0) continue;
      const std::int32_t day = static_cast<std::int32_t>(columnInt(query, 0));
      TrendArea& area = areas[areaKey];
      if (area.firstDay < 0 || day < area.firstDay) area.firstDay = day;
      area.lastDay = std::max(area.lastDay, day);
      ++area.days;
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
  const auto addresses = readAddresses(store, filter);
  Statement days = prepare(store, "SELECT day, address, traffic, dups, dup_traffic FROM address_day"
                                  " WHERE day BETWEEN ?1 AND ?2");
  bindInt(days, 1, firstDay);
  bindInt(days, 2, lastDay);
  while (step(days)) {
    const auto found = addresses.find(columnInt(days, 1));
    if (found == addresses.end() || !found->second.passes) continue;
    const std::int64_t traffic = countedTraffic(days, 2, filter);
    if (traffic == 0) continue;
    result.traffic += traffic;
    result.dups += columnInt(days, 3);
  }
  Statement earliest = prepare(store, "SELECT 1 FROM address_day WHERE day <= ?1 LIMIT 1");
  bindInt(earliest, 1, lastDay);
  result.storeHoldsDays = step(earliest);

  result.areasExact = !limitsInForce(filter.limits);
  const auto names = readAreaNames(store);
  std::map<std::string, std::int64_t> perArea;
  Statement areaDays = prepare(store, "SELECT area, traffic, dups, dup_traffic FROM area_day"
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
