// The period search: a coarse and a fine scan for the first record of the
// period, then a coarse and a fine scan for its last record. The coarse
// scans look at every 100th record only, so a long log costs few reads;
// the user sees each record read on row 2.
#include "period_search.h"

#include <algorithm>
#include <string>

#include "console.h"
#include "failure.h"
#include "log_record.h"
#include "text_number.h"

namespace {

constexpr std::int64_t kCoarseStep = 100;

// One record of the log as the scans look at it.
struct ScanRecord {
  RecordBytes bytes{};
  bool dated = false;
};

std::string_view dateField(const ScanRecord& record) {
  return std::string_view(reinterpret_cast<const char*>(record.bytes.data() + kOffsetDate), kDateSize);
}

void readScanRecord(RecordFile& logFile, std::int64_t n, ScanRecord& record) {
  readRecord(logFile, n, record.bytes.data());
  record.dated = isDated(parseLogRecord(record.bytes));
}

// Row 2: the record number and its date field as stored (zero bytes show
// as empty cells).
void showProgress(std::int64_t n, const ScanRecord& record) {
  locate(2, 1);
  printText("Record #");
  printText(formatWithMask(static_cast<long double>(n), "######"));
  printText("  ");
  printText(dateField(record));
  endLine();
}

void showHeading(std::string_view heading) {
  clearScreen();
  printText(heading);
  endLine();
}

}  // namespace

PeriodRecords searchPeriod(RecordFile& logFile, std::int64_t logRecordCount, std::string_view startDate,
                           std::string_view endDate) {
  PeriodRecords period;
  ScanRecord record;

  // Scan A: the first sampled dated record later than the start date. When
  // none is, the scan ends on the first sample position past the log.
  showHeading("Scanning HUBMAIL.DL3 for starting record.  ");
  std::int64_t a = 1;
  for (; a <= logRecordCount; a += kCoarseStep) {
    readScanRecord(logFile, a, record);
    if (!record.dated) continue;
    showProgress(a, record);
    if (compareText(dateField(record), startDate) > 0) break;
  }

  // Scan B: back from there to the last dated record earlier than the start
  // date; the record after it begins the period. Records past the end of
  // the log read as zero records and are passed over.
  for (std::int64_t n = a; n >= 1; --n) {
    readScanRecord(logFile, n, record);
    showProgress(n, record);
    if (!record.dated) continue;
    if (compareText(dateField(record), startDate) < 0) {
      period.startRecord = n + 1;
      readScanRecord(logFile, n + 1, record);
      period.startRecordDate = std::string(dateField(record));
      break;
    }
    period.startRecord = n;
    period.startRecordDate = std::string(dateField(record));
  }

  // Scan C: back from the end in steps of 100 to a dated record earlier
  // than the end date, never below the start of the period.
  showHeading("Scanning HUBMAIL.DL3 for ending record.  ");
  std::int64_t c = logRecordCount;
  for (; c >= period.startRecord; c -= kCoarseStep) {
    c = std::max<std::int64_t>(c, 1);
    readScanRecord(logFile, c, record);
    showProgress(c, record);
    if (c == 1) break;
    if (record.dated && compareText(dateField(record), endDate) < 0) break;
  }

  // Scan D: forward to the first dated record later than the end date; the
  // record before it ends the period.
  for (std::int64_t n = c; n <= logRecordCount; ++n) {
    n = std::max<std::int64_t>(n, 1);
    readScanRecord(logFile, n, record);
    showProgress(n, record);
    if (!record.dated) continue;
    if (compareText(dateField(record), endDate) > 0) {
      period.endRecord = std::max<std::int64_t>(n - 1, 1);
      readScanRecord(logFile, period.endRecord, record);
      period.endRecordDate = std::string(dateField(record));
      break;
    }
    period.endRecord = n;
    period.endRecordDate = std::string(dateField(record));
  }

  if (period.endRecord == 0 || period.startRecord == 0) {
    printText("Major Malfunction with those dates!");
    endLine();
    throw ProgramStop{1};
  }
  if (period.endRecord == period.startRecord) {
    printText("Not enough valid data for a report using your commands!");
    endLine();
    throw ProgramStop{1};
  }
  return period;
}

PeriodRecords findPeriod(RunContext& context) {
  return searchPeriod(context.logFile, context.logRecordCount, context.request.startDate,
                      context.request.endDate);
}
