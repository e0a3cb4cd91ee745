// The spine of a run of mtally: the steps before the report request and the
// date normalisation after it.
#include "run_sequence.h"

#include "batch_notice.h"
#include "console.h"
#include "files.h"
#include "log_record.h"
#include "mailer_dir.h"

void startRun() {
  startConsole();
  clearScreen();
  printText("Initializing...");
  endLine();
}

void clearScratchFiles() {
  // Each name as the directory holds it, in whatever case; the deletes
  // never meet a missing file. A link planted under either name is refused
  // rather than followed, and a hard link keeps the bytes it shares.
  clearScratchFile(mailerFileName(kExtractName));
  clearScratchFile(mailerFileName(kSortedExtractName));
}

void openLogAndExtract(RunContext& context) {
  const std::string logName = mailerFileName(kLogName);
  const bool logMissing = !entryExists(logName);
  context.logFile = openRecordFileForReading(logName, kLogRecordSize);
  if (logMissing) noteOnStandardError("mtally", createdEmptyText(logName));
  context.extractFile = createRecordFile(kExtractName, kLogRecordSize);
  // A partial record at the end of the log is not counted.
  context.logRecordCount = recordFileLength(context.logFile) / kLogRecordSize;
}

LogSpan findLogSpan(RecordFile& logFile, std::int64_t logRecordCount) {
  LogSpan span;
  RecordBytes bytes{};
  for (std::int64_t n = 1; n <= logRecordCount; ++n) {
    readRecordAhead(logFile, n, bytes.data());
    const LogRecord record = parseLogRecord(bytes);
    if (isDated(record)) {
      span.firstDate = dateText(record);
      break;
    }
  }
  for (std::int64_t n = logRecordCount; n >= 1; --n) {
    readRecord(logFile, n, bytes.data());
    const LogRecord record = parseLogRecord(bytes);
    if (isDated(record)) {
      span.lastDate = dateText(record);
      break;
    }
  }
  return span;
}

namespace {

// Month-day-year to year-month-day: the last two characters, the first two,
// then characters 4 and 5. Parts a short text lacks are left out.
std::string compactFromMonthDayYear(const std::string& text) {
  const std::size_t size = text.size();
  std::string compact = text.substr(size >= 2 ? size - 2 : 0);
  compact += text.substr(0, 2);
  if (size > 3) compact += text.substr(3, 2);
  return compact;
}

}  // namespace

void normaliseDates(ReportRequest& request) {
  if (request.startDate.find('-') == std::string::npos) return;
  request.startDate = compactFromMonthDayYear(request.startDate);
  request.endDate = compactFromMonthDayYear(request.endDate);
}
