// The log read in pieces and tallied without the store, for the store's
// update: whole records read from a byte offset to another, the day of a
// record's date field, and the tallies of one piece by the piece's own
// numbers of areas, addresses and links, so that pieces can be tallied on
// several threads and given the store's ids one after the other.
// Internal to the update (history_update.h): only it and its parts use
// update_detail.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "century.h"
#include "log_record.h"

namespace update_detail {

constexpr std::size_t kChunkRecords = 1 << 15;  // 1.3 MB a read

// Reads `n` bytes at `offset`; bytes past the end of the log are zeros.
// A failure throws RunError naming `name`.
void readAt(int fd, const std::string& name, std::int64_t offset, unsigned char* out, std::size_t n);

// The record's bytes at `offset`.
std::string recordAt(int fd, const std::string& name, std::int64_t offset);

struct Sums {
  std::int64_t traffic = 0, dups = 0, dupTraffic = 0;
  void add(std::int64_t t, std::int64_t d) {
    traffic += t;
    dups += d;
    if (d != 0) dupTraffic += t;
  }
};

// One link (area and address) as the log's bytes give it: the area cut to
// its length and completed by zero bytes, then zone, net, node and point
// (two blanks made 0), as three words, so that one lookup finds both ids.
struct LinkKey {
  std::uint64_t words[3] = {0, 0, 0};
  bool operator==(const LinkKey& other) const {
    return ((words[0] ^ other.words[0]) | (words[1] ^ other.words[1]) | (words[2] ^ other.words[2])) == 0;
  }
};

// The slots of the links met, found by their key: open addressing in a
// table of a power of two, kept at most half full, each entry the key and
// its slot in one cache line, so that a record's link is found with one
// hash and, mostly, one comparison.
struct LinkEntry {
  LinkKey key;
  std::uint32_t slot = 0;  // slot + 1; 0 for an empty entry
};

struct LinkTable {
  std::vector<LinkEntry> entries;
  std::size_t used = 0;
};

// A day's tally of one area or address (by the piece's number, then by
// the store's id).
struct DayRow {
  std::int32_t day = 0;
  std::int32_t id = 0;
  Sums sums;
};

// The day of a date field, remembered for the run of records that share it.
struct DayCache {
  unsigned char field[kDateSize] = {};
  std::int32_t day = -1;
  bool valid = false;
};

std::int32_t cachedDay(DayCache& cache, const unsigned char* field, CenturyWindow window);

// Reads the whole records from `from` to `to` (byte offsets) and hands
// each one's bytes to `each`.
template <typename Each>
void readRecords(int fd, const std::string& name, std::int64_t from, std::int64_t to, Each each) {
  std::vector<unsigned char> buffer(kChunkRecords * kLogRecordSize);
  for (std::int64_t at = from; at < to;) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::int64_t>(to - at, static_cast<std::int64_t>(buffer.size())));
    readAt(fd, name, at, buffer.data(), n);
    for (std::size_t k = 0; k + kLogRecordSize <= n; k += kLogRecordSize) each(buffer.data() + k);
    at += static_cast<std::int64_t>(n);
  }
}

// What a whole read replaces: the days the log holds, and for each month
// it touches whether the store keeps days of that month the log lacks.
struct Replacement {
  std::vector<bool> logDays;    // by day number
  std::vector<bool> storeDays;  // by day number, before the update
  std::vector<bool> keptMonth;  // by month: the store keeps some of its days
};

constexpr std::int32_t kMonthLimit = 2100 * 12;

// Days are kept in vectors from 01-01-1901 to 12-31-2099, the calendar's
// range.
std::int32_t firstCalendarDay();
std::int32_t dayCount();
std::size_t dayIndex(std::int32_t day);

// The tallies of one piece of the log, made without the store: areas,
// addresses and links numbered in the order the piece meets them, so that
// pieces can be tallied side by side and their numbers turned into the
// store's ids afterwards, one piece after the other in the log's order.
struct PieceTally {
  LinkTable slots;
  std::vector<std::uint32_t> linkArea, linkAddress;  // by slot: local numbers
  std::unordered_map<std::string, std::uint32_t> areaNumbers;
  std::vector<std::string> areaNames;
  std::unordered_map<std::uint64_t, std::uint32_t> addressNumbers;
  std::vector<std::array<std::int16_t, 4>> addresses;
  // The day and the month being tallied, by local number and slot.
  std::vector<Sums> areaDay, addressDay, monthLink;
  std::vector<std::int64_t> touchedAreas, touchedAddresses;
  std::vector<std::uint32_t> touchedLinks;
  // What the piece gives: the days' rows and the months' rows by slot, in
  // the order of the log.
  std::vector<DayRow> areaDays, addressDays;
  struct MonthRow {
    std::int32_t month = 0;
    std::uint32_t slot = 0;
    Sums sums;
  };
  std::vector<MonthRow> months;
  std::int64_t recordsRead = 0, unreadable = 0, stored = 0;
};

// Tallies the whole records from `from` to `to`. A month the store keeps
// days of takes the log's tallies only for the days the store did not
// have (`replacement`, unused when `grew`).
void tallyPiece(PieceTally& piece, int fd, const std::string& name, std::int64_t from, std::int64_t to,
                CenturyWindow window, bool grew, const Replacement& replacement);

// The pieces of a stretch of the log, at whole records, of about
// `recordsPerPiece` records each (one piece at least).
std::vector<std::pair<std::int64_t, std::int64_t>> pieceBounds(std::int64_t from, std::int64_t to,
                                                               std::int64_t recordsPerPiece);

}  // namespace update_detail
