// A report line laid out in place.
#include "report_line.h"

#include <algorithm>

#include "log_record.h"

namespace {

void putNumber(ReportLine& line, std::int64_t value) {
  char digits[24];
  const std::string_view text = decimalDigits(value, digits);
  putBytes(line, text.data(), text.size());
}

void putByte(ReportLine& line, char c) {
  if (line.size < ReportLine::kRoom) line.text[line.size++] = c;
}

}  // namespace

void putAddress(ReportLine& line, std::int16_t zone, std::int16_t net, std::int16_t node, std::int16_t point) {
  putNumber(line, zone);
  putByte(line, ':');
  putNumber(line, net);
  putByte(line, '/');
  putNumber(line, node);
  if (point != 0) {
    putByte(line, '.');
    putNumber(line, point);
  }
}

void putAreaName(ReportLine& line, const unsigned char* area) {
  std::size_t length = kAreaSize;
  while (length > 0 && area[length - 1] == 0) --length;
  if (length == 0) {
    putBytes(line, "(no name)", 9);
    return;
  }
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char byte = area[i];
    putByte(line, byte < 0x20 || byte == 0x7F ? '?' : static_cast<char>(byte));
  }
}

namespace {

LineCell cellOf(const ReportLine& line) {
  LineCell cell;
  cell.size = static_cast<std::uint8_t>(std::min(line.size, sizeof cell.text));
  std::memcpy(cell.text, line.text, cell.size);
  return cell;
}

}  // namespace

LineCell addressCell(std::int16_t zone, std::int16_t net, std::int16_t node, std::int16_t point) {
  ReportLine line;
  putAddress(line, zone, net, node, point);
  return cellOf(line);
}

LineCell areaNameCell(const unsigned char* area) {
  ReportLine line;
  putAreaName(line, area);
  return cellOf(line);
}
