// Records out of line, and how mtally and the report modules speak of them.
#include "log_damage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "log_record.h"
#include "text_number.h"

namespace {

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// For each area length from 0 to 16: 0xFF on the bytes of the area that
// hold its name, 0 on the filler after them.
struct AreaMasks {
  unsigned char masks[kAreaSize + 1][kAreaSize];
};
constexpr AreaMasks makeAreaMasks() {
  AreaMasks table{};
  for (int length = 0; length <= kAreaSize; ++length) {
    for (int i = 0; i < length; ++i) table.masks[length][i] = 0xFF;
  }
  return table;
}
constexpr AreaMasks kAreaMasks = makeAreaMasks();

inline std::uint64_t eightBytes(const unsigned char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

constexpr std::uint64_t kHighBits = 0x8080808080808080;
constexpr std::uint64_t kOnes = 0x0101010101010101;

// The shape test on whole words, so that a run of records costs a few
// operations each and no branch that hangs on their bytes. Eight bytes
// are read from each place: a record's last word ends at its byte 40.
inline bool shaped(const unsigned char* record) {
  // Bytes 0 to 7: date_len 6, then six digits (from 0x30 to 0x39: no top
  // bit, plus 0x50 reaches it, plus 0x46 does not; a byte without its top
  // bit carries into no other).
  const std::uint64_t head = eightBytes(record);
  constexpr std::uint64_t kDateBytes = 0x00FFFFFFFFFFFF00;
  const std::uint64_t date = head & kDateBytes;
  const std::uint64_t dateHigh = kHighBits & kDateBytes;
  const bool digits = (date & dateHigh) == 0 && ((date + 0x50 * kOnes) & dateHigh) == dateHigh &&
                      ((date + 0x46 * kOnes) & dateHigh) == 0;
  // The area: no byte from 127 up among its name (the low seven bits plus
  // 1 reach the top bit from 127 on, and carry no further).
  const unsigned char* mask = kAreaMasks.masks[std::min<int>(record[kOffsetAreaLen], kAreaSize)];
  const auto from127 = [](std::uint64_t word) { return (word | ((word & ~kHighBits) + kOnes)) & kHighBits; };
  const std::uint64_t area = (from127(eightBytes(record + kOffsetArea)) & eightBytes(mask)) |
                             (from127(eightBytes(record + kOffsetArea + 8)) & eightBytes(mask + 8));
  // The numbers: the sign bits in bytes 30, 32, ... 40, the high byte of
  // each.
  const std::uint64_t numbers = eightBytes(record + 29) & 0x0000800080008000;  // bytes 30, 32, 34
  const std::uint64_t more = eightBytes(record + 33) & 0x8000800080000000;     // bytes 36, 38, 40
  return (head & 0xFF) == kDateSize && digits && area == 0 && numbers == 0 && more == 0;
}

}  // namespace

bool hasRecordShape(const unsigned char* bytes) { return shaped(bytes); }

std::int64_t firstOutOfShape(const unsigned char* records, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) {
    if (!shaped(records + i * kLogRecordSize)) return i;
  }
  return count;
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
