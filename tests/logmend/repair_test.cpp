// The repair pass step by step, in a scratch directory with a memory
// console: what rows 1 to 3 show after each step, where the scan goes on,
// and what lands in HUBMAIL.DL3 and DL3.BAK.
#include "repair.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "century.h"
#include "console.h"
#include "failure.h"
#include "percent.h"
#include "test_support.h"
#include "text_number.h"

namespace {

using testing_support::readFile;
using testing_support::RecordFields;
using testing_support::recordString;
using testing_support::ScratchDir;
using testing_support::writeFile;

std::string row(int n) {
  std::string text = screenRowBytes(n);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string padded(std::string text) {
  text.resize(static_cast<std::size_t>(screenColumns()), ' ');
  return text;
}

std::string testingRow(std::int64_t position) { return "Testing data at byte " + std::to_string(position); }

std::string sound(const std::string& date = "910101") {
  RecordFields fields;
  fields.date = date;
  return recordString(fields);
}

class RepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    startMemoryConsole(25, 80);
  }
  void TearDown() override {
    closeByteStream(run_.log);
    closeByteStream(run_.copy);
    std::filesystem::current_path(previous_);
  }

  // Writes the log and runs the start of a repair over it.
  void start(const std::string& log) {
    writeFile(dir_ / "HUBMAIL.DL3", log);
    startRepair(run_);
  }
  bool step() { return scanStep(run_); }
  // A fresh run in an emptied directory, for the next case of a table.
  void restart() {
    TearDown();
    run_ = RepairRun{};
    for (const char* name : {"HUBMAIL.DL3", "DL3.TMP", "DL3.BAK"}) std::filesystem::remove(dir_ / name);
    SetUp();
  }
  // The rest of the scan and the finish; gives the number of scan steps.
  int finish() {
    int steps = 0;
    while (step()) ++steps;
    finishRepair(run_);
    return steps;
  }
  std::string file(const std::string& name) { return readFile(dir_ / name); }
  bool exists(const std::string& name) { return std::filesystem::exists(dir_ / name); }
  // Bytes copied so far, as the copy holds them.
  std::string copied() {
    flushByteStream(run_.copy);
    return file("DL3.TMP");
  }

  ScratchDir dir_;
  std::filesystem::path previous_;
  RepairRun run_;
};

TEST_F(RepairTest, UndamagedLogIsCopiedByteForByteShowingEachRecordStart) {
  const std::string log = sound("910101") + sound("910102") + sound("910103");
  start(log);
  const char* percent[] = {"  0.00% complete", " 33.33% complete", " 66.67% complete"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(step(), i < 2);
    EXPECT_EQ(screenRowBytes(1), padded(testingRow(41 * i) + " "));
    EXPECT_EQ(row(2), percent[i]);
    EXPECT_EQ(row(3), "0 bytes rejected");
    EXPECT_EQ(copied(), log.substr(0, 41 * static_cast<std::size_t>(i + 1)));
  }
  finishRepair(run_);
  EXPECT_EQ(file("HUBMAIL.DL3"), log);
  EXPECT_EQ(file("DL3.BAK"), log);
  EXPECT_FALSE(exists("DL3.TMP"));
  EXPECT_EQ(screenText(), testingRow(82) + "\n" + percent[2] +
                              "\n0 bytes rejected\n"
                              "Renaming HUBMAIL.DL3 to DL3.BAK\n\nDone!\n");
  EXPECT_EQ(cursorRow(), 8);
}

// What was on row 1 before: a skipped byte's position wipes 18 more
// columns, a candidate's position none.
TEST_F(RepairTest, RowOneWipesEighteenColumnsOnlyAfterASkippedByte) {
  start("x" + sound());
  const std::string xs(80, 'X');
  locate(1, 1);
  printText(xs);
  step();
  EXPECT_EQ(screenRowBytes(1), "Testing data at byte 1 " + std::string(18, ' ') + xs.substr(41));
  locate(1, 1);
  printText(xs);
  step();
  EXPECT_EQ(screenRowBytes(1), "Testing data at byte 1 " + xs.substr(23));
  EXPECT_EQ(row(3), "1 bytes rejected");
}

TEST_F(RepairTest, EmptyLogShowsNoProgress) {
  start("");
  EXPECT_FALSE(step());
  finishRepair(run_);
  EXPECT_EQ(screenText(), "Renaming HUBMAIL.DL3 to DL3.BAK\n\nDone!\n");
  EXPECT_EQ(file("HUBMAIL.DL3"), "");
  EXPECT_EQ(file("DL3.BAK"), "");
}

TEST_F(RepairTest, MissingLogIsCreatedEmpty) {
  startRepair(run_);
  EXPECT_EQ(finish(), 0);
  EXPECT_TRUE(exists("HUBMAIL.DL3"));
  EXPECT_TRUE(exists("DL3.BAK"));
  EXPECT_EQ(file("HUBMAIL.DL3"), "");
}

TEST_F(RepairTest, LeftoverCopyIsClearedAtStart) {
  writeFile(dir_ / "DL3.TMP", "left from an interrupted run");
  start(sound());
  EXPECT_EQ(file("DL3.TMP"), "");
  finish();
  EXPECT_EQ(file("HUBMAIL.DL3"), sound());
}

TEST_F(RepairTest, StrayBytesBeforeTheFirstRecordAreShownAndCounted) {
  const std::string record = sound();
  start("abcde" + record);
  const char* percent[] = {"  2.17", "  4.35", "  6.52", "  8.70", " 10.87"};
  for (int i = 1; i <= 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(step());
    EXPECT_EQ(screenRowBytes(1), padded(testingRow(i) + " " + std::string(18, ' ')));
    EXPECT_EQ(row(2), std::string(percent[i - 1]) + "% complete");
    EXPECT_EQ(row(3), "");
    EXPECT_EQ(cursorRow(), 3);
  }
  EXPECT_FALSE(step());
  EXPECT_EQ(row(1), testingRow(5));
  EXPECT_EQ(row(2), " 10.87% complete");
  EXPECT_EQ(row(3), "5 bytes rejected");
  finishRepair(run_);
  EXPECT_EQ(file("HUBMAIL.DL3"), record);
}

// A marker after a marker is looked at as a marker of its own: a stray
// marker (a record torn after its first byte) costs only itself, and two
// or three of them in a row the same.
TEST_F(RepairTest, MarkerBeforeARecordIsTakenAsAMarkerOfItsOwn) {
  const std::string record = sound();
  start("\x06" + record + record);
  EXPECT_TRUE(step());
  EXPECT_EQ(run_.log.position, 1);  // back on the second marker
  EXPECT_EQ(screenText(), "");      // the first marker passes unseen
  EXPECT_TRUE(step());
  EXPECT_EQ(row(1), testingRow(1));
  EXPECT_EQ(row(3), "1 bytes rejected");
  EXPECT_EQ(copied(), record);
  finish();
  EXPECT_EQ(file("HUBMAIL.DL3"), record + record);

  for (const std::string& markers : {std::string("\x06\x06"), std::string("\x06\x06\x06")}) {
    SCOPED_TRACE(markers.size());
    restart();
    start(record + markers + record);
    finish();
    EXPECT_EQ(file("HUBMAIL.DL3"), record + record);
    EXPECT_EQ(row(1), testingRow(static_cast<std::int64_t>(41 + markers.size())));
    EXPECT_EQ(row(3), std::to_string(markers.size()) + " bytes rejected");
  }
}

TEST_F(RepairTest, YearTwoThousandIsNeverACandidate) {
  start(sound("000101") + sound("991231"));
  EXPECT_TRUE(step());  // the marker and the "0" after it
  EXPECT_EQ(screenText(), "");
  EXPECT_TRUE(step());
  EXPECT_EQ(row(1), testingRow(3));
  finish();
  EXPECT_EQ(file("HUBMAIL.DL3"), sound("991231"));
  EXPECT_EQ(row(1), testingRow(41));
  EXPECT_EQ(row(3), "41 bytes rejected");
}

TEST_F(RepairTest, DateOutOfRangeResumesAfterTheNineUnseen) {
  start("ab" + sound("991232"));
  step();
  step();
  EXPECT_TRUE(step());
  EXPECT_EQ(run_.log.position, 4);   // candidateStart 2, plus 2
  EXPECT_EQ(row(1), testingRow(2));  // from the stray "b", not the candidate
  EXPECT_TRUE(step());
  EXPECT_EQ(row(1), testingRow(5));
  finish();
  EXPECT_EQ(file("HUBMAIL.DL3"), "");
}

TEST_F(RepairTest, DateRangeIsByText) {
  struct Case {
    const char* date;
    bool copied;
  } cases[] = {{"900101", true},  {"991231", true},  {"991199", true},  {"95ZZZZ", true},
               {"900100", false}, {"991232", false}, {"9:0101", false}, {"9\x80\x30\x31\x30\x31", false}};
  std::string log;
  std::string expected;
  for (const Case& c : cases) {
    log += sound(c.date);
    if (c.copied) expected += sound(c.date);
  }
  start(log);
  finish();
  EXPECT_EQ(file("HUBMAIL.DL3"), expected);
}

TEST_F(RepairTest, BadAreaCharacterRejectsAfterShowingTheCandidate) {
  RecordFields bad;
  bad.area = "ECHO\xE9";
  start(recordString(bad));
  EXPECT_TRUE(step());
  EXPECT_EQ(row(1), testingRow(0));
  EXPECT_EQ(row(2), "  0.00% complete");
  EXPECT_EQ(row(3), "");
  EXPECT_EQ(run_.log.position, 1);  // the "9" is read again as a stray byte
  EXPECT_TRUE(step());
  EXPECT_EQ(screenRowBytes(1), padded(testingRow(2) + " " + std::string(18, ' ')));
  EXPECT_EQ(row(2), "  4.88% complete");
  finish();
  EXPECT_EQ(file("HUBMAIL.DL3"), "");
}

TEST_F(RepairTest, OnlySignificantAreaCharactersAreTested) {
  struct Case {
    const char* area;
    int area_len;
    unsigned char filler;
    bool copied;
  } cases[] = {
      {"ECHO\xE9", 5, 0, false},
      {"ECHO\xE9", 4, 0, true},
      {"ECHO", 4, 0xE9, true},
      {"\x7F", 1, 0, false},
      {"\x01\x1B~", 3, 0, true},
      {"", 0, 0xFF, true},
      {"ABCDEFGHIJKLMNO", 20, 0x80, false},  // all 16 bytes count, the last is filler
      {"ABCDEFGHIJKLMNOP", 200, 0, true},
  };
  std::string log;
  std::string expected;
  for (const Case& c : cases) {
    RecordFields fields;
    fields.area = c.area;
    fields.area_len = c.area_len;
    fields.filler = c.filler;
    log += recordString(fields);
    if (c.copied) expected += recordString(fields);
  }
  start(log);
  finish();
  EXPECT_EQ(file("HUBMAIL.DL3"), expected);
}

// Every area length against a byte at every place of the area, with the
// values around the limit: only a byte from 127 up within the name
// rejects, whatever its neighbours.
TEST_F(RepairTest, AreaTestAtEveryPlaceAndLength) {
  std::string log;
  std::string expected;
  for (int length = 0; length <= 18; ++length) {
    for (int place = 0; place < kAreaSize; ++place) {
      for (int value : {0x00, 0x7E, 0x7F, 0x80, 0xFE, 0xFF}) {
        RecordFields fields;
        fields.area = std::string(kAreaSize, place % 2 ? '\x7E' : 'A');
        fields.area[static_cast<std::size_t>(place)] = static_cast<char>(value);
        fields.area_len = length;
        const std::string record = recordString(fields);
        log += record;
        if (place >= std::min(length, kAreaSize) || value < 127) expected += record;
      }
    }
  }
  start(log);
  finish();
  EXPECT_EQ(file("HUBMAIL.DL3"), expected);
}

TEST_F(RepairTest, NegativeNumberRejectsTheCandidate) {
  std::string log;
  for (int offset : {kOffsetZone, kOffsetNet, kOffsetNode, kOffsetPoint, kOffsetDupCount, kOffsetTrafficCount}) {
    std::string bad = sound();
    bad[static_cast<std::size_t>(offset) + 1] = '\x80';  // the sign bit of the field
    log += bad;
  }
  const std::string good = sound("930303");
  start(log + good);
  for (std::int64_t start = 0; start < 6 * 41; start += 41) {
    SCOPED_TRACE(start);
    while (run_.log.position < start) step();
    EXPECT_TRUE(step());
    EXPECT_EQ(row(1), testingRow(start));
    EXPECT_EQ(run_.log.position, start + 1);
  }
  finish();
  EXPECT_EQ(file("HUBMAIL.DL3"), good);
  EXPECT_EQ(row(3), "246 bytes rejected");
}

TEST_F(RepairTest, BlankPointIsCopiedWithItsBlanks) {
  RecordFields fields;
  fields.point = 0x2020;
  const std::string record = recordString(fields);
  ASSERT_EQ(record.substr(kOffsetPoint, 2), "  ");
  start(record);
  finish();
  EXPECT_EQ(file("HUBMAIL.DL3"), record);
}

TEST_F(RepairTest, TrafficCountMinusOneRejects) {
  RecordFields fields;
  fields.traffic_count = -1;
  start(recordString(fields) + sound());
  finish();
  EXPECT_EQ(file("HUBMAIL.DL3"), sound());
}

// Row 2 after every step of a log with stray bytes and rejected candidates
// (which move the read position back) against the mask itself.
TEST_F(RepairTest, PercentageFollowsEveryPosition) {
  RecordFields bad;
  bad.area = "\xE9";
  std::string log;
  for (int i = 0; i < 60; ++i)
    log += std::string(static_cast<std::size_t>(i % 7), 'x') + (i % 3 ? sound() : recordString(bad));
  start(log);
  while (step()) {
    const std::int64_t shown = row(1).size() > 21 ? std::stoll(row(1).substr(21)) : -1;
    ASSERT_GE(shown, 0);
    ASSERT_EQ(row(2), percentText(shown, static_cast<std::int64_t>(log.size()), "###.##") + "% complete") << shown;
  }
}

// The last record of a clean log of 4000 starts at 163959 of 164000
// bytes: exactly 99.975 %, which the mask rounds up.
TEST_F(RepairTest, CleanLogEndsOnTheExactShareOfItsLastRecord) {
  std::string log;
  for (int i = 0; i < 4000; ++i) log += sound();
  start(log);
  while (step()) {
  }
  showProgress(run_);
  EXPECT_EQ(row(1), testingRow(163959));
  EXPECT_EQ(row(2), " 99.98% complete");
}

TEST_F(RepairTest, GarbageAfterTheLastRecordIsSkippedToTheEnd) {
  const std::string record = sound();
  start(record +
        "\x06"
        "x"
        "junk"
        "\x06"
        "9"
        "12");
  while (step()) {
  }
  // The marker at 47 starts a candidate whose date "912" and three zero
  // bytes passes; it cannot be whole, and its "9", "1" and "2" are skipped.
  EXPECT_EQ(row(1), testingRow(51));
  EXPECT_EQ(row(2), "100.00% complete");
  EXPECT_EQ(row(3), "0 bytes rejected");
  EXPECT_EQ(run_.log.position, run_.logLength);
  finishRepair(run_);
  EXPECT_EQ(file("HUBMAIL.DL3"), record);
  EXPECT_EQ(row(3), "Renaming HUBMAIL.DL3 to DL3.BAK");  // the row below the last one written
}

TEST_F(RepairTest, TruncatedLastRecordIsRejectedAndItsBytesSkipped) {
  const std::string record = sound();
  const std::string log = record + "ab" + sound("910102").substr(0, 40);
  start(log);
  EXPECT_TRUE(step());
  EXPECT_TRUE(step());
  EXPECT_TRUE(step());
  // The candidate at 43 would need byte 83: its start and its percentage
  // are shown, nothing is copied, and the scan goes on at 44.
  EXPECT_TRUE(step());
  EXPECT_EQ(run_.log.position, 44);
  EXPECT_EQ(row(1), testingRow(43));
  EXPECT_EQ(row(2), " 51.81% complete");
  int steps = 0;
  while (step()) ++steps;
  EXPECT_EQ(steps, 39);  // the bytes 44 to 82, one by one
  EXPECT_EQ(run_.log.position, static_cast<std::int64_t>(log.size()));
  EXPECT_EQ(row(1), testingRow(83));
  EXPECT_EQ(row(2), "100.00% complete");
  EXPECT_EQ(row(3), "0 bytes rejected");
  finishRepair(run_);
  EXPECT_EQ(file("HUBMAIL.DL3"), record);
  EXPECT_EQ(file("DL3.BAK"), log);
}

// A candidate in the last 40 bytes whose date passes shows its start on
// row 1 and its percentage on row 2, as any candidate, before its short
// read; it is not copied.
TEST_F(RepairTest, CandidateInTheLastBytesIsShownBeforeItsShortRead) {
  const std::string record = sound("951105");
  start(record + record.substr(0, 20));
  EXPECT_TRUE(step());  // the record at 0, copied
  EXPECT_TRUE(step());  // the candidate at 41
  EXPECT_EQ(row(1), testingRow(41));
  EXPECT_EQ(row(2), " 67.21% complete");  // 41 of 61 bytes
  EXPECT_EQ(row(3), "0 bytes rejected");
  EXPECT_EQ(cursorRow(), 3);
  EXPECT_EQ(run_.log.position, 42);
  EXPECT_EQ(copied(), record);
}

// Its date is the six bytes after the marker, as far as the log goes, then
// zero bytes; a date that fails sends the scan on two bytes after the
// marker, without a row for the candidate.
TEST_F(RepairTest, DateInTheLastBytesIsTestedAsFarAsTheLogGoes) {
  struct Case {
    std::string tail;
    bool passes;
  } cases[] = {
      {"\x06"
       "9XYZQR",
       false},
      {"\x06"
       "951105",
       true},
      {"\x06"
       "99",
       true},
      {"\x06"
       "991",
       true},
      {"\x06"
       "992",
       false},
      {"\x06"
       "9",
       false},
      {"\x06"
       "9912319",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    restart();
    start(sound() + c.tail);
    EXPECT_TRUE(step());
    EXPECT_TRUE(step());
    EXPECT_EQ(run_.log.position, c.passes ? 42 : 43);
    EXPECT_EQ(row(1), testingRow(c.passes ? 41 : 0));
    while (step()) {
    }
    // Every byte after the marker's first two is skipped, the last one
    // shown.
    EXPECT_EQ(run_.log.position, run_.logLength);
    if (run_.logLength > 43) {
      EXPECT_EQ(row(1), testingRow(run_.logLength));
    }
    EXPECT_EQ(copied(), sound());
  }
}

// Under the century window a record start is a marker and any digit, and
// the date test asks for a day of the calendar in the year the window
// reads: for PIVOTYEAR=80 from 800101 (1980) to 791231 (2079).
TEST_F(RepairTest, DateTestUnderTheCenturyWindow) {
  struct Case {
    std::string date;
    bool kept;
  } cases[] = {
      {"800101", true},
      {"991231", true},
      {"000101", true},
      {"261221", true},
      {"791231", true},
      {"950101", true},
      {"000229", true},
      {"800229", true},
      {"960229", true},
      {"260228", true},
      {"800100", false},
      {"791232", false},
      {"79123A", false},
      {"800:01", false},
      {"9X0101", false},
      {"8A0101", false},
      {"7A0101", false},
      {"0A0101", false},
      {"261399", false},
      {"260230", false},
      {"260229", false},
      {"790229", false},
      {"261131", false},
      {"260000", false},
      {"261200", false},
      {"9\x06"
       "0000",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    // The table agrees with the shared rule for dates under the window.
    const CenturyWindow window{80};
    EXPECT_EQ(isCalendarDate(c.date, window), c.kept);
    restart();
    setCenturyWindow(window);
    start(sound(c.date));
    finish();
    setCenturyWindow(CenturyWindow{});
    EXPECT_EQ(file("HUBMAIL.DL3"), c.kept ? sound(c.date) : "");
  }
  // Unset, the same records of the 2000s are never candidates.
  restart();
  start(sound("000101") + sound("261221"));
  finish();
  EXPECT_EQ(file("HUBMAIL.DL3"), "");
}

TEST_F(RepairTest, MarkerAsTheLastByteEndsTheScan) {
  start(sound() + "\x06");
  EXPECT_TRUE(step());
  EXPECT_FALSE(step());
  EXPECT_EQ(run_.log.position, 42);
  finishRepair(run_);
  EXPECT_EQ(file("HUBMAIL.DL3"), sound());
}

TEST_F(RepairTest, SecondRunStopsAtTheFirstRenameKeepingEverything) {
  const std::string log = "zz" + sound();
  start(log);
  finish();
  startMemoryConsole(25, 80);
  run_ = RepairRun{};
  startRepair(run_);
  while (step()) {
  }
  try {
    finishRepair(run_);
    FAIL() << "the second run renamed over DL3.BAK";
  } catch (const RunError& error) {
    EXPECT_EQ(error.number, 58);
  }
  EXPECT_EQ(file("DL3.BAK"), log);
  EXPECT_EQ(file("HUBMAIL.DL3"), sound());
  EXPECT_EQ(file("DL3.TMP"), sound());
  EXPECT_EQ(row(4), "Renaming HUBMAIL.DL3 to DL3.BAK");
}

}  // namespace
