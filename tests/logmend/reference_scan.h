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

inline Repair repairLog(std::string_view log, bool keepUpdates = false) {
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
    if (at(pos++) != '9') continue;   // the byte after a lone marker is passed over
    if (start + 41 > size) break;     // cannot be a whole record
    const std::string_view date = log.substr(static_cast<std::size_t>(start) + 1, 6);
    if (date < "900101" || date > "991231") {
      pos = start + 2;
      continue;
    }
    update(Update::Candidate, start);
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
