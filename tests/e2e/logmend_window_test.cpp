// logmend as a program under the century window (PIVOTYEAR), a bad
// PIVOTYEAR refused before anything is touched, and the screens at the end
// of a log whose last record start lies fewer than 41 bytes before its end.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testing_support::programPath;
using testing_support::readFile;
using testing_support::RecordFields;
using testing_support::recordString;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace fs = std::filesystem;

RunResult runLogmend(const ScratchDir& dir, const std::string& pivotYear = "-") {
  RunOptions options;
  if (pivotYear != "-") options.environment["PIVOTYEAR"] = pivotYear;
  return testing_support::runProgram(programPath("logmend"), dir.path(), options);
}

// Records of 1998 to 2027, and between them damage of every kind the scan
// meets: stray bytes, a torn record, a record with a bad area, a marker
// before a record. `sound` receives the records that must survive under
// the window: all of them.
std::string centuryLog(std::string& sound) {
  std::string log;
  int i = 0;
  for (int year = 1998; year <= 2027; ++year) {
    for (int month = 1; month <= 12; month += 3) {
      char date[16];
      std::snprintf(date, sizeof date, "%02d%02d%02d", year % 100, month, 1 + i % 28);
      const std::string record = recordString({.date = date, .node = static_cast<std::int16_t>(i)});
      switch (i % 6) {
        case 1: log += "junk"; break;
        case 2: log += record.substr(0, 30) + "\xFF"; break;                    // torn, a negative zone: rejected
        case 3: log += recordString({.date = date, .area = "BAD\xE9"}); break;  // bad area: rejected
        case 4: log += "\x06"; break;                                           // a lone marker
        default: break;
      }
      log += record;
      sound += record;
      ++i;
    }
  }
  return log;
}

TEST(LogmendWindow, KeepsTheRecordsOfThe2000sAndDropsOnlyDamage) {
  ScratchDir dir;
  std::string sound;
  const std::string log = centuryLog(sound);
  writeFile(dir / "HUBMAIL.DL3", log);
  const RunResult result = runLogmend(dir, "80");
  EXPECT_EQ(result.exitStatus, 0) << result.output << result.errors;
  EXPECT_TRUE(readFile(dir / "HUBMAIL.DL3") == sound);
  EXPECT_TRUE(readFile(dir / "DL3.BAK") == log);
  EXPECT_EQ(sound.size(), 41u * 120u);
}

TEST(LogmendWindow, WithoutTheWindowOnlyThe1990sAreKept) {
  ScratchDir dir;
  std::string sound;
  const std::string log = centuryLog(sound);
  writeFile(dir / "HUBMAIL.DL3", log);
  ASSERT_EQ(runLogmend(dir).exitStatus, 0);
  std::string nineties;
  for (std::size_t at = 0; at < sound.size(); at += 41) {
    if (sound[at + 1] == '9') nineties += sound.substr(at, 41);
  }
  EXPECT_FALSE(nineties.empty());
  EXPECT_TRUE(readFile(dir / "HUBMAIL.DL3") == nineties);
}

// A log that is whole today stays byte for byte the same, and the screen is
// that of any whole log.
TEST(LogmendWindow, AWholeLogOfTodayStaysTheSame) {
  ScratchDir dir;
  std::string log;
  for (int day = 1; day <= 28; ++day)
    log += recordString({.date = "2612" + std::string(day < 10 ? "0" : "") + std::to_string(day)});
  writeFile(dir / "HUBMAIL.DL3", log);
  const RunResult result = runLogmend(dir, "80");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.output,
            "Testing data at byte 1107\n 96.43% complete\n0 bytes rejected\n"
            "Renaming HUBMAIL.DL3 to DL3.BAK\n\nDone!\n");
  EXPECT_TRUE(readFile(dir / "HUBMAIL.DL3") == log);
  EXPECT_TRUE(readFile(dir / "DL3.BAK") == log);
}

// An empty PIVOTYEAR is the window unset.
TEST(LogmendWindow, EmptyPivotYearIsUnset) {
  ScratchDir dir;
  const std::string log = recordString({.date = "950101"}) + recordString({.date = "260101"});
  writeFile(dir / "HUBMAIL.DL3", log);
  ASSERT_EQ(runLogmend(dir, "").exitStatus, 0);
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), recordString({.date = "950101"}));
}

TEST(LogmendWindow, BadPivotYearIsRefusedBeforeAnythingIsTouched) {
  for (const char* value : {"0", "00", "100", "7x", "ab", " 80", "80 ", "8", "-5"}) {
    SCOPED_TRACE(value);
    ScratchDir dir;
    const std::string log = "xy" + recordString({});
    writeFile(dir / "HUBMAIL.DL3", log);
    writeFile(dir / "DL3.TMP", "old copy");
    const RunResult result = runLogmend(dir, value);
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_NE(result.errors.find("PIVOTYEAR"), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("01 to 99"), std::string::npos) << result.errors;
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), log);
    EXPECT_EQ(readFile(dir / "DL3.TMP"), "old copy");
    EXPECT_FALSE(fs::exists(dir / "DL3.BAK"));
  }
  // Not even a missing log is created.
  ScratchDir empty;
  EXPECT_NE(runLogmend(empty, "7x").exitStatus, 0);
  EXPECT_TRUE(fs::is_empty(empty.path()));
}

// A marker and "9" fewer than 41 bytes before the end of the log: the date
// test reads its six bytes; a date that fails sends the scan on two bytes
// after the marker, and the rest is skipped byte by byte.
TEST(LogmendEnd, FailedDateInTheLastBytesIsSkippedToTheEnd) {
  ScratchDir dir;
  const std::string record = recordString({.date = "951105"});
  writeFile(dir / "HUBMAIL.DL3", record +
                                     "\x06"
                                     "9XYZQR");
  const RunResult result = runLogmend(dir);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.output, "Testing data at byte 48\n100.00% complete\nRenaming HUBMAIL.DL3 to DL3.BAK\n\nDone!\n");
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), record);
}

// A date that passes: the candidate is shown, not copied, and its bytes
// after the marker are skipped one by one to the end.
TEST(LogmendEnd, TornRecordAtTheEndIsShownThenSkipped) {
  ScratchDir dir;
  const std::string record = recordString({.date = "951105"});
  writeFile(dir / "HUBMAIL.DL3", record + record.substr(0, 20));
  const RunResult result = runLogmend(dir);
  EXPECT_EQ(result.exitStatus, 0);
  // "Renaming" lands on row 3, over the count of the copied record.
  EXPECT_EQ(result.output, "Testing data at byte 61\n100.00% complete\nRenaming HUBMAIL.DL3 to DL3.BAK\n\nDone!\n");
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), record);
  EXPECT_EQ(readFile(dir / "DL3.BAK"), record + record.substr(0, 20));
}

}  // namespace
