// What a repair of a log must give, worked out the plain way on bytes in
// memory, independently of logmend's own code: the checks over many
// damaged logs and the fuzz target compare the program with it.
#pragma once

#include <algorithm>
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
  std::string copy;                  // the sound records in their order
  std::int64_t lastRejected = -1;    // row 3's count after the last copy; -1: no copy
  std::vector<Update> updates;       // kept only when asked for
};

// The date order of the century window `pivot` (0: unset), stated plainly:
// unset, dates compare as texts; set, a date is put after its century
// ("19", or "20" when its first two bytes are digits of a year below the
// pivot) and the longer texts compare.
inline std::string dateInOrder(std::string_view date, int pivot) {
  const bool digits = date.size() >= 2 && date[0] >= '0' && date[0] <= '9' && date[1] >= '0' && date[1] <= '9';
  if (pivot == 0) return std::string(date);
  const bool of2000s = digits && (date[0] - '0') * 10 + (date[1] - '0') < pivot;
  return (of2000s ? "20" : "19") + std::string(date);
}

// Whether a candidate's date passes: unset, from "900101" to "991231";
// set to NN, from NN0101 (19NN) to the last day of 20(NN-1).
inline bool datePasses(std::string_view date, int pivot) {
  if (pivot == 0) return date >= "900101" && date <= "991231";
  const auto two = [](int n) { return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)}; };
  return dateInOrder(date, pivot) >= "19" + two(pivot) + "0101" &&
         dateInOrder(date, pivot) <= "20" + two(pivot - 1) + "1231";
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
    // The byte after a lone marker is passed over.
    if (pivot == 0 ? first != '9' : (first < '0' || first > '9')) continue;
    // The date as far as the log goes, then zero bytes.
    std::string date(log.substr(static_cast<std::size_t>(start) + 1, 6));
    date.resize(6, '\0');
    if (!datePasses(date, pivot)) {
      pos = start + 2;
      continue;
    }
    update(Update::Candidate, start);
    if (start + 41 > size) {  // cannot be a whole record
      pos = start + 1;
      continue;
    }
    bool sound = true;
    const int areaLength = std::min<int>(at(start + 12), 16);
    for (int i = 0; i < areaLength; ++i) sound = sound && at(start + 13 + i) < 0x7F;
    for (int high = 30; high <= 40; high += 2) sound = sound && at(start + high) < 0x80;  // sign bits
    if (!sound) {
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
