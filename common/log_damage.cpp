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
// Gives 0 for a record of shape.
inline std::uint64_t outOfShape(const unsigned char* record) {
  // Bytes 0 to 6: date_len 6, then six digits: high nibbles 3, low ones
  // from 0 to 9 (plus 6 they stay below 16).
  const std::uint64_t head = eightBytes(record) & 0x00FFFFFFFFFFFFFF;
  constexpr std::uint64_t kDateNibbles = 0x000F0F0F0F0F0F00;
  const std::uint64_t date = ((head & 0x00F0F0F0F0F0F0FF) ^ 0x0030303030303006) |
                             (((head & kDateNibbles) + 0x0006060606060600) & 0x0010101010101000);
  // The area: no byte from 127 up among its name (the low seven bits plus
  // 1 reach the top bit from 127 on, and carry no further).
  const unsigned char* mask = kAreaMasks.masks[std::min<int>(record[kOffsetAreaLen], kAreaSize)];
  const auto from127 = [](std::uint64_t word) { return (word | ((word & ~kHighBits) + kOnes)) & kHighBits; };
  const std::uint64_t area = (from127(eightBytes(record + kOffsetArea)) & eightBytes(mask)) |
                             (from127(eightBytes(record + kOffsetArea + 8)) & eightBytes(mask + 8));
  // The numbers: the sign bits in bytes 30, 32, ... 40, the high byte of
  // each.
  const std::uint64_t numbers = (eightBytes(record + 29) & 0x0000800080008000) |  // bytes 30, 32, 34
                                (eightBytes(record + 33) & 0x8000800080000000);   // bytes 36, 38, 40
  return date | area | numbers;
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
