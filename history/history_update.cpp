// The store's update from the log, in one transaction.
#include "history_update.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "calendar.h"
#include "failure.h"
#include "files.h"
#include "log_pieces.h"
#include "log_record.h"
#include "mailer_dir.h"
#include "store_rows.h"
#include "store_schema.h"
#include "table_builder.h"

using namespace update_detail;

namespace {

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

int monthLength(int month, int year) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 ? 28 + isLeapYear(year) : kDays[month - 1];
}

void prepareReplacement(Database& store, int fd, const std::string& name, std::int64_t end, CenturyWindow window,
                        Replacement& replacement) {
  const std::int32_t firstDay = firstCalendarDay();
  const std::int32_t days = dayCount();
  replacement.logDays.assign(static_cast<std::size_t>(days), false);
  replacement.storeDays.assign(static_cast<std::size_t>(days), false);
  replacement.keptMonth.assign(kMonthLimit, false);
  // The log holds every day from its first dated record to its last: a
  // day between them without a record had no traffic.
  DayCache cache;
  std::int32_t logFirst = -1, logLast = -1;
  readRecords(fd, name, 0, end, [&](const unsigned char* bytes) {
    const std::int32_t day = cachedDay(cache, bytes + kOffsetDate, window);
    if (day < 0) return;
    if (logFirst < 0 || day < logFirst) logFirst = day;
    if (day > logLast) logLast = day;
  });
  for (std::int32_t day = logFirst; logFirst >= 0 && day <= logLast; ++day) replacement.logDays[dayIndex(day)] = true;
  Statement storeDays = prepare(store, "SELECT DISTINCT day FROM address_day");
  std::vector<bool> touched(kMonthLimit, false);
  while (step(storeDays)) {
    const std::int64_t day = columnInt(storeDays, 0);
    if (day >= firstDay && day < firstDay + days)
      replacement.storeDays[dayIndex(static_cast<std::int32_t>(day))] = true;
  }
  // Days are deleted in stretches that hold no day the store keeps.
  Statement deleteAreaDays = prepare(store, "DELETE FROM area_day WHERE day BETWEEN ?1 AND ?2");
  Statement deleteAddressDays = prepare(store, "DELETE FROM address_day WHERE day BETWEEN ?1 AND ?2");
  std::int32_t stretchStart = -1, stretchEnd = -1;
  const auto closeStretch = [&]() {
    if (stretchStart < 0) return;
    for (Statement* statement : {&deleteAreaDays, &deleteAddressDays}) {
      bindInt(*statement, 1, stretchStart);
      bindInt(*statement, 2, stretchEnd);
      run(*statement);
    }
    stretchStart = -1;
  };
  for (std::int32_t day = firstDay; day < firstDay + days; ++day) {
    const bool inLog = replacement.logDays[dayIndex(day)];
    const bool inStore = replacement.storeDays[dayIndex(day)];
    if (inLog) {
      if (stretchStart < 0) stretchStart = day;
      stretchEnd = day;
      touched[static_cast<std::size_t>(monthOfDay(day))] = true;
    } else if (inStore) {
      closeStretch();
      replacement.keptMonth[static_cast<std::size_t>(monthOfDay(day))] = true;
    }
  }
  closeStretch();
  Statement deleteMonth = prepare(store, "DELETE FROM month_tally WHERE month = ?1");
  for (std::int32_t month = 0; month < kMonthLimit; ++month) {
    if (touched[static_cast<std::size_t>(month)] && !replacement.keptMonth[static_cast<std::size_t>(month)]) {
      bindInt(deleteMonth, 1, month);
      run(deleteMonth);
    }
  }
}

// The processors this process may run on.
std::size_t usableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Tallies the pieces on up to kTallyThreads threads, taking them in the log's
// order, while this thread adds each finished piece to the store in that
// order: the store's writes, which only one thread can make, go on while
// the later pieces are tallied. The first failure of any piece is the
// failure of the update.
void tallyAndAdd(Database& store, int fd, const std::string& name, std::int64_t from, std::int64_t to,
                 CenturyWindow window, bool grew, const Replacement& replacement, std::int64_t recordsPerPiece,
                 SpanMode mode, bool build, UpdateOutcome& outcome) {
  const auto bounds = pieceBounds(from, to, recordsPerPiece);
  const std::size_t count = bounds.size();
  std::vector<PieceTally> pieces(count);
  std::vector<std::exception_ptr> failures(count);
  std::vector<char> done(count, 0);
  std::mutex lock;
  std::condition_variable finished;
  std::atomic<std::size_t> next{0};
  const std::size_t threadCount = count == 1 ? 0 : std::min<std::size_t>({kTallyThreads, usableProcessors(), count});
  // The workers run at most this many pieces ahead of the store, so that
  // the tallies held wait for the store in bounded memory.
  const std::size_t ahead = 2 * std::max<std::size_t>(threadCount, 1);
  std::size_t added = 0;  // pieces added to the store, under `lock`
  bool stopping = false;  // under `lock`
  std::condition_variable room;
  const auto work = [&]() {
    for (std::size_t k; (k = next.fetch_add(1)) < count;) {
      {
        std::unique_lock<std::mutex> guard(lock);
        room.wait(guard, [&] { return k < added + ahead || stopping; });
        if (stopping) return;
      }
      try {
        tallyPiece(pieces[k], fd, name, bounds[k].first, bounds[k].second, window, grew, replacement);
      } catch (...) {
        failures[k] = std::current_exception();
      }
      const std::lock_guard<std::mutex> guard(lock);
      done[k] = 1;
      finished.notify_all();
    }
  };
  std::vector<std::thread> threads;
  // However this thread leaves (a failure of the store), the workers stop
  // taking pieces and are joined.
  struct Joiner {
    std::vector<std::thread>& threads;
    std::atomic<std::size_t>& next;
    std::size_t count;
    std::mutex& lock;
    std::condition_variable& room;
    bool& stopping;
    ~Joiner() {
      next.store(count);
      {
        const std::lock_guard<std::mutex> guard(lock);
        stopping = true;
      }
      room.notify_all();
      for (std::thread& thread : threads) {
        if (thread.joinable()) thread.join();
      }
    }
  } joiner{threads, next, count, lock, room, stopping};
  for (std::size_t t = 0; t < threadCount; ++t) threads.emplace_back(work);
  if (threadCount == 0) work();

  Pending pending = startPending(store, build);
  PieceAdder adder;
  adder.names = loadNames(store);
  for (std::size_t k = 0; k < count; ++k) {
    {
      std::unique_lock<std::mutex> guard(lock);
      finished.wait(guard, [&] { return done[k] != 0; });
    }
    if (failures[k]) std::rethrow_exception(failures[k]);
    outcome.recordsRead += pieces[k].recordsRead;
    outcome.unreadable += pieces[k].unreadable;
    outcome.stored += pieces[k].stored;
    addPiece(store, adder, pieces[k], pending, mode);
    {
      const std::lock_guard<std::mutex> guard(lock);
      added = k + 1;
    }
    room.notify_all();
  }
  finishPieces(store, adder, pending, mode);
}

}  // namespace

std::int32_t storeDayOf(std::string_view field, CenturyWindow window) {
  if (field.size() != static_cast<std::size_t>(kDateSize) || !isDatedField(field, window)) return -1;
  for (char c : field) {
    if (!isDigit(static_cast<unsigned char>(c))) return -1;
  }
  const int yy = (field[0] - '0') * 10 + (field[1] - '0');
  const int month = (field[2] - '0') * 10 + (field[3] - '0');
  const int dayOfMonth = (field[4] - '0') * 10 + (field[5] - '0');
  const int year = centuryOf(yy, window) * 100 + yy;
  if (month < 1 || month > 12 || dayOfMonth < 1 || dayOfMonth > monthLength(month, year)) return -1;
  const std::string text =
      std::string(field.substr(2, 2)) + "-" + std::string(field.substr(4, 2)) + "-" + std::to_string(year);
  return dayNumberOf(text);
}

std::int32_t monthOfDay(std::int32_t day) {
  const std::string text = dateFromDayNumber(day);  // MM-DD-YYYY
  const int month = (text[0] - '0') * 10 + (text[1] - '0');
  const int year = std::stoi(text.substr(6));
  return year * 12 + month - 1;
}

UpdateOutcome updateStore(Database& store, int logFd, const std::string& logName, CenturyWindow window,
                          std::int64_t recordsPerPiece) {
  UpdateOutcome outcome;
  // The tallies built beside the store are let go once its transaction
  // is over, committed or not.
  struct Detacher {
    Database& store;
    ~Detacher() { detachBuilt(store); }
  } detacher{store};
  Transaction transaction(store);
  struct stat info {};
  if (::fstat(logFd, &info) != 0) throwErrno("reading " + logName);
  const std::int64_t size = info.st_size;
  const std::int64_t end = size - size % kLogRecordSize;
  outcome.partialBytes = size - end;

  Statement position = prepare(store, "SELECT byte_offset, first_record, last_record, unreadable FROM log_position");
  if (!step(position)) throw StoreError{store.name + " has lost its log position"};
  const std::int64_t offset = columnInt(position, 0);
  const std::string firstRecord = columnBlob(position, 1);
  const std::string lastRecord = columnBlob(position, 2);
  const std::int64_t unreadableBefore = columnInt(position, 3);
  reset(position);

  const bool grew = offset > 0 && offset <= end && recordAt(logFd, logName, 0) == firstRecord &&
                    recordAt(logFd, logName, offset - kLogRecordSize) == lastRecord;
  if (grew && offset == end) {
    outcome.unchanged = true;
    transaction.commit();
    return outcome;
  }
  outcome.wholeLog = !grew;
  const std::int64_t from = grew ? offset : 0;

  // A bigger page cache keeps the tables' last pages in memory while a
  // long log is added.
  execute(store, "PRAGMA cache_size = -32768");
  Replacement replacement;
  SpanMode spanMode = SpanMode::Grown;
  bool build = false;
  if (!grew) {
    // A store without days has nothing to replace: the log's days are
    // only added.
    Statement anyDay = prepare(store, "SELECT 1 FROM address_day LIMIT 1");
    if (step(anyDay)) {
      spanMode = SpanMode::Recount;
      prepareReplacement(store, logFd, logName, end, window, replacement);
    } else {
      spanMode = SpanMode::Fresh;
      // The tallies are built beside the store only into empty tables.
      Statement anyMonth = prepare(store, "SELECT 1 FROM month_tally LIMIT 1");
      Statement anyAreaDay = prepare(store, "SELECT 1 FROM area_day LIMIT 1");
      build = !step(anyMonth) && !step(anyAreaDay);
      replacement.storeDays.assign(static_cast<std::size_t>(dayCount()), false);
      replacement.keptMonth.assign(kMonthLimit, false);
    }
  }

  tallyAndAdd(store, logFd, logName, from, end, window, grew, replacement, recordsPerPiece, spanMode, build,
              outcome);

  Statement setPosition = prepare(store,
                                  "UPDATE log_position SET byte_offset = ?1, first_record = ?2, last_record = ?3,"
                                  " unreadable = ?4");
  bindInt(setPosition, 1, end);
  bindBlob(setPosition, 2, end > 0 ? recordAt(logFd, logName, 0) : std::string());
  bindBlob(setPosition, 3, end > 0 ? recordAt(logFd, logName, end - kLogRecordSize) : std::string());
  bindInt(setPosition, 4, (grew ? unreadableBefore : 0) + outcome.unreadable);
  run(setPosition);
  transaction.commit();
  return outcome;
}

UpdateOutcome updateStoreFile(const std::string& storeName, bool create, CenturyWindow window,
                              std::int64_t recordsPerPiece) {
  Database store = openStore(storeName, create ? StoreAccess::Create : StoreAccess::Write);
  const std::string logName = mailerFileName("HUBMAIL.DL3");
  const int fd = ::open(logName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) throwErrno("opening " + logName);
    // No log yet: an empty one.
    const int empty = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (empty < 0) throwErrno("opening " + logName);
    try {
      UpdateOutcome outcome = updateStore(store, empty, logName, window, recordsPerPiece);
      ::close(empty);
      return outcome;
    } catch (...) {
      ::close(empty);
      throw;
    }
  }
  try {
    UpdateOutcome outcome = updateStore(store, fd, logName, window, recordsPerPiece);
    ::close(fd);
    return outcome;
  } catch (...) {
    ::close(fd);
    throw;
  }
}
