// Reading the sorted extract DL3.TST into the tallies a report is laid out
// from: per address, per area across all links, per address in each area,
// and per day of the period.
//
// DL3.TST holds 41-byte records sorted by zone, net, node, point (signed)
// and then the area's 16 bytes, as LSORT leaves them for mtally's command.
// One pass reads it; what the pass keeps grows with the addresses, areas
// and days the report lists, never with the records. A record that breaks
// the order stops the pass, since its totals could not be told apart from
// those of an earlier group.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "log_record.h"

// Why a period cannot be placed on the calendar.
enum class PeriodProblem { None, StartNotADate, EndNotADate, EndBeforeStart };

// The period of the report on the calendar: day numbers of common/calendar.
struct PeriodFrame {
  PeriodProblem problem = PeriodProblem::None;
  std::int32_t firstDay = 0;
  std::int32_t lastDay = 0;
  // The days of a placed period, both ends counted; 0 when not placed.
  std::int64_t days() const { return problem == PeriodProblem::None ? std::int64_t{lastDay} - firstDay + 1 : 0; }
};

// The day number of a real date MM-DD-YYYY of the years 1901 to 2099, or
// -1 for any other text.
std::int32_t dateTextDayNumber(std::string_view dateText);

// The period of the two period texts (MM-DD-YYYY, the century as the front
// end wrote it).
PeriodFrame periodFrame(std::string_view firstDate, std::string_view lastDate);

// The number of days from the first to the last date of the period, both
// counted, when the period can be placed; 0 otherwise.
std::int64_t periodDays(std::string_view firstDate, std::string_view lastDate);

using AreaName = std::array<unsigned char, kAreaSize>;

struct AddressTotals {
  std::int16_t zone = 0, net = 0, node = 0, point = 0;
  std::int64_t areas = 0;
  std::int64_t traffic = 0;
  std::int64_t dups = 0;
};

// An area across all links.
struct AreaTotals {
  AreaName name{};         // the extract's 16 bytes, zero bytes after the name
  std::int64_t links = 0;  // addresses that carried it
  std::int64_t traffic = 0;
  std::int64_t dups = 0;
};

// One address in one area.
struct LinkTotals {
  std::uint32_t address = 0;  // index into ReportTally::addresses
  std::uint32_t area = 0;     // index into ReportTally::areas
  std::int64_t traffic = 0;
  std::int64_t dups = 0;
};

struct ReportTally {
  std::vector<AddressTotals> addresses;  // in the extract's order
  std::vector<AreaTotals> areas;         // in the order first met
  std::vector<LinkTotals> links;         // in the extract's order, when kept
  // Per day of a placed period, when kept: index 0 is its first day.
  std::vector<std::int64_t> dayTraffic, dayDups;
  std::int64_t records = 0, traffic = 0, dups = 0;
  // Records whose date is no day of the period (undated, or outside it),
  // counted when the days are kept.
  std::int64_t unplacedRecords = 0, unplacedTraffic = 0, unplacedDups = 0;
  // Bytes after the last whole record (a truncated last record).
  std::int64_t partialBytes = 0;
};

// A record out of the sort order: its number (from 1) and the message.
struct ExtractOutOfOrder {
  std::int64_t recordNumber = 0;
  std::string message;
};

// The state of one pass.
struct TallyPass {
  ReportTally tally;
  bool keepLinks = false;
  bool keepDays = false;
  std::int32_t firstDay = 0;
  bool inGroup = false;
  unsigned char groupKey[kAreaSize + 8] = {};  // area, then zone, net, node, point
  std::int64_t groupTraffic = 0, groupDups = 0;
  bool addressOpen = false;
  // Each area's index into tally.areas, found by its name: open slots in
  // one flat array (a power of two of them, at most half of them taken),
  // so that finding an area costs a probe or two in the processor's cache
  // rather than a walk through a node of its own.
  struct AreaSlot {
    AreaName name{};
    std::uint32_t index = 0;  // the area's index + 1; 0 for a free slot
  };
  std::vector<AreaSlot> areaSlots;
  // For placing a date field on the period, per two-digit year and month
  // (YY * 13 + MM) under the century window: the days DD of the month
  // that lie in the period are those from `low` to `low + span`, each the
  // day index `base + DD`. A month without such a day has a `low` that no
  // two day digits reach.
  struct MonthSlot {
    std::uint64_t low = std::uint64_t{1} << 63;
    std::uint64_t span = 0;
    std::uint64_t base = 0;
  };
  MonthSlot months[100 * 13] = {};
  // Traffic and dups of each day side by side while the pass runs.
  std::vector<std::int64_t> dayCounts;
};

// A pass over records of `period`; links are kept for the detailed report,
// days for the summary (only when the period can be placed).
TallyPass startTally(const PeriodFrame& period, bool keepLinks, bool keepDays);
// Adds `count` whole records; a record out of order throws
// ExtractOutOfOrder.
void tallyRecords(TallyPass& pass, const unsigned char* records, std::size_t count);
// Closes the last group and gives the tally.
ReportTally finishTally(TallyPass& pass);

// The whole pass over an open extract (`name` for messages). Failures to
// read throw RunError.
ReportTally tallyExtract(int fd, const std::string& name, const PeriodFrame& period, bool keepLinks, bool keepDays);
