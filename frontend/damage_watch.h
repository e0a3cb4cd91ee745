// Watches the records the period search and the extract read for a log out
// of line: a record that has not the shape of a record the mailer writes
// (hasRecordShape), after the log's first one that has it. The first such
// record is where the damage shows; logmend puts the log back in line.
#pragma once

#include <cstdint>

#include "files.h"

struct LogDamage {
  // The lowest-numbered record out of shape found after a record of shape;
  // 0: none.
  std::int64_t damagedRecord = 0;
  // The lowest-numbered record of shape known; 0: none known.
  std::int64_t shapedRecord = 0;
  // Records 1 to this one are known to be out of shape (looked up when a
  // record out of shape came before any record of shape was known).
  std::int64_t unshapedUpTo = 0;
  // A record of shape was read whose date does not begin with "9": without
  // the century window, logmend would not keep it.
  bool undatedRecords = false;
  // The line on standard error has been written.
  bool warned = false;
};

// Notes records `first` to `first` + `count` - 1 of the log, their bytes
// back to back at `bytes`. Records past `logRecordCount` (read past the
// end of the log, or its partial last record) are no records and are not
// looked at. When a record out of shape comes before any record of shape
// is known, the records before it are looked up in the log (read failures
// throw RunError).
void noteLogRecords(LogDamage& damage, const RecordFile& log, std::int64_t logRecordCount, std::int64_t first,
                    const unsigned char* bytes, std::int64_t count);

// The byte where the damage shows: the start of damagedRecord; -1: none.
std::int64_t damagedFromByte(const LogDamage& damage);

// After the console has stopped: the one line on standard error when the
// log looked damaged ("HUBMAIL.DL3 looks damaged from byte N: run
// logmend", and without the century window, when dates outside the 1990s
// were read, that logmend keeps those only with PIVOTYEAR set). Once in a
// run, however it ends.
void warnOfLogDamage(LogDamage& damage);

// Right before the hand-over: sets the report module's variable to the
// byte where the damage shows, or removes it when the log looked whole.
void passLogDamageOn(const LogDamage& damage);
