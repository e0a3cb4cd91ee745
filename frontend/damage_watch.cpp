// The damage watch over the records mtally reads.
#include "damage_watch.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "century.h"
#include "descriptor.h"
#include "failure.h"
#include "log_damage.h"
#include "log_record.h"

namespace {

constexpr std::int64_t kLookupRecords = 1600;  // about 64 KiB a read

// Whether the log holds a record of shape among records `from` to `to`
// (all within the log): read in blocks straight from the file, so that the
// read windows of the scans stay as they are. Gives its number, or 0.
std::int64_t findShapedRecord(const RecordFile& log, std::int64_t from, std::int64_t to) {
  std::vector<unsigned char> block(static_cast<std::size_t>(kLookupRecords * kLogRecordSize));
  for (std::int64_t n = from; n <= to;) {
    const std::int64_t count = std::min(kLookupRecords, to - n + 1);
    const auto wanted = static_cast<std::size_t>(count * kLogRecordSize);
    std::size_t got = 0;
    while (got < wanted) {
      const ssize_t put = ::pread(log.descriptor.fd, block.data() + got, wanted - got,
                                  static_cast<off_t>((n - 1) * kLogRecordSize) + static_cast<off_t>(got));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) throwErrno("reading " + log.name);
      if (put == 0) break;  // the log shrank: what is gone is not looked at
      got += static_cast<std::size_t>(put);
    }
    const std::int64_t whole = static_cast<std::int64_t>(got) / kLogRecordSize;
    for (std::int64_t i = 0; i < whole; ++i) {
      if (hasRecordShape(block.data() + i * kLogRecordSize)) return n + i;
    }
    if (whole < count) return 0;
    n += count;
  }
  return 0;
}

// Record n is out of shape.
void noteUnshaped(LogDamage& damage, const RecordFile& log, std::int64_t n) {
  if (damage.damagedRecord != 0 && damage.damagedRecord <= n) return;
  if (damage.shapedRecord == 0 || damage.shapedRecord > n) {
    // Whether the damage shows here hangs on a record of shape before it.
    const std::int64_t found =
        damage.unshapedUpTo + 1 <= n - 1 ? findShapedRecord(log, damage.unshapedUpTo + 1, n - 1) : 0;
    if (found == 0) {
      damage.unshapedUpTo = std::max(damage.unshapedUpTo, n);
      return;
    }
    damage.shapedRecord = found;
  }
  damage.damagedRecord = n;
}

}  // namespace

void noteLogRecords(LogDamage& damage, const RecordFile& log, std::int64_t logRecordCount, std::int64_t first,
                    const unsigned char* bytes, std::int64_t count) {
  const std::int64_t inLog = std::min(count, logRecordCount - first + 1);
  for (std::int64_t i = 0; i < inLog;) {
    const unsigned char* from = bytes + i * kLogRecordSize;
    const std::int64_t shaped = firstOutOfShape(from, inLog - i, damage.undatedRecords);
    if (shaped > 0 && (damage.shapedRecord == 0 || first + i < damage.shapedRecord)) damage.shapedRecord = first + i;
    i += shaped;
    if (i < inLog) {
      noteUnshaped(damage, log, first + i);
      ++i;
    }
  }
}

std::int64_t damagedFromByte(const LogDamage& damage) {
  return damage.damagedRecord == 0 ? -1 : (damage.damagedRecord - 1) * kLogRecordSize;
}

void warnOfLogDamage(LogDamage& damage) {
  const std::int64_t position = damagedFromByte(damage);
  if (position < 0 || damage.warned) return;
  damage.warned = true;
  const std::string line = logDamageWarning(position, damage.undatedRecords && !centuryWindowSet()) + "\n";
  // Nothing is left to do if it fails.
  (void)writeAll(STDERR_FILENO, line.data(), line.size());
}

void passLogDamageOn(const LogDamage& damage) {
  const std::int64_t position = damagedFromByte(damage);
  if (position < 0) {
    ::unsetenv(kLogDamageVariable);
  } else {
    ::setenv(kLogDamageVariable, std::to_string(position).c_str(), 1);
  }
}
