// A tally table of a new store built beside the store: its rows added, on
// a thread of its own, to the same table in a database in memory, which
// is then copied into the store's empty table by one statement. SQLite
// writes a database on one thread at a time; the three tallies of a new
// store built side by side take the time of the longest of them, and the
// copy moves whole records into the store's B-tree in key order without
// taking them apart again. The store itself is written only by the
// update's thread, inside the update's one transaction.
// Internal to the update (history_update.h): only it and its parts use
// update_detail.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sqlite_store.h"

namespace update_detail {

struct TableBuilder {
  std::string table;  // as the store names it
  int columns = 0;
  int rowsPerStatement = 0;
  Database scratch;
  Statement many, one;  // of `rowsPerStatement` rows and of one row
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::vector<std::int64_t>> blocks;  // rows waiting, in order
  bool closed = false;                           // no more blocks come
  std::exception_ptr failure;                    // the thread's, if any
  std::thread thread;
  TableBuilder() = default;
  TableBuilder(const TableBuilder&) = delete;
  TableBuilder& operator=(const TableBuilder&) = delete;
  // However the update ends, the thread is stopped and joined.
  ~TableBuilder();
};

// Rows are handed over in blocks of this many statements' rows.
inline constexpr int kStatementsPerBlock = 64;

// Makes the database in memory with the store's tables, prepares the
// statements `manySql` (of `rowsPerStatement` rows of `columns` values)
// and `oneSql` (of one row) on it, and starts the thread.
std::unique_ptr<TableBuilder> startBuilder(const std::string& table, const std::string& manySql,
                                           const std::string& oneSql, int columns, int rowsPerStatement);

// Hands the rows in `values` (whole rows) over and leaves `values` empty.
// Waits while many blocks wait, so that the rows held stay few; a failure
// of the thread is thrown here.
void handOver(TableBuilder& builder, std::vector<std::int64_t>& values);

// Waits for the last rows, then copies the table into the store's table
// of the same name, which is empty, and frees the database in memory.
void copyInto(Database& store, TableBuilder& builder);

// Lets go of the copies in memory once the store's transaction is over
// (an attached database stays in a transaction until it ends).
void detachBuilt(Database& store) noexcept;

}  // namespace update_detail
