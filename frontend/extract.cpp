// The extract builder: copies the records of the period that pass the
// address, duplicates and traffic tests into DL3.TMP, with the area and
// point fields normalised for the sort.
#include "extract.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "failure.h"
#include "files.h"
#include "log_record.h"
#include "text_number.h"

namespace {

constexpr std::string_view kPercentMask = "###.#";

bool keepRecord(const unsigned char* bytes, const AddressFilter& filter, bool dupsOnly) {
  const std::int16_t zone = recordInt16(bytes, kOffsetZone);
  if (dupsOnly && recordInt16(bytes, kOffsetDupCount) == 0) return false;
  if (zone > filter.maxZone) return false;
  if (zone < filter.minZone) return false;
  if (recordInt16(bytes, kOffsetTrafficCount) == 0) return false;
  if (filter.onlyNet > 0 && recordInt16(bytes, kOffsetNet) != filter.onlyNet) return false;
  return true;
}

// For each area length, the bytes of the area that hold its value (0xFF)
// and those that take the pad byte (0x00); lengths from 16 up keep all.
constexpr auto kAreaValueMasks = [] {
  std::array<std::array<unsigned char, kAreaSize>, kAreaSize + 1> masks{};
  for (int length = 0; length <= kAreaSize; ++length) {
    for (int i = 0; i < kAreaSize; ++i) masks[length][i] = i < length ? 0xFF : 0x00;
  }
  return masks;
}();

// The extract record, built where it is written: the log record with its
// area value completed by the pad byte and a point of two blanks made zero.
// The area goes through a mask rather than a loop over its length, which
// varies from one record to the next.
void buildExtractRecord(unsigned char* out, const unsigned char* log, unsigned char padByte) {
  std::memcpy(out, log, kLogRecordSize);
  // All 16 bytes as one vector, so that the cost does not hang on what
  // the compiler makes of a loop.
  using AreaBytes = unsigned char __attribute__((vector_size(kAreaSize)));
  AreaBytes area;
  AreaBytes mask;
  std::memcpy(&area, log + kOffsetArea, kAreaSize);
  std::memcpy(&mask, kAreaValueMasks[std::min<int>(log[kOffsetAreaLen], kAreaSize)].data(), kAreaSize);
  const AreaBytes pad = AreaBytes{} + padByte;
  area = (area & mask) | (pad & ~mask);
  std::memcpy(out + kOffsetArea, &area, kAreaSize);
  // The point chosen, not branched on: two blanks come and go from one
  // record to the next, so a branch would be mispredicted often.
  std::uint16_t point;
  std::memcpy(&point, log + kOffsetPoint, sizeof point);
  point = point == 0x2020 ? std::uint16_t{0} : point;
  std::memcpy(out + kOffsetPoint, &point, sizeof point);
}

}  // namespace

std::string percentDoneText(std::int64_t n, const PeriodRecords& period) {
  return percentText(n - period.startRecord, period.endRecord - period.startRecord, kPercentMask);
}

namespace {

void showProgressLine(std::int64_t n, std::string_view percent) {
  locate(1, 1);
  printText("Reading record #");
  printNumber(n);
  moveToColumn(31);
  printText(percent);
  printText(" % completed.");
  endLine();
}

// The row's text for record n through the cache.
const std::string& percentTextAt(PercentText& cache, std::int64_t n, const PeriodRecords& period) {
  return percentTextAt(cache, n - period.startRecord, period.endRecord - period.startRecord, kPercentMask);
}

}  // namespace

void showExtractProgress(std::int64_t n, const PeriodRecords& period) {
  showProgressLine(n, percentDoneText(n, period));
}

namespace {

// The row-1 line of the last record read, when progressDue found it not
// worth drawing: it is shown before anything else can reach the screen, so
// that every screen the user or an error report meets is the one every line
// drawn would give.
struct WaitingLine {
  bool waiting = false;
  std::int64_t record = 0;
};

void showWaitingLine(WaitingLine& line, PercentText& percent, const PeriodRecords& period) {
  if (!line.waiting) return;
  showProgressLine(line.record, percentTextAt(percent, line.record, period));
  line.waiting = false;
}

// A read that fails stops the run; the records kept until then still go to
// DL3.TMP, as if each had been written the moment it was kept. Should one of
// them fail to go there, that failure came first, at its own record, and is
// the one to report.
RecordRun readKeepingWhatWasWritten(RunContext& context, std::int64_t first, std::int64_t count) {
  try {
    const RecordRun run = readRecordsAhead(context.logFile, first, count);
    noteLogRecords(context.logDamage, context.logFile, context.logRecordCount, first, run.bytes, run.count);
    return run;
  } catch (const RunError&) {
    flushRecordFile(context.extractFile);
    throw;
  }
}

// Where a run of the period begins, and how many records the runs before
// it kept: enough to find again the log record behind any extract record.
struct RunStart {
  std::int64_t firstRecord = 0;
  std::int64_t keptBefore = 0;
};

// When the write of gathered records fails, the failure belongs to the
// extract record the file could not take whole; writing record by record,
// the run would have stopped right after the progress line of the log
// record it came from. That record is found again by reading its run of the
// period once more, and its line is shown over the later ones (each line
// takes the same cells, so nothing of a later one stays visible).
void showLineOfFailedRecord(RunContext& context, bool dupsOnly, const PeriodRecords& period,
                            const std::vector<RunStart>& runs, PercentText& percent) {
  const std::int64_t failed = failedRecord(context.extractFile) - 1;  // kept records before it
  const auto after = std::upper_bound(runs.begin(), runs.end(), failed,
                                      [](std::int64_t k, const RunStart& run) { return k < run.keptBefore; });
  if (after == runs.begin()) return;
  const RunStart& start = *(after - 1);
  std::int64_t kept = start.keptBefore;
  try {
    for (std::int64_t n = start.firstRecord; n <= period.endRecord;) {
      const RecordRun run = readRecordsAhead(context.logFile, n, period.endRecord - n + 1);
      for (std::int64_t i = 0; i < run.count; ++i) {
        if (!keepRecord(run.bytes + i * kLogRecordSize, context.addressFilter, dupsOnly)) continue;
        if (kept == failed) {
          showProgressLine(n + i, percentTextAt(percent, n + i, period));
          return;
        }
        ++kept;
      }
      n += run.count;
    }
  } catch (const RunError&) {
    // The log cannot be read again: the write's failure is reported on the
    // screen as it stands.
  }
}

// The period record by record, each kept record handed to the operating
// system before the next is read: the way of the file layer's test-only
// option that the gathered writes are compared with.
void buildRecordByRecord(RunContext& context, bool dupsOnly, const PeriodRecords& period, PercentText& percent) {
  for (std::int64_t n = period.startRecord; n <= period.endRecord; ++n) {
    RecordBytes record{};
    readRecord(context.logFile, n, record.data());
    noteLogRecords(context.logDamage, context.logFile, context.logRecordCount, n, record.data(), 1);
    showProgressLine(n, percentTextAt(percent, n, period));
    if (!keepRecord(record.data(), context.addressFilter, dupsOnly)) continue;
    buildExtractRecord(roomForNextRecords(context.extractFile, 1), record.data(), context.padByte);
    writeRecordsBuilt(context.extractFile, 1);
  }
  flushRecordFile(context.extractFile);
}

// The period in runs of the records the read-ahead window holds, their
// kept records built in place in DL3.TMP's write buffer. The system calls,
// which may fail, happen only where a run begins. A record's progress
// line depends on its number alone and comes before its tests, so the
// lines of a run are given before its records are tested. Each run's start
// goes to `runs`.
void buildInRuns(RunContext& context, bool dupsOnly, const PeriodRecords& period, PercentText& percent,
                 std::vector<RunStart>& runs) {
  const AddressFilter filter = context.addressFilter;
  const unsigned char padByte = context.padByte;
  WaitingLine line;
  std::int64_t kept = 0;
  for (std::int64_t first = period.startRecord; first <= period.endRecord;) {
    showWaitingLine(line, percent, period);
    const RecordRun run = readKeepingWhatWasWritten(context, first, period.endRecord - first + 1);
    runs.push_back(RunStart{first, kept});
    unsigned char* out = roomForNextRecords(context.extractFile, run.count);
    const std::int64_t last = first + run.count - 1;
    // The progress question for the run's records asked in batches, each
    // up to the next record whose row is due.
    for (std::int64_t n = first; n <= last;) {
      const std::int64_t noes = progressDueWithin(last - n + 1);
      if (n + noes > last) {
        line.waiting = true;
        line.record = last;
        break;
      }
      n += noes;
      showProgressLine(n, percentTextAt(percent, n, period));
      line.waiting = false;
      ++n;
    }
    std::int64_t built = 0;
    for (std::int64_t i = 0; i < run.count; ++i) {
      const unsigned char* record = run.bytes + i * kLogRecordSize;
      if (!keepRecord(record, filter, dupsOnly)) continue;
      buildExtractRecord(out + built * kLogRecordSize, record, padByte);
      ++built;
    }
    writeRecordsBuilt(context.extractFile, built);
    kept += built;
    first = last + 1;
  }
  showWaitingLine(line, percent, period);
  // The sort reads DL3.TMP as a file: every record must be there now.
  flushRecordFile(context.extractFile);
}

}  // namespace

void buildExtract(RunContext& context, const ReportRequest& request, const PeriodRecords& period) {
  locate(2, 1);
  printText("Building DL3.TMP from valid HUBMAIL.DL3 records.");
  endLine();

  PercentText percent;
  if (writesEachRecordAtOnce()) {
    buildRecordByRecord(context, request.dupsOnly, period, percent);
    return;
  }
  std::vector<RunStart> runs;
  try {
    buildInRuns(context, request.dupsOnly, period, percent, runs);
  } catch (const RunError&) {
    if (failedRecord(context.extractFile) > 0) showLineOfFailedRecord(context, request.dupsOnly, period, runs, percent);
    throw;
  }
}
