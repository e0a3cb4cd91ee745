// The tallies of the log's pieces written into the store: areas and
// addresses given the store's ids, the months' and days' rows added to
// the tables many to a statement, and the areas' and addresses' spans
// made, brought forward or counted again.
// Internal to the update (history_update.h): only it and its parts use
// update_detail.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "log_pieces.h"
#include "sqlite_store.h"
#include "table_builder.h"

namespace update_detail {

// The ids of areas and addresses, those of the store loaded once and new
// ones inserted as they are met.
struct Names {
  std::unordered_map<std::string, std::int64_t> areas;
  std::unordered_map<std::uint64_t, std::int64_t> addresses;
  Statement insertArea, insertAddress;
};

Names loadNames(Database& store);

// Rows added many to a statement: binding and stepping one statement of
// 64 rows costs much less than 64 statements of one row. The statement's
// text is made once from a fixed pattern; only the values are bound.
// With a builder, the rows go to it instead, a block at a time.
struct RowBatch {
  int columns = 0;
  int rowsPerStatement = 64;
  Statement many, one;
  std::vector<std::int64_t> values;
  std::unique_ptr<TableBuilder> builder;
};

// The statements that add rows to the store's tallies, and the daily rows
// held until the end.
struct Pending {
  RowBatch addAreaDay, addAddressDay, addMonth;
};

// `build` (a new store, whose tallies are empty): the tallies are built
// beside the store and copied into it at the end.
Pending startPending(Database& store, bool build);

// The first and last day of an area or address and its days, of all its
// rows and of those whose records had duplicates; -1 for no day.
struct Span {
  std::int32_t firstDay = -1, lastDay = -1;
  std::int64_t days = 0;
  std::int32_t dupFirstDay = -1, dupLastDay = -1;
  std::int64_t dupDays = 0;
};

// How the spans follow an update: made from the rows written (a store
// without days), brought forward by the rows written (a log that grew),
// or counted again from the whole table (a whole read over kept days).
enum class SpanMode { Fresh, Grown, Recount };

struct SpanTable {
  const char* dayTable;     // "area_day" or "address_day"
  const char* idColumn;     // "area" or "address"
  std::vector<Span> spans;  // by id
  std::vector<char> known;  // the ids whose span is to be written
};

// The rows of a whole read, written as they come in the log's order: the
// rows of one day are merged by id (a day two pieces share gives a day and
// id twice) and written when the day ends. Only a log out of date order
// meets a day again later; its rows are added all the same, and its spans
// are then counted again from the table.
struct DayWriter {
  std::vector<Sums> sums;  // by id, for the day being merged
  std::vector<std::int64_t> touched;  // the ids of the day, once each
  std::vector<char> listed;           // by id: in `touched`
  std::int32_t day = -1;
  bool outOfOrder = false;
};

// A month's row by the store's ids.
struct MonthOut {
  std::int64_t area = 0, address = 0;
  Sums sums;
};

struct PieceAdder {
  Names names;
  // The last month of the piece added last, held back: the next piece
  // most often begins with the same month, and their rows are one.
  std::int32_t heldMonth = -1;
  std::vector<MonthOut> heldRows;
  std::vector<DayRow> areaRows, addressRows;  // a grown log's
  DayWriter areaWriter, addressWriter;
  SpanTable areaSpans{"area_day", "area", {}, {}};
  SpanTable addressSpans{"address_day", "address", {}, {}};
};

// Adds the pieces to the store one after another in the log's order:
// their areas and addresses given the store's ids (new ones inserted),
// their months' rows in key order month by month, their days' rows in day
// order; at the end the areas' and addresses' spans.
void addPiece(Database& store, PieceAdder& adder, PieceTally& piece, Pending& pending, SpanMode mode);

// The rows held back written, the batches finished and the spans written.
void finishPieces(Database& store, PieceAdder& adder, Pending& pending, SpanMode mode);

}  // namespace update_detail
