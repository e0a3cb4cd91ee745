#include "log_record.h"

#include <algorithm>
#include <cstring>

#include "century.h"
#include "text_number.h"

namespace {

void putInt16(unsigned char* bytes, int offset, std::int16_t value) {
  const auto bits = static_cast<std::uint16_t>(value);
  bytes[offset] = static_cast<unsigned char>(bits & 0xFF);
  bytes[offset + 1] = static_cast<unsigned char>(bits >> 8);
}

int significantAreaLength(const LogRecord& record) { return std::min<int>(record.area_len, kAreaSize); }

}  // namespace

LogRecord parseLogRecord(const unsigned char* bytes) {
  LogRecord record;
  record.date_len = bytes[kOffsetDateLen];
  std::memcpy(record.date.data(), bytes + kOffsetDate, kDateSize);
  record.text4_len = bytes[kOffsetText4Len];
  std::memcpy(record.text4.data(), bytes + kOffsetText4, kText4Size);
  record.area_len = bytes[kOffsetAreaLen];
  std::memcpy(record.area.data(), bytes + kOffsetArea, kAreaSize);
  record.zone = recordInt16(bytes, kOffsetZone);
  record.net = recordInt16(bytes, kOffsetNet);
  record.node = recordInt16(bytes, kOffsetNode);
  record.point = recordInt16(bytes, kOffsetPoint);
  record.dup_count = recordInt16(bytes, kOffsetDupCount);
  record.traffic_count = recordInt16(bytes, kOffsetTrafficCount);
  return record;
}

RecordBytes serializeLogRecord(const LogRecord& record) {
  RecordBytes bytes{};
  bytes[kOffsetDateLen] = record.date_len;
  std::memcpy(bytes.data() + kOffsetDate, record.date.data(), kDateSize);
  bytes[kOffsetText4Len] = record.text4_len;
  std::memcpy(bytes.data() + kOffsetText4, record.text4.data(), kText4Size);
  bytes[kOffsetAreaLen] = record.area_len;
  std::memcpy(bytes.data() + kOffsetArea, record.area.data(), kAreaSize);
  putInt16(bytes.data(), kOffsetZone, record.zone);
  putInt16(bytes.data(), kOffsetNet, record.net);
  putInt16(bytes.data(), kOffsetNode, record.node);
  putInt16(bytes.data(), kOffsetPoint, record.point);
  putInt16(bytes.data(), kOffsetDupCount, record.dup_count);
  putInt16(bytes.data(), kOffsetTrafficCount, record.traffic_count);
  return bytes;
}

std::string dateText(const LogRecord& record) {
  return std::string(reinterpret_cast<const char*>(record.date.data()), kDateSize);
}

std::string areaText(const LogRecord& record) {
  return std::string(reinterpret_cast<const char*>(record.area.data()),
                     static_cast<std::size_t>(significantAreaLength(record)));
}

bool isDated(const LogRecord& record) {
  return isDatedField(std::string_view(reinterpret_cast<const char*>(record.date.data()), kDateSize));
}

bool isSoundRecord(const LogRecord& record) {
  if (record.date_len != 6) return false;
  if (!isDated(record)) return false;
  const std::string_view date(reinterpret_cast<const char*>(record.date.data()), kDateSize);
  if (compareText(date, "900101") < 0 || compareText(date, "991231") > 0) return false;
  for (int i = 0; i < significantAreaLength(record); ++i) {
    if (record.area[static_cast<std::size_t>(i)] >= 127) return false;
  }
  for (std::int16_t value :
       {record.zone, record.net, record.node, record.point, record.dup_count, record.traffic_count}) {
    if (value < 0) return false;
  }
  return true;
}
