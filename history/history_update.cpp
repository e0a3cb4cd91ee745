// The store's update from the log, in one transaction.
#include "history_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "calendar.h"
#include "failure.h"
#include "files.h"
#include "log_record.h"
#include "mailer_dir.h"
#include "store_schema.h"

namespace {

constexpr std::size_t kChunkRecords = 1 << 15;  // 1.3 MB a read

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

int monthLength(int month, int year) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 ? 28 + isLeapYear(year) : kDays[month - 1];
}

void readAt(int fd, const std::string& name, std::int64_t offset, unsigned char* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (got < 0) {
      if (errno == EINTR) continue;
      throwErrno("reading " + name);
    }
    if (got == 0) {
      std::memset(out + done, 0, n - done);
      return;
    }
    done += static_cast<std::size_t>(got);
  }
}

std::string recordAt(int fd, const std::string& name, std::int64_t offset) {
  unsigned char bytes[kLogRecordSize];
  readAt(fd, name, offset, bytes, sizeof bytes);
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

struct Sums {
  std::int64_t traffic = 0, dups = 0, dupTraffic = 0;
  void add(std::int64_t t, std::int64_t d) {
    traffic += t;
    dups += d;
    if (d != 0) dupTraffic += t;
  }
};

// The ids of areas and addresses, those of the store loaded once and new
// ones inserted as they are met.
struct Names {
  std::unordered_map<std::string, std::int64_t> areas;
  std::unordered_map<std::uint64_t, std::int64_t> addresses;
  Statement insertArea, insertAddress;
};

Names loadNames(Database& store) {
  Names names;
  Statement areas = prepare(store, "SELECT id, name FROM area");
  while (step(areas)) names.areas.emplace(columnBlob(areas, 1), columnInt(areas, 0));
  Statement addresses = prepare(store, "SELECT id, zone, net, node, point FROM address");
  while (step(addresses)) {
    std::uint64_t key = 0;
    for (int k = 1; k <= 4; ++k) {
      key = (key << 16) | static_cast<std::uint16_t>(static_cast<std::int16_t>(columnInt(addresses, k)));
    }
    names.addresses.emplace(key, columnInt(addresses, 0));
  }
  names.insertArea = prepare(store, "INSERT INTO area (name) VALUES (?1)");
  names.insertAddress = prepare(store, "INSERT INTO address (zone, net, node, point) VALUES (?1, ?2, ?3, ?4)");
  return names;
}

std::int64_t areaId(Database& store, Names& names, const std::string& area) {
  const auto found = names.areas.find(area);
  if (found != names.areas.end()) return found->second;
  bindBlob(names.insertArea, 1, area);
  run(names.insertArea);
  const std::int64_t id = sqlite3_last_insert_rowid(store.handle);
  names.areas.emplace(area, id);
  return id;
}

std::int64_t addressId(Database& store, Names& names, std::int16_t zone, std::int16_t net, std::int16_t node,
                       std::int16_t point) {
  const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::uint16_t>(zone)) << 48) |
                            (static_cast<std::uint64_t>(static_cast<std::uint16_t>(net)) << 32) |
                            (static_cast<std::uint64_t>(static_cast<std::uint16_t>(node)) << 16) |
                            static_cast<std::uint16_t>(point);
  const auto found = names.addresses.find(key);
  if (found != names.addresses.end()) return found->second;
  bindInt(names.insertAddress, 1, zone);
  bindInt(names.insertAddress, 2, net);
  bindInt(names.insertAddress, 3, node);
  bindInt(names.insertAddress, 4, point);
  run(names.insertAddress);
  const std::int64_t id = sqlite3_last_insert_rowid(store.handle);
  names.addresses.emplace(key, id);
  return id;
}

// One link (area and address) as the log's bytes give it: the area cut to
// its length and completed by zero bytes, then zone, net, node and point
// (two blanks made 0), as three words, so that one lookup finds both ids.
struct LinkKey {
  std::uint64_t words[3] = {0, 0, 0};
  bool operator==(const LinkKey& other) const {
    return ((words[0] ^ other.words[0]) | (words[1] ^ other.words[1]) | (words[2] ^ other.words[2])) == 0;
  }
};

std::size_t linkHash(const LinkKey& key) {
  std::uint64_t h = key.words[0] * 0x9E3779B97F4A7C15ull;
  h = (h ^ (h >> 29) ^ key.words[1]) * 0xBF58476D1CE4E5B9ull;
  h = (h ^ (h >> 31) ^ key.words[2]) * 0x94D049BB133111EBull;
  return static_cast<std::size_t>(h ^ (h >> 32));
}

// The key of a record's link: the area's 16 bytes masked to its length.
LinkKey linkKeyOf(const unsigned char* bytes) {
  const std::size_t length = std::min<std::size_t>(bytes[kOffsetAreaLen], kAreaSize);
  LinkKey key;
  std::memcpy(key.words, bytes + kOffsetArea, 16);
  std::memcpy(&key.words[2], bytes + kOffsetZone, 8);
  // Little-endian words: the first `length` bytes are the low ones.
  const std::uint64_t low = length >= 8 ? ~0ull : (1ull << (8 * length)) - 1;
  const std::uint64_t high = length >= 16 ? ~0ull : length <= 8 ? 0 : (1ull << (8 * (length - 8))) - 1;
  key.words[0] &= low;
  key.words[1] &= high;
  if ((key.words[2] >> 48) == 0x2020) key.words[2] &= 0x0000FFFFFFFFFFFFull;
  return key;
}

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

void growLinkTable(LinkTable& table) {
  const std::size_t size = table.entries.empty() ? 1024 : table.entries.size() * 2;
  std::vector<LinkEntry> entries(size);
  for (const LinkEntry& entry : table.entries) {
    if (entry.slot == 0) continue;
    std::size_t at = linkHash(entry.key) & (size - 1);
    while (entries[at].slot != 0) at = (at + 1) & (size - 1);
    entries[at] = entry;
  }
  table.entries = std::move(entries);
}

// The entry of the key: its slot + 1, or 0 with `at` where it would go.
std::uint32_t findLink(const LinkTable& table, const LinkKey& key, std::size_t& at) {
  const std::size_t mask = table.entries.size() - 1;
  at = linkHash(key) & mask;
  while (table.entries[at].slot != 0) {
    if (table.entries[at].key == key) return table.entries[at].slot;
    at = (at + 1) & mask;
  }
  return 0;
}

// A day's tally of one area or address (by the piece's number, then by
// the store's id).
struct DayRow {
  std::int32_t day = 0;
  std::int32_t id = 0;
  Sums sums;
};

// Rows added many to a statement: binding and stepping one statement of
// 64 rows costs much less than 64 statements of one row. The statement's
// text is made once from a fixed pattern; only the values are bound.
struct RowBatch {
  int columns = 0;
  int rowsPerStatement = 64;
  Statement many, one;
  std::vector<std::int64_t> values;
};

RowBatch makeBatch(Database& store, const std::string& head, const std::string& tail, int columns) {
  RowBatch batch;
  batch.columns = columns;
  std::string row = "(";
  for (int c = 0; c < columns; ++c) row += c == 0 ? "?" : ", ?";
  row += ")";
  std::string rows = row;
  for (int r = 1; r < batch.rowsPerStatement; ++r) {
    rows += ", ";
    rows += row;
  }
  batch.many = prepare(store, (head + rows + tail).c_str());
  batch.one = prepare(store, (head + row + tail).c_str());
  batch.values.reserve(static_cast<std::size_t>(columns * batch.rowsPerStatement));
  return batch;
}

void runBatch(RowBatch& batch, Statement& statement, std::size_t from, int rows) {
  for (int k = 0; k < rows * batch.columns; ++k) {
    bindInt(statement, k + 1, batch.values[from + static_cast<std::size_t>(k)]);
  }
  run(statement);
}

void addRow(RowBatch& batch, std::initializer_list<std::int64_t> row) {
  batch.values.insert(batch.values.end(), row.begin(), row.end());
  if (batch.values.size() == static_cast<std::size_t>(batch.columns * batch.rowsPerStatement)) {
    runBatch(batch, batch.many, 0, batch.rowsPerStatement);
    batch.values.clear();
  }
}

void finishBatch(RowBatch& batch) {
  for (std::size_t at = 0; at < batch.values.size(); at += static_cast<std::size_t>(batch.columns)) {
    runBatch(batch, batch.one, at, 1);
  }
  batch.values.clear();
}

// The statements that add rows to the store's tallies, and the daily rows
// held until the end.
struct Pending {
  RowBatch addAreaDay, addAddressDay, addMonth;
};

constexpr const char* kAddSums =
    " DO UPDATE SET traffic = traffic + excluded.traffic, dups = dups + excluded.dups,"
    " dup_traffic = dup_traffic + excluded.dup_traffic";

Pending startPending(Database& store) {
  Pending pending;
  pending.addAreaDay = makeBatch(store, "INSERT INTO area_day (day, area, traffic, dups, dup_traffic) VALUES ",
                                 std::string(" ON CONFLICT (day, area)") + kAddSums, 5);
  pending.addAddressDay = makeBatch(store, "INSERT INTO address_day (day, address, traffic, dups, dup_traffic) VALUES ",
                                    std::string(" ON CONFLICT (day, address)") + kAddSums, 5);
  pending.addMonth =
      makeBatch(store, "INSERT INTO month_tally (month, area, address, traffic, dups, dup_traffic) VALUES ",
                std::string(" ON CONFLICT (month, area, address)") + kAddSums, 6);
  return pending;
}

void finishPending(Pending& pending) {
  finishBatch(pending.addAreaDay);
  finishBatch(pending.addAddressDay);
  finishBatch(pending.addMonth);
}

// The day of a date field, remembered for the run of records that share it.
struct DayCache {
  unsigned char field[kDateSize] = {};
  std::int32_t day = -1;
  bool valid = false;
};

bool fieldsEqual(const unsigned char* a, const unsigned char* b) {
  std::uint32_t a4, b4;
  std::uint16_t a2, b2;
  std::memcpy(&a4, a, 4);
  std::memcpy(&b4, b, 4);
  std::memcpy(&a2, a + 4, 2);
  std::memcpy(&b2, b + 4, 2);
  return a4 == b4 && a2 == b2;
}

std::int32_t cachedDay(DayCache& cache, const unsigned char* field, CenturyWindow window) {
  if (cache.valid && fieldsEqual(cache.field, field)) return cache.day;
  std::memcpy(cache.field, field, kDateSize);
  cache.day = storeDayOf(std::string_view(reinterpret_cast<const char*>(field), kDateSize), window);
  cache.valid = true;
  return cache.day;
}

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
std::int32_t firstCalendarDay() { return dayNumberOf("01-01-1901"); }
std::int32_t dayCount() { return dayNumberOf("12-31-2099") - firstCalendarDay() + 1; }
std::size_t dayIndex(std::int32_t day) { return static_cast<std::size_t>(day - firstCalendarDay()); }

void prepareReplacement(Database& store, int fd, const std::string& name, std::int64_t end, CenturyWindow window,
                        Replacement& replacement) {
  const std::int32_t firstDay = firstCalendarDay();
  const std::int32_t days = dayCount();
  replacement.logDays.assign(static_cast<std::size_t>(days), false);
  replacement.storeDays.assign(static_cast<std::size_t>(days), false);
  replacement.keptMonth.assign(kMonthLimit, false);
  // The log holds every day from its first dated record to its last: a
  // day between them without a record had no traffic.
  DayCache cache;
  std::int32_t logFirst = -1, logLast = -1;
  readRecords(fd, name, 0, end, [&](const unsigned char* bytes) {
    const std::int32_t day = cachedDay(cache, bytes + kOffsetDate, window);
    if (day < 0) return;
    if (logFirst < 0 || day < logFirst) logFirst = day;
    if (day > logLast) logLast = day;
  });
  for (std::int32_t day = logFirst; logFirst >= 0 && day <= logLast; ++day) replacement.logDays[dayIndex(day)] = true;
  Statement storeDays = prepare(store, "SELECT DISTINCT day FROM address_day");
  std::vector<bool> touched(kMonthLimit, false);
  while (step(storeDays)) {
    const std::int64_t day = columnInt(storeDays, 0);
    if (day >= firstDay && day < firstDay + days)
      replacement.storeDays[dayIndex(static_cast<std::int32_t>(day))] = true;
  }
  // Days are deleted in stretches that hold no day the store keeps.
  Statement deleteAreaDays = prepare(store, "DELETE FROM area_day WHERE day BETWEEN ?1 AND ?2");
  Statement deleteAddressDays = prepare(store, "DELETE FROM address_day WHERE day BETWEEN ?1 AND ?2");
  std::int32_t stretchStart = -1, stretchEnd = -1;
  const auto closeStretch = [&]() {
    if (stretchStart < 0) return;
    for (Statement* statement : {&deleteAreaDays, &deleteAddressDays}) {
      bindInt(*statement, 1, stretchStart);
      bindInt(*statement, 2, stretchEnd);
      run(*statement);
    }
    stretchStart = -1;
  };
  for (std::int32_t day = firstDay; day < firstDay + days; ++day) {
    const bool inLog = replacement.logDays[dayIndex(day)];
    const bool inStore = replacement.storeDays[dayIndex(day)];
    if (inLog) {
      if (stretchStart < 0) stretchStart = day;
      stretchEnd = day;
      touched[static_cast<std::size_t>(monthOfDay(day))] = true;
    } else if (inStore) {
      closeStretch();
      replacement.keptMonth[static_cast<std::size_t>(monthOfDay(day))] = true;
    }
  }
  closeStretch();
  Statement deleteMonth = prepare(store, "DELETE FROM month_tally WHERE month = ?1");
  for (std::int32_t month = 0; month < kMonthLimit; ++month) {
    if (touched[static_cast<std::size_t>(month)] && !replacement.keptMonth[static_cast<std::size_t>(month)]) {
      bindInt(deleteMonth, 1, month);
      run(deleteMonth);
    }
  }
}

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

void addTo(std::vector<Sums>& sums, std::vector<std::int64_t>& touched, std::int64_t id, std::int16_t traffic,
           std::int16_t dups) {
  const std::size_t at = static_cast<std::size_t>(id);
  if (at >= sums.size()) sums.resize(at + 1 + at / 2);
  Sums& entry = sums[at];
  if (entry.traffic == 0 && entry.dups == 0 && entry.dupTraffic == 0) touched.push_back(id);
  entry.add(traffic, dups);
}

// A day's sums go to the piece's rows. A sum that came back to zeros is
// kept as well: its records were counted.
void holdDay(std::vector<Sums>& sums, std::vector<std::int64_t>& touched, std::int32_t day, std::vector<DayRow>& rows) {
  for (const std::int64_t id : touched) {
    Sums& entry = sums[static_cast<std::size_t>(id)];
    rows.push_back(DayRow{day, static_cast<std::int32_t>(id), entry});
    entry = Sums{};
  }
  touched.clear();
}

void holdMonth(PieceTally& piece, std::int32_t month) {
  for (const std::uint32_t slot : piece.touchedLinks) {
    Sums& entry = piece.monthLink[slot];
    piece.months.push_back(PieceTally::MonthRow{month, slot, entry});
    entry = Sums{};
  }
  piece.touchedLinks.clear();
}

// The slot of the record's link, numbering its area and address the first
// time the piece meets them.
std::uint32_t pieceSlot(PieceTally& piece, const unsigned char* bytes) {
  const LinkKey key = linkKeyOf(bytes);
  if (piece.slots.entries.empty()) growLinkTable(piece.slots);
  std::size_t at = 0;
  if (const std::uint32_t found = findLink(piece.slots, key, at); found != 0) return found - 1;
  const std::size_t areaLength = std::min<std::size_t>(bytes[kOffsetAreaLen], kAreaSize);
  const std::string area(reinterpret_cast<const char*>(bytes + kOffsetArea), areaLength);
  const auto [areaAt, newArea] = piece.areaNumbers.emplace(area, static_cast<std::uint32_t>(piece.areaNames.size()));
  if (newArea) piece.areaNames.push_back(area);
  std::int16_t point = recordInt16(bytes, kOffsetPoint);
  if (point == 0x2020) point = 0;
  const std::array<std::int16_t, 4> address = {recordInt16(bytes, kOffsetZone), recordInt16(bytes, kOffsetNet),
                                               recordInt16(bytes, kOffsetNode), point};
  std::uint64_t addressKey = 0;
  for (const std::int16_t part : address) addressKey = (addressKey << 16) | static_cast<std::uint16_t>(part);
  const auto [addressAt, newAddress] =
      piece.addressNumbers.emplace(addressKey, static_cast<std::uint32_t>(piece.addresses.size()));
  if (newAddress) piece.addresses.push_back(address);
  const auto slot = static_cast<std::uint32_t>(piece.linkArea.size());
  piece.linkArea.push_back(areaAt->second);
  piece.linkAddress.push_back(addressAt->second);
  piece.monthLink.emplace_back();
  piece.slots.entries[at] = LinkEntry{key, slot + 1};
  if (++piece.slots.used * 2 > piece.slots.entries.size()) growLinkTable(piece.slots);
  return slot;
}

// Tallies the whole records from `from` to `to`. A month the store keeps
// days of takes the log's tallies only for the days the store did not
// have (`replacement`, unused when `grew`).
void tallyPiece(PieceTally& piece, int fd, const std::string& name, std::int64_t from, std::int64_t to,
                CenturyWindow window, bool grew, const Replacement& replacement) {
  DayCache cache;
  std::int32_t pendingDay = -1, pendingMonth = -1;
  readRecords(fd, name, from, to, [&](const unsigned char* bytes) {
    ++piece.recordsRead;
    const std::int32_t day = cachedDay(cache, bytes + kOffsetDate, window);
    if (day < 0) {
      ++piece.unreadable;
      return;
    }
    const std::int16_t traffic = recordInt16(bytes, kOffsetTrafficCount);
    if (traffic == 0) return;
    const std::int16_t dups = recordInt16(bytes, kOffsetDupCount);
    if (day != pendingDay) {
      if (pendingDay >= 0) {
        holdDay(piece.areaDay, piece.touchedAreas, pendingDay, piece.areaDays);
        holdDay(piece.addressDay, piece.touchedAddresses, pendingDay, piece.addressDays);
      }
      const std::int32_t month = monthOfDay(day);
      if (month != pendingMonth) {
        if (pendingMonth >= 0) holdMonth(piece, pendingMonth);
        pendingMonth = month;
      }
      pendingDay = day;
    }
    const std::uint32_t slot = pieceSlot(piece, bytes);
    addTo(piece.areaDay, piece.touchedAreas, piece.linkArea[slot], traffic, dups);
    addTo(piece.addressDay, piece.touchedAddresses, piece.linkAddress[slot], traffic, dups);
    if (grew || !replacement.keptMonth[static_cast<std::size_t>(pendingMonth)] ||
        !replacement.storeDays[dayIndex(day)]) {
      Sums& month = piece.monthLink[slot];
      if (month.traffic == 0 && month.dups == 0 && month.dupTraffic == 0) piece.touchedLinks.push_back(slot);
      month.add(traffic, dups);
    }
    ++piece.stored;
  });
  if (pendingDay >= 0) {
    holdDay(piece.areaDay, piece.touchedAreas, pendingDay, piece.areaDays);
    holdDay(piece.addressDay, piece.touchedAddresses, pendingDay, piece.addressDays);
  }
  if (pendingMonth >= 0) holdMonth(piece, pendingMonth);
}

// The pieces of a stretch of the log, at whole records, of about
// `recordsPerPiece` records each (one piece at least).
std::vector<std::pair<std::int64_t, std::int64_t>> pieceBounds(std::int64_t from, std::int64_t to,
                                                               std::int64_t recordsPerPiece) {
  const std::int64_t records = (to - from) / kLogRecordSize;
  const std::int64_t count = std::max<std::int64_t>(1, records / std::max<std::int64_t>(recordsPerPiece, 1));
  std::vector<std::pair<std::int64_t, std::int64_t>> bounds;
  for (std::int64_t k = 0; k < count; ++k) {
    const std::int64_t start = from + records * k / count * kLogRecordSize;
    const std::int64_t stop = k + 1 == count ? to : from + records * (k + 1) / count * kLogRecordSize;
    bounds.emplace_back(start, stop);
  }
  return bounds;
}

// The first and last day of an area or address and its days, of all its
// rows and of those whose records had duplicates; -1 for no day.
struct Span {
  std::int32_t firstDay = -1, lastDay = -1;
  std::int64_t days = 0;
  std::int32_t dupFirstDay = -1, dupLastDay = -1;
  std::int64_t dupDays = 0;
};

void countDay(Span& span, std::int32_t day, bool newRow, bool newDupDay) {
  if (newRow) {
    if (span.firstDay < 0 || day < span.firstDay) span.firstDay = day;
    span.lastDay = std::max(span.lastDay, day);
    ++span.days;
  }
  if (newDupDay) {
    if (span.dupFirstDay < 0 || day < span.dupFirstDay) span.dupFirstDay = day;
    span.dupLastDay = std::max(span.dupLastDay, day);
    ++span.dupDays;
  }
}

// How the spans follow an update: made from the rows written (a store
// without days), brought forward by the rows written (a log that grew),
// or counted again from the whole table (a whole read over kept days).
enum class SpanMode { Fresh, Grown, Recount };

struct SpanTable {
  const char* dayTable;     // "area_day" or "address_day"
  const char* idColumn;     // "area" or "address"
  std::vector<Span> spans;  // by id
  std::vector<char> known;  // the ids whose span is to be written
};

Span& spanOf(SpanTable& table, std::int64_t id) {
  const std::size_t at = static_cast<std::size_t>(id);
  if (at >= table.spans.size()) {
    table.spans.resize(at + 1 + at / 2);
    table.known.resize(table.spans.size(), 0);
  }
  table.known[at] = 1;
  return table.spans[at];
}

// For a grown log: the row the store already has for the day and id
// (whether there is one, and its traffic of records with duplicates).
struct OldRow {
  bool exists = false;
  std::int64_t dupTraffic = 0;
};

Span loadSpan(std::int64_t id, Statement& query) {
  Span span;
  bindInt(query, 1, id);
  if (step(query)) {
    span.firstDay = static_cast<std::int32_t>(columnInt(query, 0));
    span.lastDay = static_cast<std::int32_t>(columnInt(query, 1));
    span.days = columnInt(query, 2);
    span.dupFirstDay = static_cast<std::int32_t>(columnInt(query, 3));
    span.dupLastDay = static_cast<std::int32_t>(columnInt(query, 4));
    span.dupDays = columnInt(query, 5);
  }
  reset(query);
  return span;
}

// The rows of a grown log's pieces, translated to the store's ids: merged
// by day and id, each checked against the row the store has, written and
// counted into the spans.
void writeGrownDayRows(Database& store, std::vector<DayRow>& rows, RowBatch& add, SpanTable& table) {
  {
    // Rows of one day and id from two pieces are one row.
    std::map<std::pair<std::int32_t, std::int64_t>, Sums> merged;
    for (const DayRow& row : rows) {
      Sums& into = merged[{row.day, row.id}];
      into.traffic += row.sums.traffic;
      into.dups += row.sums.dups;
      into.dupTraffic += row.sums.dupTraffic;
    }
    const std::string spanName = std::string(table.idColumn) + "_span";
    const std::string spanSql =
        std::string("SELECT first_day, last_day, days, dup_first_day, dup_last_day, dup_days FROM ") + spanName +
        " WHERE " + table.idColumn + " = ?1";
    const std::string oldSql =
        std::string("SELECT dup_traffic FROM ") + table.dayTable + " WHERE day = ?1 AND " + table.idColumn + " = ?2";
    Statement spanQuery = prepare(store, spanSql.c_str());
    Statement oldQuery = prepare(store, oldSql.c_str());
    for (const auto& [key, sums] : merged) {
      const auto [day, id] = key;
      const bool loaded =
          static_cast<std::size_t>(id) < table.known.size() && table.known[static_cast<std::size_t>(id)];
      Span& span = spanOf(table, id);
      if (!loaded) span = loadSpan(id, spanQuery);
      OldRow old;
      // A day after the last the store has for the id is a new row.
      if (span.lastDay >= 0 && day <= span.lastDay) {
        bindInt(oldQuery, 1, day);
        bindInt(oldQuery, 2, id);
        if (step(oldQuery)) {
          old.exists = true;
          old.dupTraffic = columnInt(oldQuery, 0);
        }
        reset(oldQuery);
      }
      countDay(span, day, !old.exists, old.dupTraffic == 0 && sums.dupTraffic != 0);
      addRow(add, {day, id, sums.traffic, sums.dups, sums.dupTraffic});
    }
  }
  std::vector<DayRow>().swap(rows);
}

void writeSpans(Database& store, SpanTable& table, SpanMode mode) {
  const std::string spanName = std::string(table.idColumn) + "_span";
  if (mode == SpanMode::Recount) {
    // Every row again, in the table's order: kept days and new ones.
    execute(store, ("DELETE FROM " + spanName).c_str());
    table.spans.clear();
    table.known.clear();
    Statement rows =
        prepare(store, (std::string("SELECT day, ") + table.idColumn + ", dup_traffic FROM " + table.dayTable).c_str());
    while (step(rows)) {
      countDay(spanOf(table, columnInt(rows, 1)), static_cast<std::int32_t>(columnInt(rows, 0)), true,
               columnInt(rows, 2) != 0);
    }
  }
  Statement put =
      prepare(store, ("INSERT OR REPLACE INTO " + spanName + " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)").c_str());
  for (std::size_t id = 0; id < table.spans.size(); ++id) {
    if (!table.known[id]) continue;
    const Span& span = table.spans[id];
    bindInt(put, 1, static_cast<std::int64_t>(id));
    bindInt(put, 2, span.firstDay);
    bindInt(put, 3, span.lastDay);
    bindInt(put, 4, span.days);
    bindInt(put, 5, span.dupFirstDay);
    bindInt(put, 6, span.dupLastDay);
    bindInt(put, 7, span.dupDays);
    run(put);
  }
}

// The rows of a whole read, written as they come in the log's order: the
// rows of one day are merged by id (a day two pieces share gives a day and
// id twice) and written when the day ends. Only a log out of date order
// meets a day again later; its rows are added all the same, and its spans
// are then counted again from the table.
struct DayWriter {
  std::vector<Sums> sums;  // by id, for the day being merged
  std::vector<std::int64_t> touched;
  std::int32_t day = -1;
  bool outOfOrder = false;
};

void flushDay(DayWriter& writer, RowBatch& add, SpanTable& table, SpanMode mode) {
  std::sort(writer.touched.begin(), writer.touched.end());
  writer.touched.erase(std::unique(writer.touched.begin(), writer.touched.end()), writer.touched.end());
  for (const std::int64_t id : writer.touched) {
    Sums& sums = writer.sums[static_cast<std::size_t>(id)];
    if (mode == SpanMode::Fresh) countDay(spanOf(table, id), writer.day, true, sums.dupTraffic != 0);
    addRow(add, {writer.day, id, sums.traffic, sums.dups, sums.dupTraffic});
    sums = Sums{};
  }
  writer.touched.clear();
}

void writeDayRow(DayWriter& writer, const DayRow& row, RowBatch& add, SpanTable& table, SpanMode mode) {
  if (row.day != writer.day) {
    if (writer.day >= 0) flushDay(writer, add, table, mode);
    if (row.day < writer.day) writer.outOfOrder = true;
    writer.day = row.day;
  }
  const std::size_t at = static_cast<std::size_t>(row.id);
  if (at >= writer.sums.size()) writer.sums.resize(at + 1 + at / 2);
  Sums& into = writer.sums[at];
  if (into.traffic == 0 && into.dups == 0 && into.dupTraffic == 0) writer.touched.push_back(row.id);
  into.traffic += row.sums.traffic;
  into.dups += row.sums.dups;
  into.dupTraffic += row.sums.dupTraffic;
}

// Adds the pieces to the store one after another in the log's order:
// their areas and addresses given the store's ids (new ones inserted),
// their months' rows in key order month by month, their days' rows in day
// order; at the end the areas' and addresses' spans.
// A month's row by the store's ids.
struct MonthOut {
  std::int64_t area = 0, address = 0;
  Sums sums;
};

void writeMonthRows(Pending& pending, std::int32_t month, const std::vector<MonthOut>& rows) {
  for (const MonthOut& row : rows) {
    addRow(pending.addMonth, {month, row.area, row.address, row.sums.traffic, row.sums.dups, row.sums.dupTraffic});
  }
}

// Two lists of a month's rows in key order as one, a key in both summed.
std::vector<MonthOut> mergedMonthRows(const std::vector<MonthOut>& a, const std::vector<MonthOut>& b) {
  std::vector<MonthOut> merged;
  merged.reserve(a.size() + b.size());
  std::size_t i = 0, j = 0;
  const auto before = [](const MonthOut& x, const MonthOut& y) {
    return x.area != y.area ? x.area < y.area : x.address < y.address;
  };
  while (i < a.size() || j < b.size()) {
    if (j == b.size() || (i < a.size() && before(a[i], b[j]))) {
      merged.push_back(a[i++]);
    } else if (i == a.size() || before(b[j], a[i])) {
      merged.push_back(b[j++]);
    } else {
      MonthOut both = a[i++];
      both.sums.traffic += b[j].sums.traffic;
      both.sums.dups += b[j].sums.dups;
      both.sums.dupTraffic += b[j++].sums.dupTraffic;
      merged.push_back(both);
    }
  }
  return merged;
}

struct PieceAdder {
  Names names;
  // The last month of the piece added last, held back: the next piece
  // most often begins with the same month, and their rows are one.
  std::int32_t heldMonth = -1;
  std::vector<MonthOut> heldRows;
  std::vector<DayRow> areaRows, addressRows;  // a grown log's
  DayWriter areaWriter, addressWriter;
  SpanTable areaSpans{"area_day", "area", {}, {}};
  SpanTable addressSpans{"address_day", "address", {}, {}};
};

void addPiece(Database& store, PieceAdder& adder, PieceTally& piece, Pending& pending, SpanMode mode) {
  std::vector<std::int64_t> areaIds(piece.areaNames.size()), addressIds(piece.addresses.size());
  for (std::size_t k = 0; k < areaIds.size(); ++k) areaIds[k] = areaId(store, adder.names, piece.areaNames[k]);
  for (std::size_t k = 0; k < addressIds.size(); ++k) {
    const auto& a = piece.addresses[k];
    addressIds[k] = addressId(store, adder.names, a[0], a[1], a[2], a[3]);
  }
  for (std::size_t month = 0; month < piece.months.size();) {
    std::size_t next = month;
    while (next < piece.months.size() && piece.months[next].month == piece.months[month].month) ++next;
    std::vector<MonthOut> rows;
    rows.reserve(next - month);
    for (std::size_t k = month; k < next; ++k) {
      const PieceTally::MonthRow& row = piece.months[k];
      rows.push_back(MonthOut{areaIds[piece.linkArea[row.slot]], addressIds[piece.linkAddress[row.slot]], row.sums});
    }
    std::sort(rows.begin(), rows.end(), [](const MonthOut& x, const MonthOut& y) {
      return x.area != y.area ? x.area < y.area : x.address < y.address;
    });
    const std::int32_t number = piece.months[month].month;
    if (adder.heldMonth == number) {
      rows = mergedMonthRows(adder.heldRows, rows);
    } else if (adder.heldMonth >= 0) {
      writeMonthRows(pending, adder.heldMonth, adder.heldRows);
    }
    adder.heldMonth = -1;
    adder.heldRows.clear();
    if (next == piece.months.size()) {
      adder.heldMonth = number;
      adder.heldRows = std::move(rows);
    } else {
      writeMonthRows(pending, number, rows);
    }
    month = next;
  }
  // The days' rows in the log's order: a date-ordered log's rows go to the
  // end of the tables. A grown log's few rows are checked against the
  // store's at the end.
  const auto translate = [&](std::vector<DayRow>& rows, const std::vector<std::int64_t>& ids,
                             std::vector<DayRow>& grown, DayWriter& writer, RowBatch& add, SpanTable& table) {
    for (DayRow& row : rows) {
      row.id = static_cast<std::int32_t>(ids[static_cast<std::size_t>(row.id)]);
      if (mode == SpanMode::Grown) {
        grown.push_back(row);
      } else {
        writeDayRow(writer, row, add, table, mode);
      }
    }
  };
  translate(piece.areaDays, areaIds, adder.areaRows, adder.areaWriter, pending.addAreaDay, adder.areaSpans);
  translate(piece.addressDays, addressIds, adder.addressRows, adder.addressWriter, pending.addAddressDay,
            adder.addressSpans);
  piece = PieceTally{};
}

void finishPieces(Database& store, PieceAdder& adder, Pending& pending, SpanMode mode) {
  if (adder.heldMonth >= 0) writeMonthRows(pending, adder.heldMonth, adder.heldRows);
  if (mode == SpanMode::Grown) {
    writeGrownDayRows(store, adder.areaRows, pending.addAreaDay, adder.areaSpans);
    writeGrownDayRows(store, adder.addressRows, pending.addAddressDay, adder.addressSpans);
  } else {
    if (adder.areaWriter.day >= 0) flushDay(adder.areaWriter, pending.addAreaDay, adder.areaSpans, mode);
    if (adder.addressWriter.day >= 0) flushDay(adder.addressWriter, pending.addAddressDay, adder.addressSpans, mode);
    if (adder.areaWriter.outOfOrder || adder.addressWriter.outOfOrder) mode = SpanMode::Recount;
  }
  finishPending(pending);
  writeSpans(store, adder.areaSpans, mode);
  writeSpans(store, adder.addressSpans, mode);
}

// Tallies the pieces on up to four threads, taking them in the log's
// order, while this thread adds each finished piece to the store in that
// order: the store's writes, which only one thread can make, go on while
// the later pieces are tallied. The first failure of any piece is the
// failure of the update.
void tallyAndAdd(Database& store, int fd, const std::string& name, std::int64_t from, std::int64_t to,
                 CenturyWindow window, bool grew, const Replacement& replacement, std::int64_t recordsPerPiece,
                 SpanMode mode, UpdateOutcome& outcome) {
  const auto bounds = pieceBounds(from, to, recordsPerPiece);
  const std::size_t count = bounds.size();
  std::vector<PieceTally> pieces(count);
  std::vector<std::exception_ptr> failures(count);
  std::vector<char> done(count, 0);
  std::mutex lock;
  std::condition_variable finished;
  std::atomic<std::size_t> next{0};
  const auto work = [&]() {
    for (std::size_t k; (k = next.fetch_add(1)) < count;) {
      try {
        tallyPiece(pieces[k], fd, name, bounds[k].first, bounds[k].second, window, grew, replacement);
      } catch (...) {
        failures[k] = std::current_exception();
      }
      const std::lock_guard<std::mutex> guard(lock);
      done[k] = 1;
      finished.notify_all();
    }
  };
  const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threadCount = count == 1 ? 0 : std::min<std::size_t>({4, processors, count});
  std::vector<std::thread> threads;
  // However this thread leaves (a failure of the store), the workers stop
  // taking pieces and are joined.
  struct Joiner {
    std::vector<std::thread>& threads;
    std::atomic<std::size_t>& next;
    std::size_t count;
    ~Joiner() {
      next.store(count);
      for (std::thread& thread : threads) {
        if (thread.joinable()) thread.join();
      }
    }
  } joiner{threads, next, count};
  for (std::size_t t = 0; t < threadCount; ++t) threads.emplace_back(work);
  if (threadCount == 0) work();

  Pending pending = startPending(store);
  PieceAdder adder;
  adder.names = loadNames(store);
  for (std::size_t k = 0; k < count; ++k) {
    {
      std::unique_lock<std::mutex> guard(lock);
      finished.wait(guard, [&] { return done[k] != 0; });
    }
    if (failures[k]) std::rethrow_exception(failures[k]);
    outcome.recordsRead += pieces[k].recordsRead;
    outcome.unreadable += pieces[k].unreadable;
    outcome.stored += pieces[k].stored;
    addPiece(store, adder, pieces[k], pending, mode);
  }
  finishPieces(store, adder, pending, mode);
}

}  // namespace

std::int32_t storeDayOf(std::string_view field, CenturyWindow window) {
  if (field.size() != static_cast<std::size_t>(kDateSize) || !isDatedField(field, window)) return -1;
  for (char c : field) {
    if (!isDigit(static_cast<unsigned char>(c))) return -1;
  }
  const int yy = (field[0] - '0') * 10 + (field[1] - '0');
  const int month = (field[2] - '0') * 10 + (field[3] - '0');
  const int dayOfMonth = (field[4] - '0') * 10 + (field[5] - '0');
  const int year = centuryOf(yy, window) * 100 + yy;
  if (month < 1 || month > 12 || dayOfMonth < 1 || dayOfMonth > monthLength(month, year)) return -1;
  const std::string text =
      std::string(field.substr(2, 2)) + "-" + std::string(field.substr(4, 2)) + "-" + std::to_string(year);
  return dayNumberOf(text);
}

std::int32_t monthOfDay(std::int32_t day) {
  const std::string text = dateFromDayNumber(day);  // MM-DD-YYYY
  const int month = (text[0] - '0') * 10 + (text[1] - '0');
  const int year = std::stoi(text.substr(6));
  return year * 12 + month - 1;
}

UpdateOutcome updateStore(Database& store, int logFd, const std::string& logName, CenturyWindow window,
                          std::int64_t recordsPerPiece) {
  UpdateOutcome outcome;
  Transaction transaction(store);
  struct stat info {};
  if (::fstat(logFd, &info) != 0) throwErrno("reading " + logName);
  const std::int64_t size = info.st_size;
  const std::int64_t end = size - size % kLogRecordSize;
  outcome.partialBytes = size - end;

  Statement position = prepare(store, "SELECT byte_offset, first_record, last_record, unreadable FROM log_position");
  if (!step(position)) throw StoreError{store.name + " has lost its log position"};
  const std::int64_t offset = columnInt(position, 0);
  const std::string firstRecord = columnBlob(position, 1);
  const std::string lastRecord = columnBlob(position, 2);
  const std::int64_t unreadableBefore = columnInt(position, 3);
  reset(position);

  const bool grew = offset > 0 && offset <= end && recordAt(logFd, logName, 0) == firstRecord &&
                    recordAt(logFd, logName, offset - kLogRecordSize) == lastRecord;
  if (grew && offset == end) {
    outcome.unchanged = true;
    transaction.commit();
    return outcome;
  }
  outcome.wholeLog = !grew;
  const std::int64_t from = grew ? offset : 0;

  // A bigger page cache keeps the tables' last pages in memory while a
  // long log is added.
  execute(store, "PRAGMA cache_size = -32768");
  Replacement replacement;
  SpanMode spanMode = SpanMode::Grown;
  if (!grew) {
    // A store without days has nothing to replace: the log's days are
    // only added.
    Statement anyDay = prepare(store, "SELECT 1 FROM address_day LIMIT 1");
    if (step(anyDay)) {
      spanMode = SpanMode::Recount;
      prepareReplacement(store, logFd, logName, end, window, replacement);
    } else {
      spanMode = SpanMode::Fresh;
      replacement.storeDays.assign(static_cast<std::size_t>(dayCount()), false);
      replacement.keptMonth.assign(kMonthLimit, false);
    }
  }

  tallyAndAdd(store, logFd, logName, from, end, window, grew, replacement, recordsPerPiece, spanMode, outcome);

  Statement setPosition = prepare(store,
                                  "UPDATE log_position SET byte_offset = ?1, first_record = ?2, last_record = ?3,"
                                  " unreadable = ?4");
  bindInt(setPosition, 1, end);
  bindBlob(setPosition, 2, end > 0 ? recordAt(logFd, logName, 0) : std::string());
  bindBlob(setPosition, 3, end > 0 ? recordAt(logFd, logName, end - kLogRecordSize) : std::string());
  bindInt(setPosition, 4, (grew ? unreadableBefore : 0) + outcome.unreadable);
  run(setPosition);
  transaction.commit();
  return outcome;
}

UpdateOutcome updateStoreFile(const std::string& storeName, bool create, CenturyWindow window,
                              std::int64_t recordsPerPiece) {
  Database store = openStore(storeName, create ? StoreAccess::Create : StoreAccess::Write);
  const std::string logName = mailerFileName("HUBMAIL.DL3");
  const int fd = ::open(logName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) throwErrno("opening " + logName);
    // No log yet: an empty one.
    const int empty = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (empty < 0) throwErrno("opening " + logName);
    try {
      UpdateOutcome outcome = updateStore(store, empty, logName, window, recordsPerPiece);
      ::close(empty);
      return outcome;
    } catch (...) {
      ::close(empty);
      throw;
    }
  }
  try {
    UpdateOutcome outcome = updateStore(store, fd, logName, window, recordsPerPiece);
    ::close(fd);
    return outcome;
  } catch (...) {
    ::close(fd);
    throw;
  }
}
