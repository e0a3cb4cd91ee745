// The store's update from logs built here: after each update the store's
// tallies equal the test's own count of the records, whether the log grew,
// was repaired by logmend, trimmed at the front, replaced, or damaged in the
// middle.
#include "history_update.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "log_builder.h"
#include "store_model.h"
#include "store_schema.h"
#include "test_support.h"

namespace {

using namespace history_testing;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace fs = std::filesystem;

// A mailer directory with a store: verbs to put a log in place and update.
class StoreUpdate : public ::testing::Test {
 protected:
  void putLog(const std::string& bytes) { writeFile(dir_ / "HUBMAIL.DL3", bytes); }
  UpdateOutcome update(std::int64_t recordsPerPiece = kRecordsPerPiece) {
    const fs::path before = fs::current_path();
    fs::current_path(dir_.path());
    UpdateOutcome outcome;
    try {
      outcome = updateStoreFile("mtally.db", true, CenturyWindow{}, recordsPerPiece);
    } catch (...) {
      fs::current_path(before);
      throw;
    }
    fs::current_path(before);
    return outcome;
  }
  // The tallies, after checking that the spans the store keeps are those
  // of its daily tallies.
  Tallies tallies() {
    Database db = openStore((dir_ / "mtally.db").string(), StoreAccess::Read);
    const Tallies stored = readTallies(db);
    EXPECT_EQ(readSpans(db), spansOf(stored));
    return stored;
  }
  std::int64_t storedUnreadable() {
    Database db = openStore((dir_ / "mtally.db").string(), StoreAccess::Read);
    Statement query = prepare(db, "SELECT unreadable FROM log_position");
    return step(query) ? columnInt(query, 0) : -1;
  }
  ScratchDir dir_;
};

// Three stray bytes after record `after`: what a torn write leaves.
std::string withStrayBytes(const std::string& log, std::size_t after) {
  return log.substr(0, after * 41) + "\x01\x02\x03" + log.substr(after * 41);
}

enum class Expect { Grown, Whole };

struct Case {
  const char* name;
  std::string first;
  std::string second;
  Expect expect;
  bool repairSecond = false;  // logmend repairs the second log before the update
};

std::vector<Case> cases() {
  const std::string q1 = planLog({.firstDate = "01-01-1995", .days = 90});
  const std::string sameDayMore = planLog({.firstDate = "03-31-1995", .days = 1, .seed = 7});
  const std::string april = planLog({.firstDate = "04-01-1995", .days = 30, .seed = 8});
  // Trimmed at the front, by whole days: from 02-10-1995 on, then grown.
  const std::int32_t trimDay = dayNumberOf("02-10-1995");
  std::size_t trimAt = 0;
  while (trimAt < q1.size() && dayOfField(q1.substr(trimAt + 1, 6)) < trimDay) trimAt += 41;
  const std::string unrelated =
      planLog({.firstDate = "06-01-1996", .days = 45, .areas = {"OTHER", "NET_DEV"}, .nodes = {7, 8}, .seed = 9});
  const std::string overlapping =
      planLog({.firstDate = "02-01-1995", .days = 89, .areas = {"LINUX", "NEWAREA"}, .nodes = {2, 9}, .seed = 10});
  const std::string damaged = withStrayBytes(q1, 300);
  return {
      {"grown", q1, q1 + sameDayMore + april, Expect::Grown},
      {"grown after a partial record", q1 + sameDayMore.substr(0, 17), q1 + sameDayMore, Expect::Grown},
      {"repaired by logmend", damaged, damaged, Expect::Whole, true},
      {"trimmed at the front", q1, q1.substr(trimAt) + april, Expect::Whole},
      {"replaced by an unrelated log", q1, unrelated, Expect::Whole},
      {"replaced by a log of some of the same days", q1, overlapping, Expect::Whole},
      {"damaged in the middle", q1, damaged, Expect::Whole},
      {"emptied", q1, std::string(), Expect::Whole},
  };
}

// The same table with the log tallied whole and in pieces of a few
// records side by side.
class StoreUpdatePieces : public StoreUpdate, public ::testing::WithParamInterface<std::int64_t> {};

TEST_P(StoreUpdatePieces, TalliesEqualTheTestsCountAfterEachUpdate) {
  const std::int64_t pieces = GetParam();
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "mtally.db");
    fs::remove(dir_ / "DL3.BAK");
    putLog(c.first);
    const LogCount first = countLog(c.first);
    const UpdateOutcome made = update(pieces);
    EXPECT_TRUE(made.wholeLog);
    EXPECT_EQ(made.unreadable, first.unreadable);
    ASSERT_EQ(tallies(), talliesOf(first.days));
    EXPECT_EQ(storedUnreadable(), first.unreadable);

    putLog(c.second);
    if (c.repairSecond) {
      const testing_support::RunResult repaired =
          testing_support::runProgram(testing_support::programPath("logmend"), dir_.path());
      ASSERT_EQ(repaired.exitStatus, 0) << repaired.output;
    }
    const std::string second = testing_support::readFile(dir_ / "HUBMAIL.DL3");
    const LogCount secondCount = countLog(second);
    const UpdateOutcome updated = update(pieces);
    EXPECT_EQ(updated.wholeLog, c.expect == Expect::Whole);
    if (c.expect == Expect::Grown) {
      EXPECT_EQ(tallies(), talliesOf(secondCount.days));
      EXPECT_EQ(updated.recordsRead, static_cast<std::int64_t>(second.size() / 41 - c.first.size() / 41));
    } else {
      EXPECT_EQ(tallies(), talliesOf(replaceDays(first.days, secondCount)));
      EXPECT_EQ(storedUnreadable(), secondCount.unreadable);
    }

    const UpdateOutcome again = update();
    EXPECT_TRUE(again.unchanged || second.size() < 41);
    EXPECT_EQ(again.stored, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Pieces, StoreUpdatePieces, ::testing::Values(kRecordsPerPiece, 1, 37));

TEST_F(StoreUpdate, UndatedRecordsAreCountedAndNotStored) {
  std::vector<testing_support::RecordFields> records = {
      {.date = "950101", .traffic_count = 5},
      {.date = "000101", .traffic_count = 6},  // the year 2000 without the window
      {.date = "951301", .traffic_count = 7},  // no month 13
      {.date = "950230", .traffic_count = 8},  // no 30 February
      {.date = "95ZZZZ", .traffic_count = 9},
      {.date = "950102", .traffic_count = 0},  // dated, no traffic: left out as mtally leaves it
      {.date = "950102", .traffic_count = 3},
  };
  putLog(testing_support::logBytes(records));
  const UpdateOutcome outcome = update();
  EXPECT_EQ(outcome.recordsRead, 7);
  EXPECT_EQ(outcome.unreadable, 4);
  EXPECT_EQ(outcome.stored, 2);
  const Tallies stored = tallies();
  ASSERT_EQ(stored.areaDays.size(), 2u);
  EXPECT_EQ(stored.areaDays.begin()->second.traffic, 5);
  EXPECT_EQ(stored.areaDays.rbegin()->second.traffic, 3);
}

// A new store's tallies are built beside it and copied in: a log whose
// days come back out of order, whose months two stretches share, and
// whose counts of a link and day cancel out (a row of zeros, which is
// kept), gives the test's count however it is cut into pieces.
TEST_F(StoreUpdate, ANewStoreOfALogOutOfDateOrderEqualsTheTestsCount) {
  std::vector<testing_support::RecordFields> cancelling = {
      {.date = "950115", .area = "LINUX", .zone = 2, .net = 250, .node = 1, .dup_count = 1, .traffic_count = 5},
      {.date = "950115", .area = "LINUX", .zone = 2, .net = 250, .node = 1, .dup_count = -1, .traffic_count = -5},
      {.date = "950115", .area = "LINUX", .zone = 2, .net = 250, .node = 1, .traffic_count = 4},
      {.date = "950115", .area = "LINUX", .zone = 2, .net = 250, .node = 1, .traffic_count = -4},
  };
  const std::string log = planLog({.firstDate = "03-01-1995", .days = 40, .seed = 3}) +
                          planLog({.firstDate = "01-10-1995", .days = 30, .seed = 4}) +
                          testing_support::logBytes(cancelling) +
                          planLog({.firstDate = "03-20-1995", .days = 5, .areas = {"NEWAREA", "LINUX"}, .seed = 5}) +
                          planLog({.firstDate = "02-27-1995", .days = 3, .nodes = {9, 1}, .seed = 6});
  putLog(log);
  const LogCount count = countLog(log);
  for (const std::int64_t pieces : {kRecordsPerPiece, std::int64_t{1}, std::int64_t{5}, std::int64_t{97}}) {
    SCOPED_TRACE(pieces);
    fs::remove(dir_ / "mtally.db");
    EXPECT_TRUE(update(pieces).wholeLog);
    ASSERT_EQ(tallies(), talliesOf(count.days));
  }
}

TEST(StoreDays, CompactDatesUnderTheCenturyWindow) {
  struct DayCase {
    const char* field;
    int pivot;
    const char* date;  // "" for none
  };
  const DayCase dayCases[] = {
      {"951105", 0, "11-05-1995"},
      {"991231", 0, "12-31-1999"},
      {"000101", 0, ""},
      {"000101", 80, "01-01-2000"},
      {"791231", 80, "12-31-2079"},
      {"800101", 80, "01-01-1980"},
      {"960229", 0, "02-29-1996"},
      {"970229", 0, ""},
      {"000229", 80, "02-29-2000"},
      {"9501 1", 0, ""},
      {"950100", 0, ""},
      {"950132", 0, ""},
  };
  for (const DayCase& c : dayCases) {
    SCOPED_TRACE(c.field);
    const std::int32_t day = storeDayOf(c.field, CenturyWindow{c.pivot});
    if (*c.date == '\0') {
      EXPECT_EQ(day, -1);
    } else {
      EXPECT_EQ(day, dayNumberOf(c.date));
    }
  }
}

TEST_F(StoreUpdate, AMissingLogIsAnEmptyLogAndKeepsTheDays) {
  putLog(planLog({.days = 20}));
  update();
  const Tallies before = tallies();
  fs::remove(dir_ / "HUBMAIL.DL3");
  const UpdateOutcome outcome = update();
  EXPECT_TRUE(outcome.wholeLog);
  EXPECT_EQ(tallies(), before);
}

}  // namespace
