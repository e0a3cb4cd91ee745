// The pieces' tallies written into the store.
#include "store_rows.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <tuple>

namespace update_detail {

Names loadNames(Database& store) {
  Names names;
  Statement areas = prepare(store, "SELECT id, name FROM area");
  while (step(areas)) names.areas.emplace(columnBlob(areas, 1), columnInt(areas, 0));
  Statement addresses = prepare(store, "SELECT id, zone, net, node, point FROM address");
  while (step(addresses)) {
    std::uint64_t key = 0;
    for (int k = 1; k <= 4; ++k) {
      key = (key << 16) | static_cast<std::uint16_t>(static_cast<std::int16_t>(columnInt(addresses, k)));
    }
    names.addresses.emplace(key, columnInt(addresses, 0));
  }
  names.insertArea = prepare(store, "INSERT INTO area (name) VALUES (?1)");
  names.insertAddress = prepare(store, "INSERT INTO address (zone, net, node, point) VALUES (?1, ?2, ?3, ?4)");
  return names;
}

namespace {

std::int64_t areaId(Database& store, Names& names, const std::string& area) {
  const auto found = names.areas.find(area);
  if (found != names.areas.end()) return found->second;
  bindBlob(names.insertArea, 1, area);
  run(names.insertArea);
  const std::int64_t id = sqlite3_last_insert_rowid(store.handle);
  names.areas.emplace(area, id);
  return id;
}

std::int64_t addressId(Database& store, Names& names, std::int16_t zone, std::int16_t net, std::int16_t node,
                       std::int16_t point) {
  const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::uint16_t>(zone)) << 48) |
                            (static_cast<std::uint64_t>(static_cast<std::uint16_t>(net)) << 32) |
                            (static_cast<std::uint64_t>(static_cast<std::uint16_t>(node)) << 16) |
                            static_cast<std::uint16_t>(point);
  const auto found = names.addresses.find(key);
  if (found != names.addresses.end()) return found->second;
  bindInt(names.insertAddress, 1, zone);
  bindInt(names.insertAddress, 2, net);
  bindInt(names.insertAddress, 3, node);
  bindInt(names.insertAddress, 4, point);
  run(names.insertAddress);
  const std::int64_t id = sqlite3_last_insert_rowid(store.handle);
  names.addresses.emplace(key, id);
  return id;
}

RowBatch makeBatch(Database& store, const std::string& table, const std::string& head, const std::string& tail,
                   int columns, bool build) {
  RowBatch batch;
  batch.columns = columns;
  std::string row = "(";
  for (int c = 0; c < columns; ++c) row += c == 0 ? "?" : ", ?";
  row += ")";
  std::string rows = row;
  for (int r = 1; r < batch.rowsPerStatement; ++r) {
    rows += ", ";
    rows += row;
  }
  if (build) {
    batch.builder = startBuilder(table, head + rows + tail, head + row + tail, columns, batch.rowsPerStatement);
    batch.values.reserve(static_cast<std::size_t>(columns * batch.rowsPerStatement * kStatementsPerBlock));
    return batch;
  }
  batch.many = prepare(store, (head + rows + tail).c_str());
  batch.one = prepare(store, (head + row + tail).c_str());
  batch.values.reserve(static_cast<std::size_t>(columns * batch.rowsPerStatement));
  return batch;
}

void runBatch(RowBatch& batch, Statement& statement, std::size_t from, int rows) {
  for (int k = 0; k < rows * batch.columns; ++k) {
    bindInt(statement, k + 1, batch.values[from + static_cast<std::size_t>(k)]);
  }
  run(statement);
}

void addRow(RowBatch& batch, std::initializer_list<std::int64_t> row) {
  batch.values.insert(batch.values.end(), row.begin(), row.end());
  if (batch.builder) {
    if (batch.values.size() == static_cast<std::size_t>(batch.columns * batch.rowsPerStatement * kStatementsPerBlock)) {
      handOver(*batch.builder, batch.values);
    }
    return;
  }
  if (batch.values.size() == static_cast<std::size_t>(batch.columns * batch.rowsPerStatement)) {
    runBatch(batch, batch.many, 0, batch.rowsPerStatement);
    batch.values.clear();
  }
}

void finishBatch(Database& store, RowBatch& batch) {
  if (batch.builder) {
    if (!batch.values.empty()) handOver(*batch.builder, batch.values);
    copyInto(store, *batch.builder);
    batch.builder.reset();
    return;
  }
  for (std::size_t at = 0; at < batch.values.size(); at += static_cast<std::size_t>(batch.columns)) {
    runBatch(batch, batch.one, at, 1);
  }
  batch.values.clear();
}

constexpr const char* kAddSums =
    " DO UPDATE SET traffic = traffic + excluded.traffic, dups = dups + excluded.dups,"
    " dup_traffic = dup_traffic + excluded.dup_traffic";

}  // namespace

Pending startPending(Database& store, bool build) {
  Pending pending;
  pending.addAreaDay =
      makeBatch(store, "area_day", "INSERT INTO area_day (day, area, traffic, dups, dup_traffic) VALUES ",
                std::string(" ON CONFLICT (day, area)") + kAddSums, 5, build);
  pending.addAddressDay =
      makeBatch(store, "address_day", "INSERT INTO address_day (day, address, traffic, dups, dup_traffic) VALUES ",
                std::string(" ON CONFLICT (day, address)") + kAddSums, 5, build);
  pending.addMonth = makeBatch(store, "month_tally",
                               "INSERT INTO month_tally (month, area, address, traffic, dups, dup_traffic) VALUES ",
                               std::string(" ON CONFLICT (month, area, address)") + kAddSums, 6, build);
  return pending;
}

namespace {

void finishPending(Database& store, Pending& pending) {
  finishBatch(store, pending.addAreaDay);
  finishBatch(store, pending.addAddressDay);
  finishBatch(store, pending.addMonth);
}

void countDay(Span& span, std::int32_t day, bool newRow, bool newDupDay) {
  if (newRow) {
    if (span.firstDay < 0 || day < span.firstDay) span.firstDay = day;
    span.lastDay = std::max(span.lastDay, day);
    ++span.days;
  }
  if (newDupDay) {
    if (span.dupFirstDay < 0 || day < span.dupFirstDay) span.dupFirstDay = day;
    span.dupLastDay = std::max(span.dupLastDay, day);
    ++span.dupDays;
  }
}

Span& spanOf(SpanTable& table, std::int64_t id) {
  const std::size_t at = static_cast<std::size_t>(id);
  if (at >= table.spans.size()) {
    table.spans.resize(at + 1 + at / 2);
    table.known.resize(table.spans.size(), 0);
  }
  table.known[at] = 1;
  return table.spans[at];
}

// For a grown log: the row the store already has for the day and id
// (whether there is one, and its traffic of records with duplicates).
struct OldRow {
  bool exists = false;
  std::int64_t dupTraffic = 0;
};

Span loadSpan(std::int64_t id, Statement& query) {
  Span span;
  bindInt(query, 1, id);
  if (step(query)) {
    span.firstDay = static_cast<std::int32_t>(columnInt(query, 0));
    span.lastDay = static_cast<std::int32_t>(columnInt(query, 1));
    span.days = columnInt(query, 2);
    span.dupFirstDay = static_cast<std::int32_t>(columnInt(query, 3));
    span.dupLastDay = static_cast<std::int32_t>(columnInt(query, 4));
    span.dupDays = columnInt(query, 5);
  }
  reset(query);
  return span;
}

// The rows of a grown log's pieces, translated to the store's ids: merged
// by day and id, each checked against the row the store has, written and
// counted into the spans.
void writeGrownDayRows(Database& store, std::vector<DayRow>& rows, RowBatch& add, SpanTable& table) {
  {
    // Rows of one day and id from two pieces are one row.
    std::map<std::pair<std::int32_t, std::int64_t>, Sums> merged;
    for (const DayRow& row : rows) {
      Sums& into = merged[{row.day, row.id}];
      into.traffic += row.sums.traffic;
      into.dups += row.sums.dups;
      into.dupTraffic += row.sums.dupTraffic;
    }
    const std::string spanName = std::string(table.idColumn) + "_span";
    const std::string spanSql =
        std::string("SELECT first_day, last_day, days, dup_first_day, dup_last_day, dup_days FROM ") + spanName +
        " WHERE " + table.idColumn + " = ?1";
    const std::string oldSql =
        std::string("SELECT dup_traffic FROM ") + table.dayTable + " WHERE day = ?1 AND " + table.idColumn + " = ?2";
    Statement spanQuery = prepare(store, spanSql.c_str());
    Statement oldQuery = prepare(store, oldSql.c_str());
    for (const auto& [key, sums] : merged) {
      const auto [day, id] = key;
      const bool loaded =
          static_cast<std::size_t>(id) < table.known.size() && table.known[static_cast<std::size_t>(id)];
      Span& span = spanOf(table, id);
      if (!loaded) span = loadSpan(id, spanQuery);
      OldRow old;
      // A day after the last the store has for the id is a new row.
      if (span.lastDay >= 0 && day <= span.lastDay) {
        bindInt(oldQuery, 1, day);
        bindInt(oldQuery, 2, id);
        if (step(oldQuery)) {
          old.exists = true;
          old.dupTraffic = columnInt(oldQuery, 0);
        }
        reset(oldQuery);
      }
      countDay(span, day, !old.exists, old.dupTraffic == 0 && sums.dupTraffic != 0);
      addRow(add, {day, id, sums.traffic, sums.dups, sums.dupTraffic});
    }
  }
  std::vector<DayRow>().swap(rows);
}

void writeSpans(Database& store, SpanTable& table, SpanMode mode) {
  const std::string spanName = std::string(table.idColumn) + "_span";
  if (mode == SpanMode::Recount) {
    // Every row again, in the table's order: kept days and new ones.
    execute(store, ("DELETE FROM " + spanName).c_str());
    table.spans.clear();
    table.known.clear();
    Statement rows =
        prepare(store, (std::string("SELECT day, ") + table.idColumn + ", dup_traffic FROM " + table.dayTable).c_str());
    while (step(rows)) {
      countDay(spanOf(table, columnInt(rows, 1)), static_cast<std::int32_t>(columnInt(rows, 0)), true,
               columnInt(rows, 2) != 0);
    }
  }
  Statement put =
      prepare(store, ("INSERT OR REPLACE INTO " + spanName + " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)").c_str());
  for (std::size_t id = 0; id < table.spans.size(); ++id) {
    if (!table.known[id]) continue;
    const Span& span = table.spans[id];
    bindInt(put, 1, static_cast<std::int64_t>(id));
    bindInt(put, 2, span.firstDay);
    bindInt(put, 3, span.lastDay);
    bindInt(put, 4, span.days);
    bindInt(put, 5, span.dupFirstDay);
    bindInt(put, 6, span.dupLastDay);
    bindInt(put, 7, span.dupDays);
    run(put);
  }
}

void flushDay(DayWriter& writer, RowBatch& add, SpanTable& table, SpanMode mode) {
  if (writer.touched.empty()) return;
  const auto write = [&](std::int64_t id) {
    Sums& sums = writer.sums[static_cast<std::size_t>(id)];
    if (mode == SpanMode::Fresh) countDay(spanOf(table, id), writer.day, true, sums.dupTraffic != 0);
    addRow(add, {writer.day, id, sums.traffic, sums.dups, sums.dupTraffic});
    sums = Sums{};
    writer.listed[static_cast<std::size_t>(id)] = 0;
  };
  // The rows in the order of their ids: most days list most ids, which
  // are then found in their order faster than sorted.
  const auto [low, high] = std::minmax_element(writer.touched.begin(), writer.touched.end());
  if (static_cast<std::size_t>(*high - *low) < 4 * writer.touched.size()) {
    for (std::int64_t id = *low, last = *high; id <= last; ++id) {
      if (writer.listed[static_cast<std::size_t>(id)]) write(id);
    }
  } else {
    std::sort(writer.touched.begin(), writer.touched.end());
    for (const std::int64_t id : writer.touched) write(id);
  }
  writer.touched.clear();
}

void writeDayRow(DayWriter& writer, const DayRow& row, RowBatch& add, SpanTable& table, SpanMode mode) {
  if (row.day != writer.day) {
    if (writer.day >= 0) flushDay(writer, add, table, mode);
    if (row.day < writer.day) writer.outOfOrder = true;
    writer.day = row.day;
  }
  const std::size_t at = static_cast<std::size_t>(row.id);
  if (at >= writer.sums.size()) {
    writer.sums.resize(at + 1 + at / 2);
    writer.listed.resize(writer.sums.size(), 0);
  }
  Sums& into = writer.sums[at];
  if (!writer.listed[at]) {
    writer.listed[at] = 1;
    writer.touched.push_back(row.id);
  }
  into.traffic += row.sums.traffic;
  into.dups += row.sums.dups;
  into.dupTraffic += row.sums.dupTraffic;
}

void writeMonthRows(Pending& pending, std::int32_t month, const std::vector<MonthOut>& rows) {
  for (const MonthOut& row : rows) {
    addRow(pending.addMonth, {month, row.area, row.address, row.sums.traffic, row.sums.dups, row.sums.dupTraffic});
  }
}

// Two lists of a month's rows in key order as one, a key in both summed.
std::vector<MonthOut> mergedMonthRows(const std::vector<MonthOut>& a, const std::vector<MonthOut>& b) {
  std::vector<MonthOut> merged;
  merged.reserve(a.size() + b.size());
  std::size_t i = 0, j = 0;
  const auto before = [](const MonthOut& x, const MonthOut& y) {
    return x.area != y.area ? x.area < y.area : x.address < y.address;
  };
  while (i < a.size() || j < b.size()) {
    if (j == b.size() || (i < a.size() && before(a[i], b[j]))) {
      merged.push_back(a[i++]);
    } else if (i == a.size() || before(b[j], a[i])) {
      merged.push_back(b[j++]);
    } else {
      MonthOut both = a[i++];
      both.sums.traffic += b[j].sums.traffic;
      both.sums.dups += b[j].sums.dups;
      both.sums.dupTraffic += b[j++].sums.dupTraffic;
      merged.push_back(both);
    }
  }
  return merged;
}

// The piece's links ranked in the order of the store's ids of their area
// and address, the order of a month's rows in the table: a month's rows
// are then put in order by their link's rank.
std::vector<std::uint32_t> linkRanks(const PieceTally& piece, const std::vector<std::int64_t>& areaIds,
                                     const std::vector<std::int64_t>& addressIds) {
  const std::size_t links = piece.linkArea.size();
  std::vector<std::tuple<std::int64_t, std::int64_t, std::uint32_t>> keyed(links);
  for (std::size_t slot = 0; slot < links; ++slot) {
    keyed[slot] = {areaIds[piece.linkArea[slot]], addressIds[piece.linkAddress[slot]], static_cast<std::uint32_t>(slot)};
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::uint32_t> rank(links);
  for (std::size_t r = 0; r < links; ++r) rank[std::get<2>(keyed[r])] = static_cast<std::uint32_t>(r);
  return rank;
}

}  // namespace

void addPiece(Database& store, PieceAdder& adder, PieceTally& piece, Pending& pending, SpanMode mode) {
  std::vector<std::int64_t> areaIds(piece.areaNames.size()), addressIds(piece.addresses.size());
  for (std::size_t k = 0; k < areaIds.size(); ++k) areaIds[k] = areaId(store, adder.names, piece.areaNames[k]);
  for (std::size_t k = 0; k < addressIds.size(); ++k) {
    const auto& a = piece.addresses[k];
    addressIds[k] = addressId(store, adder.names, a[0], a[1], a[2], a[3]);
  }
  const std::vector<std::uint32_t> rank = linkRanks(piece, areaIds, addressIds);
  std::vector<std::uint32_t> place;
  for (std::size_t month = 0; month < piece.months.size();) {
    std::size_t next = month;
    while (next < piece.months.size() && piece.months[next].month == piece.months[month].month) ++next;
    std::vector<MonthOut> rows(next - month);
    const auto out = [&](const PieceTally::MonthRow& row) {
      return MonthOut{areaIds[piece.linkArea[row.slot]], addressIds[piece.linkAddress[row.slot]], row.sums};
    };
    if ((next - month) * 16 < rank.size()) {
      // Few of the piece's links in this month: sorted by rank.
      std::vector<std::size_t> order(next - month);
      for (std::size_t k = 0; k < order.size(); ++k) order[k] = month + k;
      std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return rank[piece.months[x].slot] < rank[piece.months[y].slot];
      });
      for (std::size_t k = 0; k < order.size(); ++k) rows[k] = out(piece.months[order[k]]);
    } else {
      // Counted into place by rank (a link can come twice in a month, when
      // its sums came back to zeros).
      place.assign(rank.size() + 1, 0);
      for (std::size_t k = month; k < next; ++k) ++place[rank[piece.months[k].slot] + 1];
      for (std::size_t r = 1; r < place.size(); ++r) place[r] += place[r - 1];
      for (std::size_t k = month; k < next; ++k) rows[place[rank[piece.months[k].slot]]++] = out(piece.months[k]);
    }
    const std::int32_t number = piece.months[month].month;
    if (adder.heldMonth == number) {
      rows = mergedMonthRows(adder.heldRows, rows);
    } else if (adder.heldMonth >= 0) {
      writeMonthRows(pending, adder.heldMonth, adder.heldRows);
    }
    adder.heldMonth = -1;
    adder.heldRows.clear();
    if (next == piece.months.size()) {
      adder.heldMonth = number;
      adder.heldRows = std::move(rows);
    } else {
      writeMonthRows(pending, number, rows);
    }
    month = next;
  }
  // The days' rows in the log's order: a date-ordered log's rows go to the
  // end of the tables. A grown log's few rows are checked against the
  // store's at the end.
  const auto translate = [&](std::vector<DayRow>& rows, const std::vector<std::int64_t>& ids,
                             std::vector<DayRow>& grown, DayWriter& writer, RowBatch& add, SpanTable& table) {
    for (DayRow& row : rows) {
      row.id = static_cast<std::int32_t>(ids[static_cast<std::size_t>(row.id)]);
      if (mode == SpanMode::Grown) {
        grown.push_back(row);
      } else {
        writeDayRow(writer, row, add, table, mode);
      }
    }
  };
  translate(piece.areaDays, areaIds, adder.areaRows, adder.areaWriter, pending.addAreaDay, adder.areaSpans);
  translate(piece.addressDays, addressIds, adder.addressRows, adder.addressWriter, pending.addAddressDay,
            adder.addressSpans);
  piece = PieceTally{};
}

void finishPieces(Database& store, PieceAdder& adder, Pending& pending, SpanMode mode) {
  if (adder.heldMonth >= 0) writeMonthRows(pending, adder.heldMonth, adder.heldRows);
  if (mode == SpanMode::Grown) {
    writeGrownDayRows(store, adder.areaRows, pending.addAreaDay, adder.areaSpans);
    writeGrownDayRows(store, adder.addressRows, pending.addAddressDay, adder.addressSpans);
  } else {
    if (adder.areaWriter.day >= 0) flushDay(adder.areaWriter, pending.addAreaDay, adder.areaSpans, mode);
    if (adder.addressWriter.day >= 0) flushDay(adder.addressWriter, pending.addAddressDay, adder.addressSpans, mode);
    if (adder.areaWriter.outOfOrder || adder.addressWriter.outOfOrder) mode = SpanMode::Recount;
  }
  finishPending(store, pending);
  writeSpans(store, adder.areaSpans, mode);
  writeSpans(store, adder.addressSpans, mode);
}

}  // namespace update_detail
