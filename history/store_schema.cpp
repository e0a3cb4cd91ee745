// The store's tables, created and migrated.
#include "store_schema.h"

#include <cstdlib>

namespace {

// Each entry brings a store of version i to version i + 1; the entries are
// never changed once released, so that a store of any version reaches the
// current one by running the entries after its own.
const char* const kMigrations[] = {
    // 0 to 1: the first tables.
    "CREATE TABLE schema_version (version INTEGER NOT NULL);"
    "INSERT INTO schema_version (version) VALUES (0);"
    "CREATE TABLE area (id INTEGER PRIMARY KEY, name BLOB NOT NULL UNIQUE);"
    "CREATE TABLE address (id INTEGER PRIMARY KEY, zone INTEGER NOT NULL, net INTEGER NOT NULL,"
    " node INTEGER NOT NULL, point INTEGER NOT NULL, UNIQUE (zone, net, node, point));"
    "CREATE TABLE month_tally (month INTEGER NOT NULL, area INTEGER NOT NULL, address INTEGER NOT NULL,"
    " traffic INTEGER NOT NULL, dups INTEGER NOT NULL, dup_traffic INTEGER NOT NULL,"
    " PRIMARY KEY (month, area, address)) WITHOUT ROWID;"
    "CREATE TABLE area_day (day INTEGER NOT NULL, area INTEGER NOT NULL, traffic INTEGER NOT NULL,"
    " dups INTEGER NOT NULL, dup_traffic INTEGER NOT NULL, PRIMARY KEY (day, area)) WITHOUT ROWID;"
    "CREATE TABLE address_day (day INTEGER NOT NULL, address INTEGER NOT NULL, traffic INTEGER NOT NULL,"
    " dups INTEGER NOT NULL, dup_traffic INTEGER NOT NULL, PRIMARY KEY (day, address)) WITHOUT ROWID;"
    "CREATE TABLE area_span (area INTEGER PRIMARY KEY, first_day INTEGER NOT NULL, last_day INTEGER NOT NULL,"
    " days INTEGER NOT NULL, dup_first_day INTEGER NOT NULL, dup_last_day INTEGER NOT NULL,"
    " dup_days INTEGER NOT NULL);"
    "CREATE TABLE address_span (address INTEGER PRIMARY KEY, first_day INTEGER NOT NULL,"
    " last_day INTEGER NOT NULL, days INTEGER NOT NULL, dup_first_day INTEGER NOT NULL,"
    " dup_last_day INTEGER NOT NULL, dup_days INTEGER NOT NULL);"
    "CREATE TABLE log_position (id INTEGER PRIMARY KEY CHECK (id = 1), byte_offset INTEGER NOT NULL,"
    " first_record BLOB NOT NULL, last_record BLOB NOT NULL, unreadable INTEGER NOT NULL);"
    "INSERT INTO log_position VALUES (1, 0, x'', x'', 0);",
};
constexpr int kMigrationCount = static_cast<int>(sizeof kMigrations / sizeof kMigrations[0]);
// Ties the list to the constant that migrate() counts up to, so its index stays inside the array:
// an entry added without raising kStoreSchemaVersion, or the reverse, does not compile.
static_assert(kMigrationCount == kStoreSchemaVersion);

bool hasTable(Database& db, const char* name) {
  Statement query = prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  bindText(query, 1, name);
  return step(query);
}

// Brings the tables from version `from` to the current one.
void migrate(Database& db, int from) {
  // Starts at the entry whose index is the store's own version: from 0 it runs entry 0 and records
  // version 1. A store already at the current version runs nothing. It opens no transaction, so
  // the caller must hold one to keep tables and version in step.
  for (int step = from; step < kStoreSchemaVersion; ++step) {
    execute(db, kMigrations[step]);
    // Prepared inside the loop because schema_version does not exist until entry 0 has run. That
    // entry also inserts the single row this UPDATE needs; without it nothing would be changed.
    Statement setVersion = prepare(db, "UPDATE schema_version SET version = ?1");
    bindInt(setVersion, 1, step + 1);
    run(setVersion);
  }
}

}  // namespace

std::string storeFileName() {
  const char* named = std::getenv("MTALLY_HISTORY");
  return named != nullptr && *named != '\0' ? std::string(named) : std::string("mtally.db");
}

int storedSchemaVersion(Database& db) {
  if (!hasTable(db, "schema_version")) {
    // Looks for an entry of any type, so a file that holds only a view is refused too, not just
    // one with foreign tables.
    Statement any = prepare(db, "SELECT 1 FROM sqlite_master");
    if (step(any)) throw StoreError{db.name + " is no traffic store (it has no schema_version)"};
    return 0;
  }
  Statement query = prepare(db, "SELECT version FROM schema_version");
  // An empty schema_version must not pass for version 0: migrate() would then run entry 0 and try
  // to create tables that exist.
  if (!step(query)) throw StoreError{db.name + " is no traffic store (its schema_version is empty)"};
  return static_cast<int>(columnInt(query, 0));
}

Database openStore(const std::string& path, StoreAccess access) {
  Database db = openDatabase(path, access);
  const int version = storedSchemaVersion(db);
  if (version > kStoreSchemaVersion) {
    throw StoreError{path + " was written by a newer version (schema " + std::to_string(version) + ", this one knows " +
                     std::to_string(kStoreSchemaVersion) + "); it is left as it is"};
  }
  // A current store returns here, before the transaction below is begun.
  if (version == kStoreSchemaVersion) return db;
  // An empty file counts as version 0, so it is refused here as well when opened with Read.
  if (access == StoreAccess::Read) {
    throw StoreError{path + " holds schema " + std::to_string(version) + "; run mhistory update to bring it to " +
                     std::to_string(kStoreSchemaVersion)};
  }
  Transaction transaction(db);
  // Read again under the write lock: another run may have migrated it.
  const int locked = storedSchemaVersion(db);
  // Starts from `locked`, not `version`: if another run went from 0 to 1 in between, the loop does
  // nothing, where starting from 0 would fail on the first CREATE TABLE.
  migrate(db, locked);
  transaction.commit();
  return db;
}

// Runs the same entries as a real store, so the column order agrees, which copyInto() needs for
// its SELECT *.
void makeStoreTables(Database& db) { migrate(db, 0); }
