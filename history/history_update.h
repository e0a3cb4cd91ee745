// Bringing the traffic store up to date with the mailer's log.
//
// The update reads HUBMAIL.DL3 as mtally reads it, 41-byte records from the
// first byte, a partial record at the end left for the next update. When
// the log only grew since the last update (the first record and the last
// record read are where they were), only the new records are read and
// added. Otherwise (the log was repaired, trimmed or replaced) the whole
// log is read again: the days it holds are replaced by its tallies, the
// days the store holds and the log no longer does are kept. In a month
// that holds both kinds of day, the month's tallies keep what the store
// had for the days it had and take the log's for the days it adds.
//
// A record counts when its date field is a date under the century window
// (isDatedField, and a real day of the calendar) and its traffic count is
// not 0; a record that is not dated is counted as unreadable and not
// stored. The whole update is one transaction: a run killed at any moment
// leaves the store as it was before it or after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "century.h"
#include "sqlite_store.h"

struct UpdateOutcome {
  bool wholeLog = false;          // the log was read from its first byte
  bool unchanged = false;         // nothing new in the log
  std::int64_t recordsRead = 0;   // whole records read by this update
  std::int64_t unreadable = 0;    // of them, not dated
  std::int64_t stored = 0;        // of them, added to the tallies
  std::int64_t partialBytes = 0;  // bytes after the last whole record
};

// The day number of a compact date YYMMDD under the window, or -1 when the
// six bytes are no date the store keeps (not dated, or no real day).
std::int32_t storeDayOf(std::string_view dateField, CenturyWindow window);

// The month number (year * 12 + month - 1) of a day number.
std::int32_t monthOfDay(std::int32_t day);

// Updates the open store from the log open on `logFd` (`logName` for
// messages). Failures of the log throw RunError, of the store StoreError;
// either way the store keeps its state before the update. A long stretch
// of new records is tallied in pieces of about `recordsPerPiece` records
// on up to kTallyThreads threads (no more than the processors the process
// may use) while the finished pieces are added to the store in the log's
// order.
inline constexpr std::int64_t kRecordsPerPiece = 1 << 19;
inline constexpr std::size_t kTallyThreads = 8;
UpdateOutcome updateStore(Database& store, int logFd, const std::string& logName, CenturyWindow window,
                          std::int64_t recordsPerPiece = kRecordsPerPiece);

// The update as mtally and mhistory run it in the mailer directory, whose
// lock the caller holds: opens (and with `create`, makes) the store file
// and the log, and updates. A missing log is an empty log.
UpdateOutcome updateStoreFile(const std::string& storeName, bool create, CenturyWindow window,
                              std::int64_t recordsPerPiece = kRecordsPerPiece);
