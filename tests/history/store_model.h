// The tests' own count of a log, kept apart from the store's code: the
// records of the log as mtally reads them (41 bytes each from the first
// byte), summed per day, area and address by plain maps; and the store's
// tables read back into the same shape.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <tuple>

#include "calendar.h"
#include "sqlite_store.h"

namespace history_testing {

struct Sums {
  std::int64_t traffic = 0, dups = 0, dupTraffic = 0;
  bool operator==(const Sums&) const = default;
};

using Address = std::tuple<int, int, int, int>;
// Day number, area bytes, address.
using LinkDay = std::tuple<std::int32_t, std::string, Address>;

struct Tallies {
  std::map<std::pair<std::int32_t, std::string>, Sums> areaDays;
  std::map<std::pair<std::int32_t, Address>, Sums> addressDays;
  std::map<std::tuple<std::int32_t, std::string, Address>, Sums> months;
  bool operator==(const Tallies&) const = default;
};

// Shown by the test framework when two tallies differ: the rows of each
// table, day and month numbers as they are.
inline void PrintTo(const Tallies& tallies, std::ostream* out) {
  *out << tallies.areaDays.size() << " area days, " << tallies.addressDays.size() << " address days, "
       << tallies.months.size() << " month rows:";
  std::size_t shown = 0;
  for (const auto& [key, sums] : tallies.areaDays) {
    if (++shown > 40) break;
    *out << "\n  " << key.first << " " << key.second << ": " << sums.traffic << "/" << sums.dups << "/"
         << sums.dupTraffic;
  }
  shown = 0;
  for (const auto& [key, sums] : tallies.months) {
    if (++shown > 40) break;
    *out << "\n  month " << std::get<0>(key) << " " << std::get<1>(key) << " node " << std::get<2>(std::get<2>(key))
         << "." << std::get<3>(std::get<2>(key)) << ": " << sums.traffic << "/" << sums.dups << "/" << sums.dupTraffic;
  }
}

inline int le16(const std::string& log, std::size_t at) {
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(static_cast<unsigned char>(log[at]) | (static_cast<unsigned char>(log[at + 1]) << 8)));
}

// The day of a date field of the 1990s (no century window), or -1.
inline std::int32_t dayOfField(const std::string& field) {
  if (field.size() != 6 || field[0] != '9') return -1;
  for (char c : field) {
    if (c < '0' || c > '9') return -1;
  }
  const int year = 1900 + std::stoi(field.substr(0, 2));
  const int month = std::stoi(field.substr(2, 2));
  const int day = std::stoi(field.substr(4, 2));
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return -1;
  const int length = month == 2 && year % 4 == 0 ? 29 : kDays[month - 1];
  if (day > length) return -1;
  return dayNumberOf(field.substr(2, 2) + "-" + field.substr(4, 2) + "-" + std::to_string(year));
}

// The month number (year * 12 + month - 1) of a day.
inline std::int32_t monthOf(std::int32_t day) {
  const std::string text = dateFromDayNumber(day);
  return std::stoi(text.substr(6)) * 12 + std::stoi(text.substr(0, 2)) - 1;
}

// Per day, area and address: what the log's records carry.
using LinkDays = std::map<LinkDay, Sums>;

struct LogCount {
  LinkDays days;
  std::int32_t firstDay = -1, lastDay = -1;  // of the dated records
  std::int64_t unreadable = 0;
};

inline LogCount countLog(const std::string& log) {
  LogCount count;
  for (std::size_t at = 0; at + 41 <= log.size(); at += 41) {
    const std::int32_t day = dayOfField(log.substr(at + 1, 6));
    if (day < 0) {
      ++count.unreadable;
      continue;
    }
    if (count.firstDay < 0 || day < count.firstDay) count.firstDay = day;
    count.lastDay = std::max(count.lastDay, day);
    const int traffic = le16(log, at + 39);
    if (traffic == 0) continue;
    const int dups = le16(log, at + 37);
    const std::size_t areaLength = std::min<std::size_t>(static_cast<unsigned char>(log[at + 12]), 16);
    int point = le16(log, at + 35);
    if (point == 0x2020) point = 0;
    Sums& sums = count.days[{day, log.substr(at + 13, areaLength),
                             Address{le16(log, at + 29), le16(log, at + 31), le16(log, at + 33), point}}];
    sums.traffic += traffic;
    sums.dups += dups;
    if (dups != 0) sums.dupTraffic += traffic;
  }
  return count;
}

// The store after a whole read of a log: the days from its first dated
// record to its last replaced by its counts, the others kept.
inline LinkDays replaceDays(const LinkDays& kept, const LogCount& log) {
  LinkDays result = log.days;
  for (const auto& [key, sums] : kept) {
    const std::int32_t day = std::get<0>(key);
    if (log.firstDay < 0 || day < log.firstDay || day > log.lastDay) result[key] = sums;
  }
  return result;
}

inline LinkDays addDays(LinkDays a, const LinkDays& b) {
  for (const auto& [key, sums] : b) {
    Sums& into = a[key];
    into.traffic += sums.traffic;
    into.dups += sums.dups;
    into.dupTraffic += sums.dupTraffic;
  }
  return a;
}

inline void addSums(Sums& into, const Sums& sums) {
  into.traffic += sums.traffic;
  into.dups += sums.dups;
  into.dupTraffic += sums.dupTraffic;
}

inline Tallies talliesOf(const LinkDays& days) {
  Tallies tallies;
  for (const auto& [key, sums] : days) {
    const auto& [day, area, address] = key;
    addSums(tallies.areaDays[{day, area}], sums);
    addSums(tallies.addressDays[{day, address}], sums);
    addSums(tallies.months[{monthOf(day), area, address}], sums);
  }
  return tallies;
}

inline Sums rowSums(Statement& row, int first) {
  return Sums{columnInt(row, first), columnInt(row, first + 1), columnInt(row, first + 2)};
}

// The store's three tallies by names instead of ids.
inline Tallies readTallies(Database& db) {
  Tallies tallies;
  Statement areaDays = prepare(db,
                               "SELECT d.day, a.name, d.traffic, d.dups, d.dup_traffic FROM area_day d"
                               " JOIN area a ON a.id = d.area");
  while (step(areaDays))
    tallies.areaDays[{static_cast<std::int32_t>(columnInt(areaDays, 0)), columnBlob(areaDays, 1)}] =
        rowSums(areaDays, 2);
  Statement addressDays = prepare(db,
                                  "SELECT d.day, a.zone, a.net, a.node, a.point, d.traffic, d.dups, d.dup_traffic"
                                  " FROM address_day d JOIN address a ON a.id = d.address");
  while (step(addressDays)) {
    const Address address{static_cast<int>(columnInt(addressDays, 1)), static_cast<int>(columnInt(addressDays, 2)),
                          static_cast<int>(columnInt(addressDays, 3)), static_cast<int>(columnInt(addressDays, 4))};
    tallies.addressDays[{static_cast<std::int32_t>(columnInt(addressDays, 0)), address}] = rowSums(addressDays, 5);
  }
  Statement months = prepare(db,
                             "SELECT m.month, r.name, a.zone, a.net, a.node, a.point, m.traffic, m.dups, m.dup_traffic"
                             " FROM month_tally m JOIN area r ON r.id = m.area JOIN address a ON a.id = m.address");
  while (step(months)) {
    const Address address{static_cast<int>(columnInt(months, 2)), static_cast<int>(columnInt(months, 3)),
                          static_cast<int>(columnInt(months, 4)), static_cast<int>(columnInt(months, 5))};
    tallies.months[{static_cast<std::int32_t>(columnInt(months, 0)), columnBlob(months, 1), address}] =
        rowSums(months, 6);
  }
  return tallies;
}

// Each area's and address's first and last day and days, of all its days
// and of those whose records had duplicates (-1 for none), keyed by name.
struct Span {
  std::int64_t firstDay = -1, lastDay = -1, days = 0, dupFirstDay = -1, dupLastDay = -1, dupDays = 0;
  bool operator==(const Span&) const = default;
};
struct Spans {
  std::map<std::string, Span> areas;
  std::map<Address, Span> addresses;
  bool operator==(const Spans&) const = default;
};

inline void countSpan(Span& span, std::int64_t day, bool dup) {
  if (span.firstDay < 0 || day < span.firstDay) span.firstDay = day;
  span.lastDay = std::max(span.lastDay, day);
  ++span.days;
  if (dup) {
    if (span.dupFirstDay < 0 || day < span.dupFirstDay) span.dupFirstDay = day;
    span.dupLastDay = std::max(span.dupLastDay, day);
    ++span.dupDays;
  }
}

inline Spans spansOf(const Tallies& tallies) {
  Spans spans;
  for (const auto& [key, sums] : tallies.areaDays) countSpan(spans.areas[key.second], key.first, sums.dupTraffic != 0);
  for (const auto& [key, sums] : tallies.addressDays) {
    countSpan(spans.addresses[key.second], key.first, sums.dupTraffic != 0);
  }
  return spans;
}

inline Span spanRow(Statement& row, int first) {
  return Span{columnInt(row, first),     columnInt(row, first + 1), columnInt(row, first + 2),
              columnInt(row, first + 3), columnInt(row, first + 4), columnInt(row, first + 5)};
}

inline Spans readSpans(Database& db) {
  Spans spans;
  Statement areas = prepare(db,
                            "SELECT a.name, s.first_day, s.last_day, s.days, s.dup_first_day, s.dup_last_day,"
                            " s.dup_days FROM area_span s JOIN area a ON a.id = s.area");
  while (step(areas)) spans.areas[columnBlob(areas, 0)] = spanRow(areas, 1);
  Statement addresses = prepare(db,
                                "SELECT a.zone, a.net, a.node, a.point, s.first_day, s.last_day, s.days,"
                                " s.dup_first_day, s.dup_last_day, s.dup_days"
                                " FROM address_span s JOIN address a ON a.id = s.address");
  while (step(addresses)) {
    const Address address{static_cast<int>(columnInt(addresses, 0)), static_cast<int>(columnInt(addresses, 1)),
                          static_cast<int>(columnInt(addresses, 2)), static_cast<int>(columnInt(addresses, 3))};
    spans.addresses[address] = spanRow(addresses, 4);
  }
  return spans;
}

// Every row of every table of the store as one text, in a fixed order:
// two stores are the same store when their texts are equal.
inline std::string storeText(Database& db) {
  std::string text;
  const char* const queries[] = {
      "SELECT version FROM schema_version",
      "SELECT id, hex(name) FROM area ORDER BY id",
      "SELECT id, zone, net, node, point FROM address ORDER BY id",
      "SELECT * FROM month_tally ORDER BY month, area, address",
      "SELECT * FROM area_day ORDER BY day, area",
      "SELECT * FROM address_day ORDER BY day, address",
      "SELECT * FROM area_span ORDER BY area",
      "SELECT * FROM address_span ORDER BY address",
      "SELECT byte_offset, hex(first_record), hex(last_record), unreadable FROM log_position",
  };
  for (const char* query : queries) {
    Statement rows = prepare(db, query);
    text += query;
    text += '\n';
    while (step(rows)) {
      for (int k = 0; k < sqlite3_column_count(rows.handle); ++k) {
        const unsigned char* value = sqlite3_column_text(rows.handle, k);
        text += value != nullptr ? reinterpret_cast<const char*>(value) : "NULL";
        text += '|';
      }
      text += '\n';
    }
  }
  return text;
}

}  // namespace history_testing
