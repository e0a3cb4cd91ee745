// SQLite through handles that free themselves.
#include "sqlite_store.h"

#include <utility>

namespace {

[[noreturn]] void fail(sqlite3* db, const std::string& step) {
  throw StoreError{step + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory")};
}

}  // namespace

Database::Database(Database&& other) noexcept
    : handle(std::exchange(other.handle, nullptr)), name(std::move(other.name)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    if (handle != nullptr) sqlite3_close_v2(handle);
    handle = std::exchange(other.handle, nullptr);
    name = std::move(other.name);
  }
  return *this;
}

Database::~Database() {
  if (handle != nullptr) sqlite3_close_v2(handle);
}

Statement::Statement(Statement&& other) noexcept
    : handle(std::exchange(other.handle, nullptr)), db(std::exchange(other.db, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (handle != nullptr) sqlite3_finalize(handle);
    handle = std::exchange(other.handle, nullptr);
    db = std::exchange(other.db, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (handle != nullptr) sqlite3_finalize(handle);
}

Database openDatabase(const std::string& path, StoreAccess access) {
  // SQLite's count of the memory it holds takes one lock shared by every
  // connection at each allocation; the update's builders, each with a
  // connection of its own, would wait on it all the time. Nothing here
  // reads that count. It is set once, before SQLite starts.
  static const bool unCounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  static_cast<void>(unCounted);
  // One connection is used by one thread at a time: no mutex around
  // every call (the binds of a long update are millions of calls).
  int flags = SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
  switch (access) {
    case StoreAccess::Read: flags |= SQLITE_OPEN_READONLY; break;
    case StoreAccess::Write: flags |= SQLITE_OPEN_READWRITE; break;
    case StoreAccess::Create: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
  }
  Database db;
  db.name = path;
  const int rc = sqlite3_open_v2(path.c_str(), &db.handle, flags, nullptr);
  if (rc != SQLITE_OK) fail(db.handle, "opening " + path);
  sqlite3_extended_result_codes(db.handle, 1);
  // Another reader of the store (a report module) holds its lock only
  // for a moment; wait for it rather than fail.
  sqlite3_busy_timeout(db.handle, 5000);
  return db;
}

void execute(Database& db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db.handle, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message != nullptr ? message : sqlite3_errmsg(db.handle);
    sqlite3_free(message);
    throw StoreError{"working on " + db.name + ": " + text};
  }
}

Statement prepare(Database& db, const char* sql) {
  Statement statement;
  statement.db = db.handle;
  if (sqlite3_prepare_v2(db.handle, sql, -1, &statement.handle, nullptr) != SQLITE_OK) {
    fail(db.handle, "reading " + db.name);
  }
  return statement;
}

void bindInt(Statement& statement, int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement.handle, index, value) != SQLITE_OK) fail(statement.db, "binding a value");
}

void bindBlob(Statement& statement, int index, std::string_view bytes) {
  // An empty blob stays a blob, not NULL.
  static const char kEmpty = 0;
  if (sqlite3_bind_blob64(statement.handle, index, bytes.empty() ? &kEmpty : bytes.data(), bytes.size(),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
    fail(statement.db, "binding a value");
  }
}

void bindText(Statement& statement, int index, std::string_view text) {
  if (sqlite3_bind_text64(statement.handle, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK) {
    fail(statement.db, "binding a value");
  }
}

bool step(Statement& statement) {
  const int rc = sqlite3_step(statement.handle);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  const std::string message = sqlite3_errmsg(statement.db);
  sqlite3_reset(statement.handle);
  throw StoreError{"working on the store: " + message};
}

void reset(Statement& statement) { sqlite3_reset(statement.handle); }

void run(Statement& statement) {
  while (step(statement)) {
  }
  reset(statement);
}

std::int64_t columnInt(Statement& statement, int column) { return sqlite3_column_int64(statement.handle, column); }

std::string columnBlob(Statement& statement, int column) {
  const void* bytes = sqlite3_column_blob(statement.handle, column);
  const int size = sqlite3_column_bytes(statement.handle, column);
  if (bytes == nullptr || size <= 0) return std::string();
  return std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

bool columnIsNull(Statement& statement, int column) {
  return sqlite3_column_type(statement.handle, column) == SQLITE_NULL;
}

Transaction::Transaction(Database& database) : db(&database) { execute(database, "BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  if (!done) sqlite3_exec(db->handle, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  execute(*db, "COMMIT");
  done = true;
}
