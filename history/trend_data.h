// What the trend report is laid out from, read from the traffic store.
//
// The filters of mtally apply: the address limits (MAXZONE, MINZONE,
// ONLYNET) and DUPS (only the traffic of records with duplicates). Traffic,
// duplicates and links come from the daily tallies per address, so they
// are exact to the day under every filter; the areas of a month and each
// area's months from the monthly tallies per area and address. An area's
// days (first and last seen, days with traffic) come from the daily
// tallies per area, which count every link: under an address limit they
// are those of all links, and the report says so; the areas listed then
// are those the limit leaves traffic in the months read (the shown months
// and the twelve before them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "address_filter.h"
#include "sqlite_store.h"

struct TrendFilter {
  AddressFilter limits;
  bool dupsOnly = false;
};

// Whether an address passes the limits, as mtally's extract decides it.
bool passesLimits(const AddressFilter& limits, std::int64_t zone, std::int64_t net);

struct TrendMonth {
  std::int32_t month = 0;  // year * 12 + month - 1
  std::int64_t traffic = 0, dups = 0, areas = 0, links = 0;
};

struct TrendArea {
  std::string name;                          // the area's bytes as the log holds them
  std::int32_t firstDay = -1, lastDay = -1;  // -1: no day with traffic
  std::int64_t days = 0;
  std::vector<std::int64_t> monthTraffic;  // the shown months, oldest first
  std::int64_t traffic = 0;                // over the shown months
};

struct TrendLink {
  std::int16_t zone = 0, net = 0, node = 0, point = 0;
  std::int32_t firstDay = -1, lastDay = -1;
  std::int64_t days = 0;
};

struct TrendData {
  // The shown months and the twelve before them, oldest first.
  std::vector<TrendMonth> months;
  int shownMonths = 0;
  // The months' traffic and dups up to the same day of the month as
  // `today`: for the last month (which runs to date) against the month
  // before and the month a year earlier, in the order of `months`.
  std::vector<std::int64_t> toDateTraffic, toDateDups;
  std::vector<TrendArea> areas;              // every area with traffic under the filter
  std::vector<TrendLink> links;              // every address with traffic under the filter
  std::int64_t unreadable = 0;               // records of the log that held no date
  std::int32_t firstDay = -1, lastDay = -1;  // of the store, under the filter
};

// Reads the trend of the `shownMonths` months that end with the month of
// `today` (a day number).
TrendData readTrendData(Database& store, std::int32_t today, int shownMonths, const TrendFilter& filter);

// The traffic and dups of the days from `firstDay` to `lastDay` under the
// filter, in total and per area (area bytes as the log holds them). The
// areas are counted over all links under an address limit; `areasExact`
// says whether they follow the limit.
struct PeriodTraffic {
  std::int64_t traffic = 0, dups = 0;
  std::vector<std::pair<std::string, std::int64_t>> areaTraffic;
  bool areasExact = true;
  bool storeHoldsDays = false;  // the store has any day up to lastDay
};
PeriodTraffic readPeriodTraffic(Database& store, std::int32_t firstDay, std::int32_t lastDay,
                                const TrendFilter& filter);
