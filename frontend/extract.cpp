// The extract builder: copies the records of the period that pass the
// address, duplicates and traffic tests into DL3.TMP, with the area and
// point fields normalised for the sort.
#include "extract.h"

#include <algorithm>

#include "console.h"
#include "files.h"
#include "log_record.h"
#include "text_number.h"

namespace {

bool keepRecord(const RecordBytes& bytes, const AddressFilter& filter, bool dupsOnly) {
  const std::int16_t zone = recordInt16(bytes.data(), kOffsetZone);
  if (dupsOnly && recordInt16(bytes.data(), kOffsetDupCount) == 0) return false;
  if (zone > filter.maxZone) return false;
  if (zone < filter.minZone) return false;
  if (recordInt16(bytes.data(), kOffsetTrafficCount) == 0) return false;
  if (filter.onlyNet > 0 && recordInt16(bytes.data(), kOffsetNet) != filter.onlyNet) return false;
  return true;
}

// The extract record: the log record with its area value completed by the
// pad byte and a point of two blanks made zero.
void makeExtractRecord(RecordBytes& bytes, unsigned char padByte) {
  const int areaLength = std::min<int>(bytes[kOffsetAreaLen], kAreaSize);
  std::fill(bytes.begin() + kOffsetArea + areaLength, bytes.begin() + kOffsetArea + kAreaSize, padByte);
  if (bytes[kOffsetPoint] == 0x20 && bytes[kOffsetPoint + 1] == 0x20) {
    bytes[kOffsetPoint] = 0x00;
    bytes[kOffsetPoint + 1] = 0x00;
  }
}

}  // namespace

void showExtractProgress(std::int64_t n, const PeriodRecords& period) {
  const std::int64_t span = period.endRecord - period.startRecord;
  // The search never gives a period of one record; should one come, its
  // only record is also its last.
  const long double percent =
      span == 0 ? 100.0L
                : static_cast<long double>(n - period.startRecord) / static_cast<long double>(span) * 100.0L;
  locate(1, 1);
  printText("Reading record #");
  printNumber(n);
  moveToColumn(31);
  printText(formatWithMask(percent, "###.#"));
  printText(" % completed.");
  endLine();
}

void buildExtract(RunContext& context, const PeriodRecords& period) {
  locate(2, 1);
  printText("Building DL3.TMP from valid HUBMAIL.DL3 records.");
  endLine();

  const bool dupsOnly = context.request.dupsOnly;
  RecordBytes bytes{};
  for (std::int64_t n = period.startRecord; n <= period.endRecord; ++n) {
    readRecordAhead(context.logFile, n, bytes.data());
    showExtractProgress(n, period);
    if (!keepRecord(bytes, context.addressFilter, dupsOnly)) continue;
    makeExtractRecord(bytes, context.padByte);
    writeNextRecord(context.extractFile, bytes.data());
  }
  // The sort reads DL3.TMP as a file: every record must be there now.
  flushRecordFile(context.extractFile);
}
