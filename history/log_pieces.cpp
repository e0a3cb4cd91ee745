// The log's records read and tallied piece by piece.
#include "log_pieces.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "calendar.h"
#include "failure.h"
#include "history_update.h"

namespace update_detail {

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

namespace {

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

bool fieldsEqual(const unsigned char* a, const unsigned char* b) {
  std::uint32_t a4, b4;
  std::uint16_t a2, b2;
  std::memcpy(&a4, a, 4);
  std::memcpy(&b4, b, 4);
  std::memcpy(&a2, a + 4, 2);
  std::memcpy(&b2, b + 4, 2);
  return a4 == b4 && a2 == b2;
}

}  // namespace

std::int32_t cachedDay(DayCache& cache, const unsigned char* field, CenturyWindow window) {
  if (cache.valid && fieldsEqual(cache.field, field)) return cache.day;
  std::memcpy(cache.field, field, kDateSize);
  cache.day = storeDayOf(std::string_view(reinterpret_cast<const char*>(field), kDateSize), window);
  cache.valid = true;
  return cache.day;
}

std::int32_t firstCalendarDay() { return dayNumberOf("01-01-1901"); }
std::int32_t dayCount() { return dayNumberOf("12-31-2099") - firstCalendarDay() + 1; }
std::size_t dayIndex(std::int32_t day) { return static_cast<std::size_t>(day - firstCalendarDay()); }

namespace {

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

}  // namespace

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

}  // namespace update_detail
