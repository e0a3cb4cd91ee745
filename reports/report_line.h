// A report line laid out in place, for the tables of many lines (the
// detailed report's links): the column rules of report_text.h on a fixed
// array of bytes instead of a string grown cell by cell, which cost more
// than reading the whole extract. A line holds the first kRoom bytes put
// into it; the report shows at most 79 columns of any line, so what does
// not fit could never be seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "report_text.h"

struct ReportLine {
  static constexpr std::size_t kRoom = 128;
  // Blanks go in 16 at a time, the last ones past the count into the
  // slack, where nothing is read.
  static constexpr std::size_t kSlack = 16;
  char text[kRoom + kSlack];
  std::size_t size = 0;
  std::string_view view() const { return std::string_view(text, size); }
};

inline void putBytes(ReportLine& line, const char* bytes, std::size_t count) {
  const std::size_t room = ReportLine::kRoom - line.size;
  if (count > room) count = room;
  std::memcpy(line.text + line.size, bytes, count);
  line.size += count;
}

inline void putBlanks(ReportLine& line, std::size_t count) {
  const std::size_t room = ReportLine::kRoom - line.size;
  if (count > room) count = room;
  static constexpr char kBlanks[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                       ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  for (std::size_t at = 0; at < count; at += sizeof kBlanks) std::memcpy(line.text + line.size + at, kBlanks, 16);
  line.size += count;
}

// The "#" of a bar.
inline void putMarks(ReportLine& line, std::size_t count) {
  const std::size_t room = ReportLine::kRoom - line.size;
  if (count > room) count = room;
  std::memset(line.text + line.size, '#', count);
  line.size += count;
}

// As appendRight: `text` ends in column `endColumn`, or follows one blank
// after a line that already reaches that far.
inline void putRight(ReportLine& line, std::string_view text, std::size_t endColumn) {
  putBlanks(line, line.size + text.size() < endColumn ? endColumn - text.size() - line.size : 1);
  putBytes(line, text.data(), text.size());
}

inline void putNumberRight(ReportLine& line, std::int64_t value, std::size_t endColumn) {
  char digits[24];
  putRight(line, decimalDigits(value, digits), endColumn);
}

// As shareText and dupsRateText, right-aligned.
inline void putShareRight(ReportLine& line, std::int64_t part, std::int64_t whole, std::size_t endColumn) {
  char text[16];
  putRight(line, shareChars(part, whole, text), endColumn);
}

// As appendAddress and appendAreaName.
void putAddress(ReportLine& line, std::int16_t zone, std::int16_t net, std::int16_t node, std::int16_t point);
void putAreaName(ReportLine& line, const unsigned char* area);

// A cell laid out once and put into many lines (an address shown on each
// of its links, an area on each of its addresses): the longest address,
// "-32768:-32768/-32768.-32768", and the longest area name fit.
struct LineCell {
  char text[32];
  std::uint8_t size = 0;
};
LineCell addressCell(std::int16_t zone, std::int16_t net, std::int16_t node, std::int16_t point);
LineCell areaNameCell(const unsigned char* area);
inline void putCell(ReportLine& line, const LineCell& cell) { putBytes(line, cell.text, cell.size); }
