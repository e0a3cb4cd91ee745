// The damage watch over the records mtally reads, on logs built in the
// test: which record it names, and which it passes over.
#include "damage_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "century.h"
#include "files.h"
#include "test_support.h"

namespace {

using testing_support::RecordFields;
using testing_support::recordString;
using testing_support::ScratchDir;
using testing_support::writeFile;

std::string good(const std::string& date = "951105") { return recordString({.date = date}); }
std::string bad() { return recordString({.zone = -1}); }

class DamageWatchTest : public ::testing::Test {
 protected:
  // Opens a log of these records.
  void open(const std::vector<std::string>& records) {
    std::string bytes;
    for (const std::string& r : records) bytes += r;
    log_ = bytes;
    writeFile(dir_ / "HUBMAIL.DL3", bytes);
    closeRecordFile(file_);
    file_ = openRecordFileForReading((dir_ / "HUBMAIL.DL3").string(), 41);
    damage_ = LogDamage{};
  }
  // Notes records first to last as the scans and the extract read them.
  void read(std::int64_t first, std::int64_t last) {
    std::string bytes = log_.substr(static_cast<std::size_t>(first - 1) * 41);
    bytes.resize(static_cast<std::size_t>(last - first + 1) * 41, '\0');
    noteLogRecords(damage_, file_, static_cast<std::int64_t>(log_.size()) / 41, first,
                   reinterpret_cast<const unsigned char*>(bytes.data()), last - first + 1);
  }
  void TearDown() override { closeRecordFile(file_); }

  ScratchDir dir_;
  std::string log_;
  RecordFile file_;
  LogDamage damage_;
};

TEST_F(DamageWatchTest, NamesTheLowestRecordOutOfShapeItRead) {
  open({good(), good(), bad(), good(), bad(), good()});
  read(5, 5);
  EXPECT_EQ(damage_.damagedRecord, 5);  // record 1, looked up, has its shape
  read(1, 6);
  EXPECT_EQ(damage_.damagedRecord, 3);
  EXPECT_EQ(damagedFromByte(damage_), 82);
}

TEST_F(DamageWatchTest, RecordsBeforeTheFirstOfShapeAreNoDamage) {
  open({bad(), bad(), good(), bad(), good()});
  read(1, 2);
  EXPECT_EQ(damage_.damagedRecord, 0);
  EXPECT_EQ(damagedFromByte(damage_), -1);
  read(4, 4);
  EXPECT_EQ(damage_.damagedRecord, 4);
  // A log with no record of its shape at all holds no damage to name.
  open({bad(), bad(), bad()});
  read(3, 3);
  read(1, 3);
  EXPECT_EQ(damage_.damagedRecord, 0);
}

// The scans read past the end of the log (zero records) and the record
// count leaves a partial last record out: neither is a record.
TEST_F(DamageWatchTest, RecordsPastTheLogAreNone) {
  open({good(), good()});
  read(1, 4);
  EXPECT_EQ(damage_.damagedRecord, 0);
  open({good(), good(), bad().substr(0, 30)});
  read(1, 3);
  EXPECT_EQ(damage_.damagedRecord, 0);
}

TEST_F(DamageWatchTest, DatesOutsideTheNinetiesAreNoted) {
  open({good(), good("261224"), good()});
  read(1, 1);
  EXPECT_FALSE(damage_.undatedRecords);
  read(2, 2);
  EXPECT_TRUE(damage_.undatedRecords);
  EXPECT_EQ(damage_.damagedRecord, 0);
}

}  // namespace
