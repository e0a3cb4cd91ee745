// The damage a mailer leaves when it stops in the middle of a record and
// then goes on appending: a torn record never costs a sound one. A table of
// damage kinds, each log built from pieces (whole records and damage) and
// its repair compared with the whole records it was built from; then random
// logs of sound records with random damage, where every record the damage
// did not touch must survive, in order, with and without the century
// window.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "century.h"
#include "console.h"
#include "files.h"
#include "repair.h"
#include "test_support.h"

namespace {

using testing_support::RecordFields;
using testing_support::recordString;

ByteStream memoryStream(const char* name) {
  ByteStream stream;
  stream.name = name;
  stream.descriptor = Descriptor(::memfd_create(name, 0));
  return stream;
}

std::string contents(int fd) {
  std::string bytes;
  char buffer[4096];
  ssize_t got;
  std::int64_t offset = 0;
  while ((got = ::pread(fd, buffer, sizeof buffer, offset)) > 0) {
    bytes.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
  return bytes;
}

// The copy logmend's scan makes of the log, under the window `pivot` (0:
// unset), run on files held in memory.
std::string repaired(const std::string& log, int pivot = 0) {
  setCenturyWindow(CenturyWindow{pivot});
  startMemoryConsole(25, 80);
  RepairRun run;
  run.progressMayWait = true;
  run.log = memoryStream("HUBMAIL.DL3");
  run.copy = memoryStream("DL3.TMP");
  EXPECT_EQ(::pwrite(run.log.descriptor.fd, log.data(), log.size(), 0), static_cast<ssize_t>(log.size()));
  run.logLength = byteStreamLength(run.log);
  scanLog(run);
  flushByteStream(run.copy);
  std::string copy = contents(run.copy.descriptor.fd);
  closeByteStream(run.log);
  closeByteStream(run.copy);
  setCenturyWindow(CenturyWindow{});
  return copy;
}

// Record i of a log: sound, and different from every other.
std::string record(int i, const std::string& date = "") {
  RecordFields fields;
  char text[32];
  std::snprintf(text, sizeof text, "95%02d%02d", 1 + i / 28 % 12, 1 + i % 28);
  fields.date = date.empty() ? text : date;
  fields.node = static_cast<std::int16_t>(i);
  fields.traffic_count = static_cast<std::int16_t>(10 + i);
  return recordString(fields);
}

// A piece of a log: a whole record, which the repair must keep, or damage.
struct Piece {
  std::string bytes;
  bool whole;
};

Piece whole(int i) { return {record(i), true}; }
Piece torn(int i, std::size_t length) { return {record(i).substr(0, length), false}; }
Piece stray(const std::string& bytes) { return {bytes, false}; }

struct Log {
  std::string bytes;
  std::string wholeRecords;
};

Log build(const std::vector<Piece>& pieces) {
  Log log;
  for (const Piece& piece : pieces) {
    log.bytes += piece.bytes;
    if (piece.whole) log.wholeRecords += piece.bytes;
  }
  return log;
}

void expectWholeRecordsKept(const std::vector<Piece>& pieces, int pivot = 0) {
  const Log log = build(pieces);
  const std::string copy = repaired(log.bytes, pivot);
  EXPECT_EQ(copy.size() / kLogRecordSize, log.wholeRecords.size() / kLogRecordSize);
  EXPECT_TRUE(copy == log.wholeRecords);
}

// A record torn where its torn part holds a marker and a date of the 1990s
// (its text4 and area): after the torn candidate gives way, the scan meets
// that pair too.
Piece tornWithAMarkerInside(int i, std::size_t length) {
  std::string bytes = record(i);
  const std::string inside =
      "\x06"
      "951105";
  bytes.replace(8, inside.size(), inside);
  return {bytes.substr(0, length), false};
}

TEST(TornRecords, TheFifthOfTenCutToTwentyBytesCostsOnlyItself) {
  std::vector<Piece> pieces;
  for (int i = 0; i < 10; ++i) pieces.push_back(i == 4 ? torn(i, 20) : whole(i));
  expectWholeRecordsKept(pieces);
}

TEST(TornRecords, TornAtEveryLengthBeforeWholeRecords) {
  for (std::size_t length = 1; length <= 40; ++length) {
    SCOPED_TRACE("torn to " + std::to_string(length) + " bytes");
    expectWholeRecordsKept({whole(0), torn(1, length), whole(2), whole(3), whole(4)});
    expectWholeRecordsKept({torn(1, length), whole(2), whole(3)});
    expectWholeRecordsKept({whole(0), tornWithAMarkerInside(1, length), whole(2), whole(3)});
  }
}

TEST(TornRecords, DamageKinds) {
  const struct {
    const char* name;
    std::vector<Piece> pieces;
  } cases[] = {
      {"two torn records in a row", {whole(0), torn(1, 20), torn(2, 30), whole(3), whole(4)}},
      {"two torn records of 1 and 40 bytes", {whole(0), torn(1, 1), torn(2, 40), whole(3)}},
      // 40 bytes of a record and a lone marker make 41 bytes that pass
      // every rule and are followed by a sound record: kept, as a record
      // whose last byte was changed would be.
      {"two torn records of 40 and 1 bytes", {whole(0), {record(1).substr(0, 40) + "\x06", true}, whole(3)}},
      {"three torn records of 5 bytes", {whole(0), torn(1, 5), torn(2, 5), torn(3, 5), whole(4)}},
      {"a torn record at the very end", {whole(0), whole(1), torn(2, 20)}},
      {"a torn record of 40 bytes at the very end", {whole(0), whole(1), torn(2, 40)}},
      {"a torn record of 1 byte at the very end", {whole(0), whole(1), torn(2, 1)}},
      {"a torn record holding a marker and a date", {whole(0), tornWithAMarkerInside(1, 30), whole(2)}},
      {"a whole record holding a marker and a date", {whole(0), {tornWithAMarkerInside(1, 41).bytes, true}, whole(2)}},
      {"a sound record followed by stray bytes", {whole(0), stray("xyz"), whole(1)}},
      {"a sound record followed by a marker and a 9",
       {whole(0),
        stray("\x06"
              "9"),
        whole(1)}},
      {"a sound record followed by a date out of range",
       {whole(0),
        stray("\x06"
              "991232abc"),
        whole(1)}},
      {"the last record followed by garbage",
       {whole(0), whole(1),
        stray("\x06"
              "9"
              "garbage\x06")}},
      {"a lone marker before a record", {whole(0), stray("\x06"), whole(1), whole(2)}},
      {"stray bytes and a torn record", {whole(0), stray("ab\x06"), torn(1, 12), stray("\xFF\xFF"), whole(2)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectWholeRecordsKept(c.pieces);
    expectWholeRecordsKept(c.pieces, 80);
  }
}

// A log of the 2000s under PIVOTYEAR=80: a stray marker and "9" before a
// record make a candidate whose date "9", marker, "26..." is no date, and a
// torn record before one of today's records gives way to it.
TEST(TornRecords, RecordsOfThe2000sUnderTheWindow) {
  const auto today = [](int i) { return Piece{record(i, "2612" + std::to_string(10 + i)), true}; };
  expectWholeRecordsKept({today(0),
                          stray("\x06"
                                "9"),
                          today(1), today(2)},
                         80);
  expectWholeRecordsKept({today(0),
                          stray("\x06"
                                "9"
                                "\x06"),
                          today(1), today(2)},
                         80);
  for (std::size_t length = 1; length <= 40; ++length) {
    SCOPED_TRACE(length);
    expectWholeRecordsKept({today(0), {today(1).bytes.substr(0, length), false}, today(2), today(3)}, 80);
  }
}

// ---- random logs ----

using Random = std::mt19937;

int pick(Random& random, int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

// A sound record as the mailer writes it, of the 1990s, or under the
// window of any day from 1980 to 2079.
std::string randomSoundRecord(Random& random, int pivot) {
  RecordFields fields;
  char date[16];
  const int year = pivot == 0 ? pick(random, 90, 99) : pick(random, 0, 99);
  std::snprintf(date, sizeof date, "%02d%02d%02d", year, pick(random, 1, 12), pick(random, 1, 28));
  fields.date = date;
  const int length = pick(random, 0, 16);
  fields.area.clear();
  for (int i = 0; i < length; ++i) fields.area.push_back(static_cast<char>(pick(random, 'A', 'Z')));
  fields.zone = static_cast<std::int16_t>(pick(random, 1, 7));
  fields.net = static_cast<std::int16_t>(pick(random, 1, 32767));
  fields.node = static_cast<std::int16_t>(pick(random, 0, 32767));
  fields.point = static_cast<std::int16_t>(pick(random, 0, 9) == 0 ? 0x2020 : pick(random, 0, 30));
  fields.dup_count = static_cast<std::int16_t>(pick(random, 0, 20));
  fields.traffic_count = static_cast<std::int16_t>(pick(random, 1, 9000));
  return recordString(fields);
}

// Bytes of damage, any values. (Stray bytes heaped with markers and "9"s
// can make a record start inside a sound record's last bytes that reaches
// into the next one; the record it sits in then gives way to it. The
// table above and the comparison with the plain statement of the scan
// cover such bytes.)
std::string strayBytes(Random& random, int most) {
  std::string bytes(static_cast<std::size_t>(pick(random, 1, most)), ' ');
  for (char& c : bytes) c = static_cast<char>(pick(random, 0, 255));
  return bytes;
}

// About 20 sound records; before each, now and then, a torn write (the
// start of another record), stray bytes or a run of garbage; now and then
// a record loses bytes of its own and so is touched by the damage. Gives
// the log and, in `untouched`, the records the damage left whole.
std::string randomlyDamagedLog(Random& random, int pivot, std::vector<std::string>& untouched) {
  std::string log;
  const int records = pick(random, 10, 30);
  for (int i = 0; i < records; ++i) {
    switch (pick(random, 0, 9)) {
      case 0:
      case 1: log += randomSoundRecord(random, pivot).substr(0, static_cast<std::size_t>(pick(random, 1, 40))); break;
      case 2: log += strayBytes(random, 8); break;
      case 3: log += strayBytes(random, 120); break;
      default: break;
    }
    std::string next = randomSoundRecord(random, pivot);
    if (pick(random, 0, 14) == 0) {
      next.erase(static_cast<std::size_t>(pick(random, 0, 40)), static_cast<std::size_t>(pick(random, 1, 10)));
    } else {
      untouched.push_back(next);
    }
    log += next;
  }
  return log;
}

// Whether `records` come in `copy` in their order, each a whole record of
// it (others may stand between them).
bool keptInOrder(const std::vector<std::string>& records, const std::string& copy) {
  std::size_t at = 0;
  for (const std::string& r : records) {
    while (at + kLogRecordSize <= copy.size() && copy.compare(at, kLogRecordSize, r) != 0) at += kLogRecordSize;
    if (at + kLogRecordSize > copy.size()) return false;
    at += kLogRecordSize;
  }
  return true;
}

TEST(TornRecords, EveryRecordTheDamageDidNotTouchSurvivesInOrder) {
  for (int pivot : {0, 80}) {
    for (std::uint32_t seed = 1; seed <= 3000 && !::testing::Test::HasFailure(); ++seed) {
      SCOPED_TRACE("pivot " + std::to_string(pivot) + ", seed " + std::to_string(seed));
      Random random(seed);
      std::vector<std::string> untouched;
      const std::string log = randomlyDamagedLog(random, pivot, untouched);
      const std::string copy = repaired(log, pivot);
      EXPECT_EQ(copy.size() % kLogRecordSize, 0u);
      EXPECT_TRUE(keptInOrder(untouched, copy));
    }
  }
}

}  // namespace
