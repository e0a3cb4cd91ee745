// Records out of line, and how mtally and the report modules speak of them.
#include "log_damage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "log_record.h"
#include "text_number.h"

namespace {

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Sixteen bytes side by side: the shape test looks at a record in three
// such pieces, each byte of a piece tested at once against its rule.
using Lanes = unsigned char __attribute__((vector_size(16)));

inline Lanes lanesAt(const unsigned char* bytes) {
  Lanes lanes;
  std::memcpy(&lanes, bytes, sizeof lanes);
  return lanes;
}

// Bytes 0 to 15 less these, taken as unsigned, must not exceed the limits
// below: byte 0 is date_len, 6; bytes 1 to 6 the date's digits.
constexpr Lanes kHeadBase = {6, '0', '0', '0', '0', '0', '0', 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr Lanes kHeadLimit = {0, 9, 9, 9, 9, 9, 9, 255, 255, 255, 255, 255, 255, 255, 255, 255};
// Bytes 25 to 40: the sign bits of zone, net, node, point, dup_count and
// traffic_count, the high bytes 30, 32, ... 40.
constexpr Lanes kSignBits = {0, 0, 0, 0, 0, 0x80, 0, 0x80, 0, 0x80, 0, 0x80, 0, 0x80, 0, 0x80};

// Gives 0 for a record of shape: every byte of the three pieces is tested
// together, with no branch that hangs on the record's bytes.
inline std::uint64_t outOfShape(const unsigned char* record) {
  const Lanes head = lanesAt(record);
  const auto badHead = reinterpret_cast<Lanes>((head - kHeadBase) > kHeadLimit);
  // The area (bytes 13 to 28): no byte from 127 up among its name.
  const Lanes area = lanesAt(record + kOffsetArea);
  const Lanes name = lanesAt(kAreaMasks.masks[std::min<int>(record[kOffsetAreaLen], kAreaSize)]);
  const auto badArea = reinterpret_cast<Lanes>(area > Lanes{} + 126) & name;
  const Lanes badNumbers = lanesAt(record + kOffsetTrafficCount + 2 - 16) & kSignBits;
  const Lanes bad = badHead | badArea | badNumbers;
  std::uint64_t halves[2];
  std::memcpy(halves, &bad, sizeof halves);
  return halves[0] | halves[1];
}

}  // namespace

bool hasRecordShape(const unsigned char* bytes) { return outOfShape(bytes) == 0; }

std::int64_t firstOutOfShape(const unsigned char* records, std::int64_t count, bool& undated) {
  unsigned char notNine = 0;
  std::int64_t i = 0;
  for (; i < count; ++i) {
    const unsigned char* record = records + i * kLogRecordSize;
    if (outOfShape(record) != 0) break;
    notNine |= static_cast<unsigned char>(record[kOffsetDate] ^ '9');
  }
  if (notNine != 0) undated = true;
  return i;
}

std::int64_t logDamagePosition(const char* value) {
  if (value == nullptr) return -1;
  const std::size_t length = std::strlen(value);
  if (length == 0 || length > 18) return -1;
  std::int64_t position = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (!isDigit(c)) return -1;
    position = position * 10 + (c - '0');
  }
  return position;
}

std::string logDamageWarning(std::int64_t position, bool undatedRecords) {
  std::string line = "HUBMAIL.DL3 looks damaged from byte " + plainDigits(position) + ": run logmend";
  if (undatedRecords) line += "; logmend keeps the records dated outside the 1990s only with PIVOTYEAR set";
  return line;
}

std::string logDamageNote(std::int64_t position) {
  return "The log looked damaged from byte " + plainDigits(position) + "; the figures may be short";
}
