// What a repair of a log must give, worked out the plain way on bytes in
// memory, independently of logmend's own code: the checks over many
// damaged logs and the fuzz target compare the program with it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace reference {

// What the scan shows, in order: rows 1 and 2 for a skipped byte (the
// position after it) or for a candidate whose date passed (its start), and
// row 3 after a copy (the count of rejected bytes).
struct Update {
  enum Kind { SkippedByte, Candidate, Copied } kind;
  std::int64_t number;
};

struct Repair {
  std::string copy;                // the sound records in their order
  std::int64_t lastRejected = -1;  // row 3's count after the last copy; -1: no copy
  std::vector<Update> updates;     // kept only when asked for
};

// Whether a candidate's date passes: unset, from "900101" to "991231" as
// text; set to NN, it is a day of the calendar, its year YY read as 20YY
// below NN and as 19YY from NN on.
inline bool datePasses(std::string_view date, int pivot) {
  if (pivot == 0) return date >= "900101" && date <= "991231";
  if (date.size() != 6 || !std::all_of(date.begin(), date.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const auto number = [&date](std::size_t at) { return (date[at] - '0') * 10 + (date[at + 1] - '0'); };
  const int yy = number(0);
  const std::chrono::year_month_day day{std::chrono::year{yy < pivot ? 2000 + yy : 1900 + yy},
                                        std::chrono::month{static_cast<unsigned>(number(2))},
                                        std::chrono::day{static_cast<unsigned>(number(4))}};
  return day.ok();
}

// Whether the byte after a marker may begin a date: "9", and under the
// window any digit.
inline bool firstDateByte(unsigned char byte, int pivot) {
  return pivot == 0 ? byte == '9' : byte >= '0' && byte <= '9';
}

// Whether the log holds a whole sound record at `start`: a marker, a date
// that passes, no area character from 127 up among the first area_len
// (at most 16), no negative number.
inline bool soundAt(std::string_view log, std::int64_t start, int pivot) {
  if (start < 0 || start + 41 > static_cast<std::int64_t>(log.size())) return false;
  const auto at = [&](std::int64_t i) { return static_cast<unsigned char>(log[static_cast<std::size_t>(start + i)]); };
  if (at(0) != 0x06 || !firstDateByte(at(1), pivot)) return false;
  if (!datePasses(log.substr(static_cast<std::size_t>(start) + 1, 6), pivot)) return false;
  const int areaLength = std::min<int>(at(12), 16);
  for (int i = 0; i < areaLength; ++i) {
    if (at(13 + i) >= 0x7F) return false;
  }
  for (int high = 30; high <= 40; high += 2) {
    if (at(high) >= 0x80) return false;  // sign bits
  }
  return true;
}

// A sound record is torn when neither the end of the log nor a sound record
// follows it and a sound record starts inside it.
inline bool tornAt(std::string_view log, std::int64_t start, int pivot) {
  if (start + 41 == static_cast<std::int64_t>(log.size()) || soundAt(log, start + 41, pivot)) return false;
  for (std::int64_t inner = 1; inner <= 40; ++inner) {
    if (soundAt(log, start + inner, pivot)) return true;
  }
  return false;
}

// `pivot` is the century window's NN (0: unset): under it a record start is
// a marker followed by any digit.
inline Repair repairLog(std::string_view log, bool keepUpdates = false, int pivot = 0) {
  Repair result;
  const auto update = [&](Update::Kind kind, std::int64_t number) {
    if (keepUpdates) result.updates.push_back({kind, number});
  };
  const auto size = static_cast<std::int64_t>(log.size());
  const auto at = [&](std::int64_t i) { return static_cast<unsigned char>(log[static_cast<std::size_t>(i)]); };
  std::int64_t pos = 0;
  while (pos < size) {
    if (at(pos++) != 0x06) {
      update(Update::SkippedByte, pos);
      continue;
    }
    const std::int64_t start = pos - 1;
    if (pos == size) break;
    const unsigned char first = at(pos++);
    // A marker after a marker is looked at as a marker of its own.
    if (first == 0x06) {
      --pos;
      continue;
    }
    // Any other byte after a lone marker is passed over.
    if (!firstDateByte(first, pivot)) continue;
    // The date as far as the log goes, then zero bytes.
    std::string date(log.substr(static_cast<std::size_t>(start) + 1, 6));
    date.resize(6, '\0');
    if (!datePasses(date, pivot)) {
      pos = start + 2;
      continue;
    }
    update(Update::Candidate, start);
    // A candidate that cannot be whole, that fails its area or number
    // test, or that is torn.
    if (!soundAt(log, start, pivot) || tornAt(log, start, pivot)) {
      pos = start + 1;
      continue;
    }
    result.copy.append(log.substr(static_cast<std::size_t>(start), 41));
    pos = start + 41;
    result.lastRejected = pos - static_cast<std::int64_t>(result.copy.size());
    update(Update::Copied, result.lastRejected);
  }
  return result;
}

}  // namespace reference
