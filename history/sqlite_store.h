// A thin layer over SQLite for the traffic store: one move-only handle per
// open database and per prepared statement, and a transaction that rolls
// back unless it was committed. Every failure throws StoreError with
// SQLite's own words and the step that failed.
//
// Values reach SQL only through bound parameters: the statements are fixed
// texts of this program, never built from area names or file contents.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

struct StoreError {
  std::string message;
};

// How a store is opened: read only, read and write, or created when missing.
enum class StoreAccess { Read, Write, Create };

struct Database {
  sqlite3* handle = nullptr;
  std::string name;
  Database() = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  ~Database();
};

struct Statement {
  sqlite3_stmt* handle = nullptr;
  sqlite3* db = nullptr;
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();
};

// Opens the file (never through a URI, never creating it unless asked).
Database openDatabase(const std::string& path, StoreAccess access);
// Runs fixed SQL text without parameters (schema, pragmas).
void execute(Database& db, const char* sql);

Statement prepare(Database& db, const char* sql);
// Parameters count from 1, as SQLite numbers them.
void bindInt(Statement& statement, int index, std::int64_t value);
void bindBlob(Statement& statement, int index, std::string_view bytes);
void bindText(Statement& statement, int index, std::string_view text);
// One step: true while a row is there, false when the statement is done.
bool step(Statement& statement);
// Resets the statement for the next binding (the bindings are kept).
void reset(Statement& statement);
// Steps a statement that gives no row, then resets it.
void run(Statement& statement);
std::int64_t columnInt(Statement& statement, int column);
std::string columnBlob(Statement& statement, int column);
bool columnIsNull(Statement& statement, int column);

// BEGIN IMMEDIATE at construction, so that the write lock is taken before
// anything is read; ROLLBACK at destruction unless commit() ran.
struct Transaction {
  Database* db = nullptr;
  bool done = false;
  explicit Transaction(Database& database);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  void commit();
};
