// The line laid out in place follows the column rules of the string
// functions cell for cell: the same bytes for numbers at their column
// ends, shares and rates, addresses and area names, and a line past its
// room keeps every column a report shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "report_line.h"
#include "report_text.h"

namespace {

TEST(ReportLine, NumbersAndSharesAtTheirColumnsAsTheStringRules) {
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kLeast = std::numeric_limits<std::int64_t>::min();
  const std::vector<std::int64_t> values = {0, 1, 9, 10, 99, 100, 101, 999, 1000, 12345, -1, -9, -10, -100,
                                            32767, -32768, 1234567890123, kMost, kLeast};
  for (const std::size_t start : {0, 5, 30, 70, 90}) {
    for (const std::int64_t value : values) {
      std::string expected(start, 'x');
      appendNumberRight(expected, value, 40);
      ReportLine line;
      putBytes(line, expected.data(), start);
      putNumberRight(line, value, 40);
      EXPECT_EQ(line.view(), expected) << value << " after " << start;
      EXPECT_EQ(numberText(value), std::to_string(value));
    }
  }
  const std::vector<std::pair<std::int64_t, std::int64_t>> shares = {
      {1, 3},      {2, 3},         {0, 5},   {5, 5},   {1, 0},  {-1, -3},           {-1, 3},
      {1, 2000},   {1, 1999},      {999, 1}, {100, 1}, {-5, 1}, {kMost, kMost},     {kLeast, 7},
      {7, kMost},  {1LL << 41, 3}, {-1, 2001}};
  for (const auto& [part, whole] : shares) {
    std::string expected = "ab";
    appendRight(expected, shareText(part, whole), 12);
    ReportLine line;
    putBytes(line, "ab", 2);
    putShareRight(line, part, whole, 12);
    EXPECT_EQ(line.view(), expected) << part << " of " << whole;
  }
}

TEST(ReportLine, AddressesAndAreaNamesAsTheStringRules) {
  struct Address {
    std::int16_t zone, net, node, point;
  } const addresses[] = {{2, 250, 1, 0}, {2, 250, 1, 5}, {-32768, -32768, -32768, -32768}, {0, 0, 0, 0}};
  for (const Address& a : addresses) {
    std::string expected = "    ";
    appendAddress(expected, a.zone, a.net, a.node, a.point);
    ReportLine line;
    putBlanks(line, 4);
    putAddress(line, a.zone, a.net, a.node, a.point);
    EXPECT_EQ(line.view(), expected);
    const LineCell cell = addressCell(a.zone, a.net, a.node, a.point);
    EXPECT_EQ(std::string(cell.text, cell.size), expected.substr(4));
  }
  const std::vector<std::string> names = {std::string(16, '\0'), "FIDONEWS", std::string("CAF\x82\x01\x7F", 6),
                                          "SIXTEEN_LETTERS!", std::string("A\0B", 3)};
  for (const std::string& name : names) {
    unsigned char area[16] = {};
    for (std::size_t i = 0; i < name.size(); ++i) area[i] = static_cast<unsigned char>(name[i]);
    std::string expected;
    appendAreaName(expected, area);
    ReportLine line;
    putAreaName(line, area);
    EXPECT_EQ(line.view(), expected);
    const LineCell cell = areaNameCell(area);
    EXPECT_EQ(std::string(cell.text, cell.size), expected);
  }
}

TEST(ReportLine, ALinePastItsRoomKeepsTheColumnsAReportShows) {
  std::string expected;
  ReportLine line;
  for (int i = 0; i < 20; ++i) {
    appendNumberRight(expected, 1234567890123LL * i, 10);
    putNumberRight(line, 1234567890123LL * i, 10);
  }
  ASSERT_GT(expected.size(), ReportLine::kRoom);
  EXPECT_EQ(line.size, ReportLine::kRoom);
  EXPECT_EQ(line.view(), expected.substr(0, ReportLine::kRoom));
  putMarks(line, 5);
  putBlanks(line, 3);
  EXPECT_EQ(line.size, ReportLine::kRoom);
}

}  // namespace
