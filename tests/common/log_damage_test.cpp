#include "log_damage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "test_support.h"

namespace {

using testing_support::makeRecord;
using testing_support::RecordFields;

TEST(LogDamage, RecordShape) {
  const auto with = [](auto change) {
    RecordFields fields;
    change(fields);
    return fields;
  };
  const struct {
    const char* name;
    RecordFields fields;
    bool shaped;
  } cases[] = {
      {"a record of the 1990s", {}, true},
      {"a record of the 2000s", with([](RecordFields& f) { f.date = "261224"; }), true},
      {"a date that is no day, but six digits", with([](RecordFields& f) { f.date = "261399"; }), true},
      {"a point of two blanks", with([](RecordFields& f) { f.point = 0x2020; }), true},
      {"date_len 7", with([](RecordFields& f) { f.date_len = 7; }), false},
      {"date_len 0", with([](RecordFields& f) { f.date_len = 0; }), false},
      {"a date with a letter", with([](RecordFields& f) { f.date = "95ZZZZ"; }), false},
      {"a date with a blank", with([](RecordFields& f) { f.date = "95110 "; }), false},
      {"an area character from 127 up", with([](RecordFields& f) { f.area = "AB\x7F"; }), false},
      {"0xE9 in the area's filler only", with([](RecordFields& f) {
         f.area = "AB\xE9";
         f.area_len = 2;
       }),
       true},
      {"area_len 20: all 16 tested", with([](RecordFields& f) {
         f.area = "ABCDEFGHIJKLMNO\x80";
         f.area_len = 20;
       }),
       false},
      {"a negative zone", with([](RecordFields& f) { f.zone = -1; }), false},
      {"a negative net", with([](RecordFields& f) { f.net = -1; }), false},
      {"a negative node", with([](RecordFields& f) { f.node = -2; }), false},
      {"a negative point", with([](RecordFields& f) { f.point = -32768; }), false},
      {"a negative dup_count", with([](RecordFields& f) { f.dup_count = -1; }), false},
      {"a negative traffic_count", with([](RecordFields& f) { f.traffic_count = -1; }), false},
      {"traffic_count 32767", with([](RecordFields& f) { f.traffic_count = 32767; }), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hasRecordShape(makeRecord(c.fields).data()), c.shaped) << c.name;
  }
}

// The test on words against the shape stated byte by byte, over records
// whose bytes lie near every edge of the rules, and over runs of them.
TEST(LogDamage, RecordShapeOverManyRecords) {
  const auto plainlyShaped = [](const unsigned char* r) {
    if (r[0] != 6) return false;
    for (int i = 1; i <= 6; ++i) {
      if (r[i] < '0' || r[i] > '9') return false;
    }
    for (int i = 0; i < std::min<int>(r[12], 16); ++i) {
      if (r[13 + i] >= 127) return false;
    }
    for (int high = 30; high <= 40; high += 2) {
      if (r[high] >= 128) return false;
    }
    return true;
  };
  std::mt19937 random(7);
  const auto near = [&random](unsigned char usual) {
    const unsigned char edges[] = {0x00, 0x06, 0x2F, 0x30, 0x39, 0x3A, 0x7E, 0x7F, 0x80, 0xFF, usual};
    return edges[std::uniform_int_distribution<int>(0, 10)(random)];
  };
  std::string run;
  for (int n = 0; n < 20000; ++n) {
    RecordBytes r = makeRecord({});
    for (int i = 0; i < kLogRecordSize; ++i) {
      if (std::uniform_int_distribution<int>(0, 7)(random) == 0)
        r[static_cast<std::size_t>(i)] = near(r[static_cast<std::size_t>(i)]);
    }
    if (n % 3 == 0) r[12] = static_cast<unsigned char>(std::uniform_int_distribution<int>(0, 20)(random));
    ASSERT_EQ(hasRecordShape(r.data()), plainlyShaped(r.data())) << n;
    run.append(r.begin(), r.end());
  }
  const auto* records = reinterpret_cast<const unsigned char*>(run.data());
  const std::int64_t count = static_cast<std::int64_t>(run.size()) / kLogRecordSize;
  for (std::int64_t from = 0; from < count;) {
    bool undated = false;
    const std::int64_t first = firstOutOfShape(records + from * kLogRecordSize, count - from, undated);
    bool notNine = false;
    for (std::int64_t i = from; i < from + first; ++i) {
      ASSERT_TRUE(plainlyShaped(records + i * kLogRecordSize)) << i;
      notNine = notNine || records[i * kLogRecordSize + 1] != '9';
    }
    EXPECT_EQ(undated, notNine) << from;
    if (from + first < count) {
      ASSERT_FALSE(plainlyShaped(records + (from + first) * kLogRecordSize));
    }
    from += first + 1;
  }
}

TEST(LogDamage, PositionFromTheVariable) {
  const struct {
    const char* value;
    std::int64_t position;
  } cases[] = {
      {nullptr, -1}, {"", -1},    {"0", 0},    {"2255", 2255}, {"999999999999999999", 999999999999999999},
      {"1e3", -1},   {" 41", -1}, {"41 ", -1}, {"-41", -1},    {"1234567890123456789", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logDamagePosition(c.value), c.position) << (c.value == nullptr ? "null" : c.value);
  }
}

TEST(LogDamage, Texts) {
  EXPECT_EQ(logDamageWarning(2255, false), "HUBMAIL.DL3 looks damaged from byte 2255: run logmend");
  EXPECT_EQ(logDamageWarning(0, true),
            "HUBMAIL.DL3 looks damaged from byte 0: run logmend; logmend keeps the records dated outside the 1990s "
            "only with PIVOTYEAR set");
  EXPECT_EQ(logDamageNote(2255), "The log looked damaged from byte 2255; the figures may be short");
}

}  // namespace
