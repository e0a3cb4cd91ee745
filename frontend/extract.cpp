// The extract builder: copies the records of the period that pass the
// address, duplicates and traffic tests into DL3.TMP, with the area and
// point fields normalised for the sort.
#include "extract.h"

#include <algorithm>
#include <string>
#include <string_view>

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

long double percentDone(std::int64_t n, const PeriodRecords& period) {
  const std::int64_t span = period.endRecord - period.startRecord;
  // The search never gives a period of one record; should one come, its
  // only record is also its last.
  if (span == 0) return 100.0L;
  return static_cast<long double>(n - period.startRecord) / static_cast<long double>(span) * 100.0L;
}

namespace {

std::string percentText(std::int64_t n, const PeriodRecords& period) {
  return formatWithMask(percentDone(n, period), "###.#");
}

void showProgressLine(std::int64_t n, std::string_view percent) {
  locate(1, 1);
  printText("Reading record #");
  printNumber(n);
  moveToColumn(31);
  printText(percent);
  printText(" % completed.");
  endLine();
}

}  // namespace

const std::string& percentTextAt(PercentText& cache, std::int64_t n, const PeriodRecords& period) {
  if (n >= cache.firstRecord && n <= cache.lastRecord) return cache.text;
  cache.text = percentText(n, period);
  cache.firstRecord = n;
  // Both the percent and its text grow with n, so the records showing the
  // same text as n follow it without a gap: gallop ahead until a record
  // shows another text, then halve the distance back.
  std::int64_t same = n;
  std::int64_t differs = std::max(n, period.endRecord) + 1;  // shows another text, or lies past the period
  for (std::int64_t step = 1; same + step < differs; step *= 2) {
    if (percentText(same + step, period) != cache.text) {
      differs = same + step;
      break;
    }
    same += step;
  }
  while (differs - same > 1) {
    const std::int64_t middle = same + (differs - same) / 2;
    if (percentText(middle, period) == cache.text) {
      same = middle;
    } else {
      differs = middle;
    }
  }
  cache.lastRecord = same;
  return cache.text;
}

void showExtractProgress(std::int64_t n, const PeriodRecords& period) {
  showProgressLine(n, percentText(n, period));
}

void buildExtract(RunContext& context, const PeriodRecords& period) {
  locate(2, 1);
  printText("Building DL3.TMP from valid HUBMAIL.DL3 records.");
  endLine();

  const bool dupsOnly = context.request.dupsOnly;
  RecordBytes bytes{};
  PercentText percent;
  std::int64_t unshown = 0;
  for (std::int64_t n = period.startRecord; n <= period.endRecord; ++n) {
    readRecordAhead(context.logFile, n, bytes.data());
    if (progressDue()) {
      showProgressLine(n, percentTextAt(percent, n, period));
      unshown = 0;
    } else {
      unshown = n;
    }
    if (!keepRecord(bytes, context.addressFilter, dupsOnly)) continue;
    makeExtractRecord(bytes, context.padByte);
    writeNextRecord(context.extractFile, bytes.data());
  }
  if (unshown != 0) showProgressLine(unshown, percentTextAt(percent, unshown, period));
  // The sort reads DL3.TMP as a file: every record must be there now.
  flushRecordFile(context.extractFile);
}
