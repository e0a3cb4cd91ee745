#include "log_record.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "test_support.h"

namespace {

using testing_support::makeRecord;
using testing_support::RecordFields;

RecordBytes bytesOf(const std::string& text) {
  RecordBytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(text[i]);
  return bytes;
}

TEST(LogRecord, AnyFortyOneBytesParseAndSerializeBack) {
  std::mt19937 random(1991);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 20000; ++i) {
    RecordBytes bytes{};
    for (auto& b : bytes) b = static_cast<unsigned char>(byte(random));
    // Every fourth record: length bytes and numbers at their extremes.
    if (i % 4 == 0) {
      bytes[kOffsetDateLen] = static_cast<unsigned char>(i % 8 == 0 ? 0xFF : 0x00);
      bytes[kOffsetAreaLen] = static_cast<unsigned char>(i % 8 == 0 ? 0xFF : 0x11);
      bytes[kOffsetTrafficCount] = 0xFF;
      bytes[kOffsetTrafficCount + 1] = static_cast<unsigned char>(i % 8 == 0 ? 0xFF : 0x80);
    }
    ASSERT_EQ(serializeLogRecord(parseLogRecord(bytes)), bytes) << "record " << i;
  }
}

TEST(LogRecord, FieldsSitAtTheirOffsetsLowByteFirst) {
  RecordBytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i + 1);
  const LogRecord record = parseLogRecord(bytes);
  EXPECT_EQ(record.date_len, 1);
  EXPECT_EQ(record.date[0], 2);
  EXPECT_EQ(record.date[5], 7);
  EXPECT_EQ(record.text4_len, 8);
  EXPECT_EQ(record.text4[0], 9);
  EXPECT_EQ(record.text4[3], 12);
  EXPECT_EQ(record.area_len, 13);
  EXPECT_EQ(record.area[0], 14);
  EXPECT_EQ(record.area[15], 29);
  EXPECT_EQ(record.zone, 30 + 31 * 256);
  EXPECT_EQ(record.net, 32 + 33 * 256);
  EXPECT_EQ(record.node, 34 + 35 * 256);
  EXPECT_EQ(record.point, 36 + 37 * 256);
  EXPECT_EQ(record.dup_count, 38 + 39 * 256);
  EXPECT_EQ(record.traffic_count, 40 + 41 * 256);

  bytes[kOffsetZone] = 0xFF;
  bytes[kOffsetZone + 1] = 0xFF;
  bytes[kOffsetNet] = 0x00;
  bytes[kOffsetNet + 1] = 0x80;
  EXPECT_EQ(parseLogRecord(bytes).zone, -1);
  EXPECT_EQ(parseLogRecord(bytes).net, -32768);
}

// The record of the mailer's own example: 911224, ABCD, UNIX, 2:250/1,
// traffic 12, and filler after the area name.
std::string exampleRecord(unsigned char filler) {
  std::string bytes =
      "\x06"
      "911224"
      "\x04"
      "ABCD"
      "\x04"
      "UNIX";
  bytes += std::string(12, static_cast<char>(filler));
  const int numbers[] = {2, 250, 1, 0, 0, 12};
  for (int n : numbers) {
    bytes.push_back(static_cast<char>(n & 0xFF));
    bytes.push_back(static_cast<char>(n >> 8));
  }
  return bytes;
}

TEST(LogRecord, TheExampleRecordIsDatedAndSound) {
  for (int filler : {0x00, 0x20, 0x7F, 0xE9, 0xFF}) {
    const std::string text = exampleRecord(static_cast<unsigned char>(filler));
    ASSERT_EQ(text.size(), static_cast<std::size_t>(kLogRecordSize));
    const RecordBytes bytes = bytesOf(text);
    const LogRecord record = parseLogRecord(bytes);
    EXPECT_TRUE(isDated(record)) << filler;
    EXPECT_TRUE(isSoundRecord(record)) << filler;
    EXPECT_EQ(areaText(record), "UNIX");
    EXPECT_EQ(dateText(record), "911224");
    EXPECT_EQ(record.zone, 2);
    EXPECT_EQ(record.net, 250);
    EXPECT_EQ(record.node, 1);
    EXPECT_EQ(record.traffic_count, 12);
    EXPECT_EQ(serializeLogRecord(record), bytes);
  }
}

TEST(LogRecord, AreaTextIsTheSignificantPartOfTheArea) {
  RecordFields fields;
  fields.area = "FIDONEWS.GERMAN!";
  fields.filler = 'x';
  struct Case {
    int area_len;
    const char* text;
  };
  const Case cases[] = {
      {0, ""}, {4, "FIDO"}, {16, "FIDONEWS.GERMAN!"}, {17, "FIDONEWS.GERMAN!"}, {255, "FIDONEWS.GERMAN!"}};
  for (const Case& c : cases) {
    fields.area_len = c.area_len;
    EXPECT_EQ(areaText(parseLogRecord(makeRecord(fields))), c.text) << c.area_len;
  }
  fields.area = std::string("A\0B", 3);
  fields.area_len = 3;
  EXPECT_EQ(areaText(parseLogRecord(makeRecord(fields))), std::string("A\0B", 3));
}

struct SoundCase {
  const char* what;
  RecordFields fields;
  bool dated;
  bool sound;
};

RecordFields with(void (*change)(RecordFields&)) {
  RecordFields fields;
  fields.date = "951013";
  fields.area = "UNIX";
  change(fields);
  return fields;
}

TEST(LogRecord, SoundRecordRules) {
  const SoundCase cases[] = {
      {"usual record", with([](RecordFields&) {}), true, true},
      {"year 2000 in two digits", with([](RecordFields& f) { f.date = "000101"; }), false, false},
      {"first day of 1990", with([](RecordFields& f) { f.date = "900101"; }), true, true},
      {"last day of 1999", with([](RecordFields& f) { f.date = "991231"; }), true, true},
      {"day 32", with([](RecordFields& f) { f.date = "991232"; }), true, false},
      {"day 0 of 1990", with([](RecordFields& f) { f.date = "900100"; }), true, false},
      {"month 11 day 99", with([](RecordFields& f) { f.date = "991199"; }), true, true},
      {"letters after 95", with([](RecordFields& f) { f.date = "95ZZZZ"; }), true, true},
      {"year 89", with([](RecordFields& f) { f.date = "891231"; }), false, false},
      {"9 and a byte above the digits", with([](RecordFields& f) {
         f.date =
             "9\xE9"
             "0101";
       }),
       true, false},
      {"date_len 7", with([](RecordFields& f) { f.date_len = 7; }), true, false},
      {"date_len 0", with([](RecordFields& f) { f.date_len = 0; }), true, false},
      {"area starts with 0x7F", with([](RecordFields& f) { f.area = "\x7FUNIX"; }), true, false},
      {"area holds 0x80", with([](RecordFields& f) { f.area = "UN\x80X"; }), true, false},
      {"area holds 0xFF last", with([](RecordFields& f) { f.area = "UNI\xFF"; }), true, false},
      {"control codes in the area", with([](RecordFields& f) { f.area = std::string("\x01\x1A\x00~", 4); }), true,
       true},
      {"0x7F in the filler", with([](RecordFields& f) { f.filler = 0x7F; }), true, true},
      {"0xE9 in the filler", with([](RecordFields& f) { f.filler = 0xE9; }), true, true},
      {"area_len 0, bad bytes in the area", with([](RecordFields& f) {
         f.area = "\x80\x81\x82";
         f.area_len = 0;
         f.filler = 0xFF;
       }),
       true, true},
      {"area_len 20, bad byte in the last place", with([](RecordFields& f) {
         f.area = "ABCDEFGHIJKLMNO\x80";
         f.area_len = 20;
       }),
       true, false},
      {"area_len 20, all 16 good", with([](RecordFields& f) {
         f.area = "ABCDEFGHIJKLMNOP";
         f.area_len = 20;
       }),
       true, true},
      {"area_len 4, bad byte in the fifth place", with([](RecordFields& f) {
         f.area = "UNIX\x80";
         f.area_len = 4;
       }),
       true, true},
      {"zone -1", with([](RecordFields& f) { f.zone = -1; }), true, false},
      {"net -1", with([](RecordFields& f) { f.net = -1; }), true, false},
      {"node -1", with([](RecordFields& f) { f.node = -1; }), true, false},
      {"point -1", with([](RecordFields& f) { f.point = -1; }), true, false},
      {"dup_count -1", with([](RecordFields& f) { f.dup_count = -1; }), true, false},
      {"traffic_count -1", with([](RecordFields& f) { f.traffic_count = -1; }), true, false},
      {"traffic_count -32768", with([](RecordFields& f) { f.traffic_count = -32768; }), true, false},
      {"point of two blanks", with([](RecordFields& f) { f.point = 0x2020; }), true, true},
      {"all numbers 32767",
       with([](RecordFields& f) { f.zone = f.net = f.node = f.point = f.dup_count = f.traffic_count = 32767; }), true,
       true},
      {"all numbers 0",
       with([](RecordFields& f) { f.zone = f.net = f.node = f.point = f.dup_count = f.traffic_count = 0; }), true,
       true},
  };
  for (const SoundCase& c : cases) {
    const LogRecord record = parseLogRecord(makeRecord(c.fields));
    EXPECT_EQ(isDated(record), c.dated) << c.what;
    EXPECT_EQ(isSoundRecord(record), c.sound) << c.what;
  }
}

TEST(LogRecord, TextFourIsNeverTested) {
  RecordBytes bytes = bytesOf(exampleRecord(0));
  bytes[kOffsetText4Len] = 0xFF;
  for (int i = 0; i < kText4Size; ++i) bytes[static_cast<std::size_t>(kOffsetText4 + i)] = 0xFF;
  EXPECT_TRUE(isSoundRecord(parseLogRecord(bytes)));
}

}  // namespace
