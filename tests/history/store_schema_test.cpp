// The store's versions: a store the first version wrote (kept as SQL text in
// the tests' data) is read and updated by this one; a store of a newer
// version, or a database that is no store, is refused and left untouched.
#include "store_schema.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "history_update.h"
#include "log_builder.h"
#include "store_model.h"
#include "test_support.h"
#include "trend_data.h"

namespace {

using namespace history_testing;
using testing_support::readFile;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace fs = std::filesystem;

const LogPlan kFirstVersionLog{
    .firstDate = "01-01-1995", .days = 10, .areas = {"FIDONEWS", "LINUX"}, .nodes = {1, 3}, .seed = 3};

// A database file made from SQL text.
void loadSql(const fs::path& file, const std::string& sql) {
  Database db = openDatabase(file.string(), StoreAccess::Create);
  execute(db, sql.c_str());
}

UpdateOutcome updateIn(const fs::path& directory) {
  const fs::path before = fs::current_path();
  fs::current_path(directory);
  try {
    const UpdateOutcome outcome = updateStoreFile("mtally.db", false, CenturyWindow{});
    fs::current_path(before);
    return outcome;
  } catch (...) {
    fs::current_path(before);
    throw;
  }
}

TEST(StoreSchema, AStoreOfTheFirstVersionIsReadAndUpdated) {
  ScratchDir dir;
  loadSql(dir / "mtally.db", readFile(fs::path(MTALLY_TEST_DATA) / "store_v1.sql"));
  const std::string log = planLog(kFirstVersionLog);
  writeFile(dir / "HUBMAIL.DL3", log);
  {
    Database store = openStore((dir / "mtally.db").string(), StoreAccess::Read);
    EXPECT_EQ(storedSchemaVersion(store), 1);
    EXPECT_EQ(readTallies(store), talliesOf(countLog(log).days));
  }
  // The same log, grown: the first version's log position is understood,
  // so only the new days are read.
  LogPlan more = kFirstVersionLog;
  more.firstDate = "01-11-1995";
  more.seed = 4;
  const std::string grown = log + planLog(more);
  writeFile(dir / "HUBMAIL.DL3", grown);
  const UpdateOutcome outcome = updateIn(dir.path());
  EXPECT_FALSE(outcome.wholeLog);
  EXPECT_EQ(outcome.recordsRead, static_cast<std::int64_t>((grown.size() - log.size()) / 41));
  Database store = openStore((dir / "mtally.db").string(), StoreAccess::Read);
  EXPECT_EQ(storedSchemaVersion(store), kStoreSchemaVersion);
  EXPECT_EQ(readTallies(store), talliesOf(countLog(grown).days));
  const TrendData trend = readTrendData(store, dayNumberOf("01-20-1995"), 2, TrendFilter{});
  EXPECT_EQ(trend.areas.size(), 2u);
  EXPECT_EQ(trend.links.size(), 2u);
}

TEST(StoreSchema, ANewerVersionIsRefusedAndLeftAsItIs) {
  ScratchDir dir;
  std::string sql = readFile(fs::path(MTALLY_TEST_DATA) / "store_v1.sql");
  sql += "UPDATE schema_version SET version = 99;";
  loadSql(dir / "mtally.db", sql);
  writeFile(dir / "HUBMAIL.DL3", planLog(kFirstVersionLog) + planLog({.firstDate = "02-01-1995", .days = 3}));
  const std::string before = readFile(dir / "mtally.db");
  for (StoreAccess access : {StoreAccess::Read, StoreAccess::Write, StoreAccess::Create}) {
    try {
      openStore((dir / "mtally.db").string(), access);
      ADD_FAILURE() << "a store of schema 99 was opened";
    } catch (const StoreError& error) {
      EXPECT_NE(error.message.find("newer version"), std::string::npos) << error.message;
    }
  }
  EXPECT_THROW(updateIn(dir.path()), StoreError);
  EXPECT_EQ(readFile(dir / "mtally.db"), before);
}

TEST(StoreSchema, ADatabaseThatIsNoStoreIsRefused) {
  ScratchDir dir;
  loadSql(dir / "other.db", "CREATE TABLE mail (id INTEGER PRIMARY KEY, body TEXT);");
  const std::string before = readFile(dir / "other.db");
  try {
    openStore((dir / "other.db").string(), StoreAccess::Create);
    ADD_FAILURE() << "a foreign database was taken for a store";
  } catch (const StoreError& error) {
    EXPECT_NE(error.message.find("no traffic store"), std::string::npos) << error.message;
  }
  EXPECT_EQ(readFile(dir / "other.db"), before);
  // Not a database at all.
  writeFile(dir / "text.db", std::string(4096, 'x'));
  EXPECT_THROW(openStore((dir / "text.db").string(), StoreAccess::Write), StoreError);
}

TEST(StoreSchema, AnEmptyFileBecomesAStoreOnlyWhenWritten) {
  ScratchDir dir;
  writeFile(dir / "new.db", "");
  EXPECT_THROW(openStore((dir / "new.db").string(), StoreAccess::Read), StoreError);
  Database store = openStore((dir / "new.db").string(), StoreAccess::Write);
  EXPECT_EQ(storedSchemaVersion(store), kStoreSchemaVersion);
  EXPECT_THROW(openStore((dir / "missing.db").string(), StoreAccess::Write), StoreError);
  EXPECT_FALSE(fs::exists(dir / "missing.db"));
}

}  // namespace
