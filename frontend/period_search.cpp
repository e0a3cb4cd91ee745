// The period search: a coarse and a fine scan for the first record of the
// period, then a coarse and a fine scan for its last record. The coarse
// scans look at every 100th record only, so a long log costs few reads,
// and every scan reads through a window that lies in its direction, so that
// one system call brings the records it reads next. The user sees each
// record read on row 2. Dates compare in the order of the century window,
// so a log that runs across the turn of the century is searched as one.
#include "period_search.h"

#include <algorithm>
#include <string>

#include "batch_notice.h"
#include "calendar.h"
#include "century.h"
#include "console.h"
#include "failure.h"
#include "files.h"
#include "log_damage.h"
#include "log_record.h"
#include "text_number.h"

namespace {

const std::string kNoPeriodText = "Major Malfunction with those dates!";
const std::string kOneRecordText = "Not enough valid data for a report using your commands!";

constexpr std::int64_t kCoarseStep = 100;

// One record of the log as the scans look at it.
struct ScanRecord {
  RecordBytes bytes{};
  bool dated = false;
};

std::string_view dateField(const RecordBytes& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data() + kOffsetDate), kDateSize);
}

std::string_view dateField(const ScanRecord& record) { return dateField(record.bytes); }

// Row 2 during the scans. A line that progressDue finds not worth drawing
// waits here and is shown before anything else reaches the screen: before
// a heading, a message, the return, and a read that may fail, so that every
// screen the user or an error report meets is the one every line drawn
// would give.
struct ScanProgress {
  bool waiting = false;
  std::int64_t record = 0;
  RecordBytes bytes{};
};

// The record number and its date field as stored (zero bytes show as empty
// cells).
void drawProgress(std::int64_t n, std::string_view date) {
  locate(2, 1);
  printText("Record #");
  printText(formatWithMask(static_cast<long double>(n), "######"));
  printText("  ");
  printText(date);
  endLine();
}

void showProgress(ScanProgress& progress, std::int64_t n, const ScanRecord& record) {
  if (progressDue()) {
    drawProgress(n, dateField(record));
    progress.waiting = false;
    return;
  }
  progress.waiting = true;
  progress.record = n;
  progress.bytes = record.bytes;
}

void showWaitingProgress(ScanProgress& progress) {
  if (!progress.waiting) return;
  drawProgress(progress.record, dateField(progress.bytes));
  progress.waiting = false;
}

enum class ScanDirection { Forward, Backward };

// Where the records read are looked at for damage (none when `damage` is
// null).
struct DamageNotes {
  LogDamage* damage = nullptr;
  std::int64_t logRecordCount = 0;
};

// Reads record n through a window that lies ahead of it for a forward scan
// and behind it for a backward one, so that the records the scan reads
// next come with it.

void readScanRecord(RecordFile& logFile, std::int64_t n, ScanDirection direction, ScanRecord& record,
                    ScanProgress& progress, const DamageNotes& notes) {
  if (!recordInWindow(logFile, n)) showWaitingProgress(progress);
  if (direction == ScanDirection::Forward) {
    readRecordAhead(logFile, n, record.bytes.data());
  } else {
    readRecordBehind(logFile, n, record.bytes.data());
  }
  record.dated = isDated(parseLogRecord(record.bytes));
  if (notes.damage == nullptr) return;
  // A record out of shape may send the watch to read the log.
  if (!hasRecordShape(record.bytes.data())) showWaitingProgress(progress);
  noteLogRecords(*notes.damage, logFile, notes.logRecordCount, n, record.bytes.data(), 1);
}

void showHeading(ScanProgress& progress, std::string_view heading) {
  showWaitingProgress(progress);
  clearScreen();
  printText(heading);
  endLine();
}

void showCheckMessage(ScanProgress& progress, std::string_view message) {
  showWaitingProgress(progress);
  printText(message);
  endLine();
}

}  // namespace

PeriodRecords searchPeriod(RecordFile& logFile, std::int64_t logRecordCount, std::string_view startDate,
                           std::string_view endDate, LogDamage* damage) {
  const DamageNotes notes{damage, logRecordCount};
  PeriodRecords period;
  ScanRecord record;
  ScanProgress progress;

  // Scan A: the first sampled dated record later than the start date. When
  // none is, the scan ends on the first sample position past the log.
  showHeading(progress, "Scanning HUBMAIL.DL3 for starting record.  ");
  std::int64_t a = 1;
  for (; a <= logRecordCount; a += kCoarseStep) {
    readScanRecord(logFile, a, ScanDirection::Forward, record, progress, notes);
    if (!record.dated) continue;
    showProgress(progress, a, record);
    if (compareCompactDates(dateField(record), startDate) > 0) break;
  }

  // Scan B: back from there to the last dated record earlier than the start
  // date; the record after it begins the period. Records past the end of
  // the log read as zero records and are passed over.
  for (std::int64_t n = a; n >= 1; --n) {
    readScanRecord(logFile, n, ScanDirection::Backward, record, progress, notes);
    showProgress(progress, n, record);
    if (!record.dated) continue;
    if (compareCompactDates(dateField(record), startDate) < 0) {
      period.startRecord = n + 1;
      readScanRecord(logFile, n + 1, ScanDirection::Backward, record, progress, notes);
      period.startRecordDate = std::string(dateField(record));
      break;
    }
    period.startRecord = n;
    period.startRecordDate = std::string(dateField(record));
  }

  // Scan C: back from the end in steps of 100 to a dated record earlier
  // than the end date, never below the start of the period.
  showHeading(progress, "Scanning HUBMAIL.DL3 for ending record.  ");
  std::int64_t c = logRecordCount;
  for (; c >= period.startRecord; c -= kCoarseStep) {
    c = std::max<std::int64_t>(c, 1);
    readScanRecord(logFile, c, ScanDirection::Backward, record, progress, notes);
    showProgress(progress, c, record);
    if (c == 1) break;
    if (record.dated && compareCompactDates(dateField(record), endDate) < 0) break;
  }

  // Scan D: forward to the first dated record later than the end date; the
  // record before it ends the period.
  for (std::int64_t n = c; n <= logRecordCount; ++n) {
    n = std::max<std::int64_t>(n, 1);
    readScanRecord(logFile, n, ScanDirection::Forward, record, progress, notes);
    showProgress(progress, n, record);
    if (!record.dated) continue;
    if (compareCompactDates(dateField(record), endDate) > 0) {
      period.endRecord = std::max<std::int64_t>(n - 1, 1);
      readScanRecord(logFile, period.endRecord, ScanDirection::Forward, record, progress, notes);
      period.endRecordDate = std::string(dateField(record));
      break;
    }
    period.endRecord = n;
    period.endRecordDate = std::string(dateField(record));
  }

  if (period.endRecord == 0 || period.startRecord == 0) {
    showCheckMessage(progress, kNoPeriodText);
    throw ProgramStop{1, kNoPeriodText + centuryHint(centuryWindow().pivot, systemDateText())};
  }
  if (period.endRecord == period.startRecord) {
    showCheckMessage(progress, kOneRecordText);
    throw ProgramStop{1, kOneRecordText + centuryHint(centuryWindow().pivot, systemDateText())};
  }
  showWaitingProgress(progress);
  return period;
}

PeriodRecords findPeriod(RunContext& context, const ReportRequest& request) {
  return searchPeriod(context.logFile, context.logRecordCount, request.startDate, request.endDate, &context.logDamage);
}
