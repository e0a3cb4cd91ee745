// The mailer's traffic log record: 41 bytes per day, echomail area and
// FidoNet address, as HUBMAIL.DL3, DL3.TMP and DL3.TST all hold it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

constexpr int kLogRecordSize = 41;

// Byte offsets within a record (0-based). The sort program is given the
// 1-based positions: area 14, zone 30, net 32, node 34, point 36.
constexpr int kOffsetDateLen = 0;
constexpr int kOffsetDate = 1;
constexpr int kOffsetText4Len = 7;
constexpr int kOffsetText4 = 8;
constexpr int kOffsetAreaLen = 12;
constexpr int kOffsetArea = 13;
constexpr int kOffsetZone = 29;
constexpr int kOffsetNet = 31;
constexpr int kOffsetNode = 33;
constexpr int kOffsetPoint = 35;
constexpr int kOffsetDupCount = 37;
constexpr int kOffsetTrafficCount = 39;

constexpr int kDateSize = 6;
constexpr int kText4Size = 4;
constexpr int kAreaSize = 16;
// zone, net, node, point and the two counts are 16-bit integers.
constexpr int kInt16FieldSize = 2;

using RecordBytes = std::array<unsigned char, kLogRecordSize>;

// For each area length from 0 to 16: 0xFF on the bytes of the area that
// belong to its name, 0 on the filler after them, so that the tests of the
// name's bytes can look at all 16 at once.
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
inline constexpr AreaMasks kAreaMasks = makeAreaMasks();

struct LogRecord {
  std::uint8_t date_len = 0;
  std::array<unsigned char, kDateSize> date{};
  std::uint8_t text4_len = 0;
  std::array<unsigned char, kText4Size> text4{};
  std::uint8_t area_len = 0;
  std::array<unsigned char, kAreaSize> area{};
  std::int16_t zone = 0;
  std::int16_t net = 0;
  std::int16_t node = 0;
  std::int16_t point = 0;  // the bytes 0x20 0x20 (8224) stand for point 0
  std::int16_t dup_count = 0;
  std::int16_t traffic_count = 0;
};

// Splits 41 bytes into the fields; integers are little-endian and signed.
LogRecord parseLogRecord(const unsigned char* bytes);
inline LogRecord parseLogRecord(const RecordBytes& bytes) { return parseLogRecord(bytes.data()); }

// The exact inverse of parseLogRecord for any 41 bytes, filler included.
RecordBytes serializeLogRecord(const LogRecord& record);

// The six bytes of the date field as a text, exactly as stored.
std::string dateText(const LogRecord& record);

// The first min(area_len, 16) bytes of area.
std::string areaText(const LogRecord& record);

// The date field holds a date: unset, its first byte is "9" (a date of the
// 1990s); with the century window, it is six digits.
bool isDated(const LogRecord& record);

// The five rules logmend keeps a record by: date_len 6, a date from
// "900101" to "991231" as text, no area character from 127 up, and no
// negative count or address part.
bool isSoundRecord(const LogRecord& record);

// Reads a little-endian signed 16-bit field at a byte offset of a record.
inline std::int16_t recordInt16(const unsigned char* bytes, int offset) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8)));
}
