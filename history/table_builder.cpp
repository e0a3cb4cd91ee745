// Tally tables built in memory on threads of their own, then copied.
#include "table_builder.h"

#include <utility>

#include "store_schema.h"

namespace update_detail {

namespace {

// A block handed over waits at most this long a queue; more, and the
// update's thread waits for the builder.
constexpr std::size_t kBlocksWaiting = 16;

void runRows(TableBuilder& builder, Statement& statement, const std::int64_t* values, int rows) {
  for (int k = 0; k < rows * builder.columns; ++k) bindInt(statement, k + 1, values[k]);
  run(statement);
}

void buildRows(TableBuilder& builder) {
  try {
    for (;;) {
      std::vector<std::int64_t> block;
      {
        std::unique_lock<std::mutex> guard(builder.lock);
        builder.changed.wait(guard, [&] { return !builder.blocks.empty() || builder.closed; });
        if (builder.blocks.empty()) return;
        block = std::move(builder.blocks.front());
        builder.blocks.pop_front();
      }
      builder.changed.notify_all();
      const std::size_t width = static_cast<std::size_t>(builder.columns);
      const std::size_t rows = block.size() / width;
      const std::size_t perStatement = static_cast<std::size_t>(builder.rowsPerStatement);
      std::size_t row = 0;
      for (; row + perStatement <= rows; row += perStatement) {
        runRows(builder, builder.many, block.data() + row * width, builder.rowsPerStatement);
      }
      for (; row < rows; ++row) runRows(builder, builder.one, block.data() + row * width, 1);
    }
  } catch (...) {
    {
      const std::lock_guard<std::mutex> guard(builder.lock);
      builder.failure = std::current_exception();
      builder.closed = true;
      builder.blocks.clear();
    }
    builder.changed.notify_all();
  }
}

void stop(TableBuilder& builder) {
  {
    const std::lock_guard<std::mutex> guard(builder.lock);
    builder.closed = true;
  }
  builder.changed.notify_all();
  if (builder.thread.joinable()) builder.thread.join();
}

constexpr const char* kBuiltTables[] = {"month_tally", "area_day", "address_day"};

std::string builtName(const std::string& table) { return "built_" + table; }

}  // namespace

TableBuilder::~TableBuilder() { stop(*this); }

std::unique_ptr<TableBuilder> startBuilder(const std::string& table, const std::string& manySql,
                                           const std::string& oneSql, int columns, int rowsPerStatement) {
  auto builder = std::make_unique<TableBuilder>();
  builder->table = table;
  builder->columns = columns;
  builder->rowsPerStatement = rowsPerStatement;
  builder->scratch = openDatabase(":memory:", StoreAccess::Create);
  // A database in memory that is thrown away on any failure needs no
  // journal.
  execute(builder->scratch, "PRAGMA journal_mode = OFF");
  // Large pages make the tables in memory shallower and their inserts
  // cheaper; the copy writes the rows into the store's own pages.
  execute(builder->scratch, "PRAGMA page_size = 65536");
  execute(builder->scratch, "BEGIN");
  makeStoreTables(builder->scratch);
  builder->many = prepare(builder->scratch, manySql.c_str());
  builder->one = prepare(builder->scratch, oneSql.c_str());
  TableBuilder& running = *builder;
  builder->thread = std::thread([&running] { buildRows(running); });
  return builder;
}

void handOver(TableBuilder& builder, std::vector<std::int64_t>& values) {
  std::vector<std::int64_t> block;
  block.swap(values);
  values.reserve(block.size());
  {
    std::unique_lock<std::mutex> guard(builder.lock);
    builder.changed.wait(guard, [&] { return builder.blocks.size() < kBlocksWaiting || builder.closed; });
    if (builder.failure) std::rethrow_exception(builder.failure);
    builder.blocks.push_back(std::move(block));
  }
  builder.changed.notify_all();
}

void copyInto(Database& store, TableBuilder& builder) {
  stop(builder);
  if (builder.failure) std::rethrow_exception(builder.failure);
  builder.many = Statement{};
  builder.one = Statement{};
  execute(builder.scratch, "COMMIT");
  sqlite3_int64 size = 0;
  unsigned char* bytes = sqlite3_serialize(builder.scratch.handle, "main", &size, 0);
  if (bytes == nullptr) throw StoreError{"building " + builder.table + " in memory: out of memory"};
  builder.scratch = Database{};
  const std::string name = builtName(builder.table);
  execute(store, ("ATTACH ':memory:' AS " + name).c_str());
  // The attached database owns the bytes from here on, failure or not.
  if (sqlite3_deserialize(store.handle, name.c_str(), bytes, size, size,
                          SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY) != SQLITE_OK) {
    throw StoreError{"building " + builder.table + " in memory: " + sqlite3_errmsg(store.handle)};
  }
  execute(store, ("INSERT INTO main." + builder.table + " SELECT * FROM " + name + "." + builder.table).c_str());
}

void detachBuilt(Database& store) noexcept {
  // A table that was not built is not attached; its DETACH fails and is
  // of no matter.
  for (const char* table : kBuiltTables) {
    const std::string sql = "DETACH " + builtName(table);
    sqlite3_exec(store.handle, sql.c_str(), nullptr, nullptr, nullptr);
  }
}

}  // namespace update_detail
