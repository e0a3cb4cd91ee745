#include "repair.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "batch_notice.h"
#include "century.h"
#include "console.h"
#include "failure.h"
#include "interrupted_repair.h"
#include "log_record.h"
#include "mailer_dir.h"
#include "mailer_files.h"
#include "swap.h"
#include "text_number.h"

namespace {

constexpr unsigned char kMarker = 0x06;  // date_len of every record the mailer writes
constexpr std::string_view kTestingText = "Testing data at byte";
// Wipes what a longer row 1 left behind after a skipped byte's position.
constexpr std::string_view kRowWipe = "                  ";
constexpr std::string_view kCompleteText = "% complete";
constexpr std::string_view kRejectedText = " bytes rejected";
constexpr std::string_view kPercentMask = "###.##";
constexpr std::string_view kEarliestDate = "900101";
constexpr std::string_view kLatestDate = "991231";
// Row 1 at its widest: the text, a 19-digit position in the number form and
// the 18 blanks. On a narrower screen, or one of fewer than 4 rows, the
// progress texts wrap or scroll, and every update is shown as it comes.
constexpr int kWidestProgressRow = static_cast<int>(kTestingText.size()) + 21 + static_cast<int>(kRowWipe.size());
constexpr int kProgressRows = 3;

// Row 1 for a skipped byte (the read position after it, then the 18
// blanks) or for a candidate (its start, no blanks).
void showRowOne(std::int64_t position, bool skippedByte) {
  locate(1, 1);
  printText(kTestingText);
  printNumber(position);
  if (skippedByte) printText(kRowWipe);
  endLine();
}

void showPercent(RepairRun& run, std::int64_t position) {
  printText(percentTextAt(run.percent, position, run.logLength, kPercentMask));
  printText(kCompleteText);
  endLine();
}

void showRejected(std::int64_t rejected) {
  printText(plainDigits(rejected));
  printText(kRejectedText);
  endLine();
}

// The updates of one step are kept; they are shown when the console says
// it is worth it, and always on a screen too small for the rows.
void offerProgress(RepairRun& run) {
  if (run.progressMayWait && !progressDue()) return;
  showProgress(run);
}

// Rows 1 and 2 for a byte the scan passes over: the read position is the
// position of the byte plus 1.
void noteSkippedByte(RepairRun& run) {
  run.progress.skipped = run.log.position;
  run.progress.candidateLast = false;
  run.progress.rejectedLast = false;
}

// Rows 1 and 2 for a candidate whose date passed.
void noteCandidate(RepairRun& run) {
  run.progress.candidate = run.candidateStart;
  run.progress.candidateLast = true;
  run.progress.rejectedLast = false;
}

// Row 3 after a copied record: the log bytes read so far and not copied.
void noteCopy(RepairRun& run) {
  run.progress.rejected = run.log.position - run.copy.position;
  run.progress.rejectedLast = true;
}

// The next byte of the log. The scan reads nearly every byte on its own, so
// a byte already in the stream's read buffer is taken from there; the log
// is never written, so that buffer is always current.
inline bool readByte(ByteStream& log, unsigned char& byte) {
  const std::int64_t offset = log.position - log.readStart;
  if (offset >= 0 && offset < static_cast<std::int64_t>(log.readFill)) {
    byte = log.readBuffer[static_cast<std::size_t>(offset)];
    ++log.position;
    return true;
  }
  return readBytes(log, &byte, 1) == 1;
}

// The bytes the test of a candidate looks at: its own 41 and the 41 after
// them (a record that follows it, or one that starts inside it), as far as
// the log holds them.
constexpr int kCandidateReach = 2 * kLogRecordSize;
using ReachBytes = std::array<unsigned char, kCandidateReach>;

// The bytes of the log from candidateStart on, at most kCandidateReach of
// them and none past logLength, the read position set after the
// candidate's 41: taken from the read buffer when all of them are there,
// else read into `spare`. `count` receives how many there are; null when
// there are fewer than 41 (the log shrank under the scan).
const unsigned char* candidateBytes(RepairRun& run, ReachBytes& spare, std::int64_t& count) {
  ByteStream& log = run.log;
  const std::int64_t wanted = std::min<std::int64_t>(kCandidateReach, run.logLength - run.candidateStart);
  const std::int64_t offset = run.candidateStart - log.readStart;
  if (offset >= 0 && offset + wanted <= static_cast<std::int64_t>(log.readFill)) {
    setPosition(log, run.candidateStart + kLogRecordSize);
    count = wanted;
    return log.readBuffer.data() + offset;
  }
  setPosition(log, run.candidateStart);
  count = static_cast<std::int64_t>(readBytes(log, spare.data(), static_cast<std::size_t>(wanted)));
  setPosition(log, run.candidateStart + kLogRecordSize);
  if (count < kLogRecordSize) return nullptr;
  return spare.data();
}

// Six bytes as one number whose order is their text order: the text
// comparison of two texts of the same length compares their unsigned bytes
// from the first on.
constexpr std::uint64_t textOrder(std::string_view text) {
  std::uint64_t value = 0;
  for (char c : text) value = value << 8 | static_cast<unsigned char>(c);
  return value;
}
inline std::uint64_t textOrder(const unsigned char* t) {
  return std::uint64_t{t[0]} << 40 | std::uint64_t{t[1]} << 32 | std::uint64_t{t[2]} << 24 | std::uint64_t{t[3]} << 16 |
         std::uint64_t{t[4]} << 8 | std::uint64_t{t[5]};
}

inline bool isDigitByte(unsigned char c) { return c >= '0' && c <= '9'; }

DateTest dateTestFor(CenturyWindow window) { return DateTest{window.pivot}; }

// The date test: unset, from "900101" to "991231" as text; under the
// window, a day of the calendar, which is always one of the window's
// hundred years.
inline bool dateInRange(const DateTest& test, const unsigned char* date) {
  if (test.pivot == 0) {
    const std::uint64_t value = textOrder(date);
    return value >= textOrder(kEarliestDate) && value <= textOrder(kLatestDate);
  }
  return isCalendarDate(std::string_view(reinterpret_cast<const char*>(date), kDateSize), CenturyWindow{test.pivot});
}

// Whether the byte after a marker may start a date: "9", and under the
// window any digit.
inline bool firstDateByte(const DateTest& test, unsigned char byte) {
  return byte == '9' || (test.pivot != 0 && isDigitByte(byte));
}

// Eight bytes as one word, in memory order.
inline std::uint64_t eightBytes(const unsigned char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Bit 7 of each byte of the word set where the byte is 127 or more: its low
// seven bits plus 1 reach bit 7 only from 127, and never carry further.
inline std::uint64_t from127(std::uint64_t word) {
  constexpr std::uint64_t kLowSeven = 0x7F7F7F7F7F7F7F7F;
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kBitSeven = 0x8080808080808080;
  return (word | ((word & kLowSeven) + kOnes)) & kBitSeven;
}

// The area test: no byte from 127 up among the first min(area_len, 16)
// bytes of the area. All 16 bytes are tested, eight at a time, and those
// of the filler masked off, so that the test costs the same for every
// record.
bool areaSound(const unsigned char* bytes) {
  const unsigned char* mask = kAreaMasks.masks[std::min<int>(bytes[kOffsetAreaLen], kAreaSize)];
  const unsigned char* area = bytes + kOffsetArea;
  return ((from127(eightBytes(area)) & eightBytes(mask)) | (from127(eightBytes(area + 8)) & eightBytes(mask + 8))) == 0;
}

// The number tests: zone, net, node, point, dup_count and traffic_count,
// none negative (any negative one makes their bits together negative).
bool numbersSound(const unsigned char* bytes) {
  return (recordInt16(bytes, kOffsetZone) | recordInt16(bytes, kOffsetNet) | recordInt16(bytes, kOffsetNode) |
          recordInt16(bytes, kOffsetPoint) | recordInt16(bytes, kOffsetDupCount) |
          recordInt16(bytes, kOffsetTrafficCount)) >= 0;
}

// The six bytes of the date of a candidate that starts fewer than 41 bytes
// before the end of the log, read from the log as far as it goes; bytes
// past its end are zero bytes.
[[gnu::noinline]] const unsigned char* dateNearTheEnd(RepairRun& run, unsigned char* date) {
  std::memset(date, 0, kDateSize);
  const std::int64_t inLog = std::min<std::int64_t>(kDateSize, run.logLength - (run.candidateStart + 1));
  setPosition(run.log, run.candidateStart + 1);
  if (inLog > 0) readBytes(run.log, date, static_cast<std::size_t>(inLog));
  return date;
}

// The scan as it stands before its first step, kept where the rows can be
// put back as they are now.
[[gnu::noinline]] void takeCheckpoint(RepairRun& run) {
  if (run.copyEachRecord) return;
  ScanCheckpoint& checkpoint = run.checkpoint;
  checkpoint.logPosition = run.log.position;
  checkpoint.copyPosition = run.copy.position;
  checkpoint.candidateStart = run.candidateStart;
  checkpoint.resumePos = run.resumePos;
  checkpoint.progress = run.progress;
  for (int row = 1; row <= kProgressRows; ++row) checkpoint.rows[row - 1] = screenRowBytes(row);
  checkpoint.cursorRow = cursorRow();
  checkpoint.cursorColumn = cursorColumn();
}

inline bool scanOneStep(RepairRun& run);

// A write of the copy failed at record `failed` (its copy position), an
// earlier one than the record being written. From the start the scan is
// taken again over the same bytes of the log, the rows put back as they
// stood there, up to where that record was to be copied: the rows, the
// cursor and the updates kept back are then those of record-by-record
// writing when its write failed. This costs a second pass over the log up
// to that record, and nothing while writes succeed.
[[gnu::cold]] [[gnu::noinline]] void replayToFailedRecord(RepairRun& run, std::int64_t failed) {
  const ScanCheckpoint& checkpoint = run.checkpoint;
  setPosition(run.log, checkpoint.logPosition);
  run.candidateStart = checkpoint.candidateStart;
  run.resumePos = checkpoint.resumePos;
  run.progress = checkpoint.progress;
  run.soundAhead = -1;
  for (int row = 1; row <= kProgressRows; ++row) {
    locate(row, 1);
    printText(checkpoint.rows[row - 1]);
  }
  locate(checkpoint.cursorRow, checkpoint.cursorColumn);
  // The records before the failed one are in DL3.TMP already: the replay
  // only counts them (copySlowly), and never reaches the file.
  run.copy.writeBuffer.clear();
  run.copy.position = checkpoint.copyPosition;
  run.replayStop = failed;
  run.copyStop = 0;
  try {
    while (scanOneStep(run) && run.replayStop >= 0) {
    }
  } catch (const RunError&) {
    // The log cannot be read again: the write's failure is reported on the
    // screen as far as the replay came.
  }
  run.copy.writeBuffer.clear();
  run.copy.position = failed;
  run.replayStop = -1;
  run.copyStop = INT64_MAX;
}

// After a failed write of the copy, begun for the record at copy position
// `writing` (-1: the copy handed on at the end of the scan).
[[gnu::cold]] [[gnu::noinline]] void copyFailed(RepairRun& run, std::int64_t writing) {
  if (run.copy.failedAt < 0) return;  // not a write of the copy
  const std::int64_t failed = run.copy.failedAt - run.copy.failedAt % kLogRecordSize;
  // The record being written: the rows stand as they did when it was.
  if (failed == writing || run.copyEachRecord) return;
  replayToFailedRecord(run, failed);
}

// Row 3 after a copy; false when the scan is over.
inline bool afterCopy(RepairRun& run) {
  noteCopy(run);
  offerProgress(run);
  return run.log.position < run.logLength;
}

// The copy of a sound candidate where it is not simply gathered: each
// record handed to the system at once, or a replay that only counts the
// records up to the one whose write failed and stops there.
[[gnu::noinline]] bool copySlowly(RepairRun& run, const unsigned char* bytes) {
  if (run.replayStop >= 0) {
    if (run.copy.position >= run.replayStop) {
      run.replayStop = -1;  // the replay has come to the failed record
      return false;
    }
    run.copy.position += kLogRecordSize;
    return afterCopy(run);
  }
  const std::int64_t writing = run.copy.position;
  try {
    writeBytes(run.copy, bytes, kLogRecordSize);
    flushByteStream(run.copy);
  } catch (const RunError&) {
    copyFailed(run, writing);
    throw;
  }
  return afterCopy(run);
}

// Appends a sound candidate to the copy and shows row 3. Gives false when
// the scan is over.
inline bool copyCandidate(RepairRun& run, const unsigned char* bytes) {
  if (run.copy.position >= run.copyStop) return copySlowly(run, bytes);
  const std::int64_t writing = run.copy.position;
  try {
    writeBytes(run.copy, bytes, kLogRecordSize);
  } catch (const RunError&) {
    copyFailed(run, writing);
    throw;
  }
  return afterCopy(run);
}

// Whether 41 bytes form a sound record: a marker, a first date byte and a
// date that pass the date test, an area and numbers that pass theirs.
inline bool soundRecordAt(const DateTest& test, const unsigned char* bytes) {
  return bytes[kOffsetDateLen] == kMarker && firstDateByte(test, bytes[kOffsetDate]) &&
         dateInRange(test, bytes + kOffsetDate) && areaSound(bytes) && numbersSound(bytes);
}

// A sound candidate is torn when the mailer stopped inside it and went on
// with a new record: a sound record starts 1 to 40 bytes after its marker,
// while neither the end of the log nor a sound record follows it. `bytes`
// holds the candidate and the `count` - 41 bytes of the log after it.
[[gnu::noinline]] bool tornWithin(const DateTest& test, const unsigned char* bytes, std::int64_t count) {
  const std::int64_t last = std::min<std::int64_t>(kLogRecordSize - 1, count - kLogRecordSize);
  for (std::int64_t inner = 1; inner <= last; ++inner) {
    const auto* marker = static_cast<const unsigned char*>(
        std::memchr(bytes + inner, kMarker, static_cast<std::size_t>(last - inner + 1)));
    if (marker == nullptr) return false;
    inner = marker - bytes;
    if (soundRecordAt(test, marker)) return true;
  }
  return false;
}

// `bytes` and `count` as for tornWithin. Where a sound record follows the
// candidate, it is noted as the next candidate known to be sound.
inline bool tornCandidate(RepairRun& run, const unsigned char* bytes, std::int64_t count) {
  if (run.candidateStart + kLogRecordSize == run.logLength) return false;
  if (count == kCandidateReach && soundRecordAt(run.dates, bytes + kLogRecordSize)) {
    run.soundAhead = run.candidateStart + kLogRecordSize;
    return false;
  }
  return tornWithin(run.dates, bytes, count);
}

// A marker byte followed by a first date byte stands at candidateStart.
// Gives false when the scan is over.
inline bool testCandidate(RepairRun& run) {
  // The candidate's 41 bytes, and those after it, are taken in one go where
  // the log holds them; its date is tested first. A candidate that the test
  // of the one before it found sound passes its tests unchanged.
  ReachBytes spare;
  std::int64_t count = 0;
  const unsigned char* bytes =
      run.candidateStart + kLogRecordSize <= run.logLength ? candidateBytes(run, spare, count) : nullptr;
  const bool knownSound = bytes != nullptr && run.candidateStart == run.soundAhead;
  unsigned char shortDate[kDateSize];
  const unsigned char* date = bytes != nullptr ? bytes + kOffsetDate : dateNearTheEnd(run, shortDate);
  if (!knownSound && !dateInRange(run.dates, date)) {
    setPosition(run.log, run.candidateStart + 2);
    return true;
  }
  noteCandidate(run);
  run.resumePos = run.candidateStart + 1;

  // Its marker, its first byte and its date pass, so it fails the
  // sound-record rules only on a character of its area or a negative
  // number, or when the log ends before its last byte (it can never be a
  // whole record); a torn candidate gives way to the record inside it. In
  // each case the scan goes on one byte after the marker.
  if (bytes == nullptr || (!knownSound && (!areaSound(bytes) || !numbersSound(bytes))) ||
      tornCandidate(run, bytes, count)) {
    setPosition(run.log, run.resumePos);
    offerProgress(run);
    return true;
  }
  return copyCandidate(run, bytes);
}

// What the scan needs before its first step: the date test of the century
// window, the copy as a stream of records, and the first checkpoint.
[[gnu::noinline]] void prepareScan(RepairRun& run) {
  run.scanReady = true;
  run.dates = dateTestFor(centuryWindow());
  run.copy.recordLength = kLogRecordSize;
  run.copyEachRecord = !run.progressMayWait || writesEachRecordAtOnce();
  if (run.copyEachRecord) run.copyStop = 0;
  takeCheckpoint(run);
}

// Stray bytes cost the scan most of its time in a damaged log. When the
// progress updates may wait, the bytes before the next marker byte in the
// read buffer (and before the end of the log) are skipped together: their
// updates differ only in the position, so the last one stands for all.
void skipToMarker(RepairRun& run) {
  ByteStream& log = run.log;
  const std::int64_t offset = log.position - log.readStart;
  const std::int64_t end = std::min(static_cast<std::int64_t>(log.readFill), run.logLength - log.readStart);
  if (!run.progressMayWait || offset < 0 || offset >= end) return;
  const unsigned char* from = log.readBuffer.data() + offset;
  if (*from == kMarker) return;  // as after every sound record
  const auto* marker =
      static_cast<const unsigned char*>(std::memchr(from, kMarker, static_cast<std::size_t>(end - offset)));
  const std::int64_t skipped = marker != nullptr ? marker - from : end - offset;
  setPosition(log, log.position + skipped);
  noteSkippedByte(run);
  offerProgress(run);
}

// The repaired copy is written under the extract's scratch name.
constexpr const char* kCopyName = kExtractName;
constexpr const char* kGrewText = "HUBMAIL.DL3 grew during the repair; run logmend again when the mailer is idle";

// The mailer goes on appending to the repaired log as to the old one, and
// a private log stays private: the copy gets the log's owner, group and
// mode before it takes the log's name. Where the owner cannot be given (a
// run by another user than root), the mode is kept and the screen says so.
void keepOwnerAndMode(RepairRun& run) {
  struct stat log {};
  struct stat copy {};
  if (::fstat(run.log.descriptor.fd, &log) != 0) throwErrno("reading the owner of " + run.logName);
  if (::fstat(run.copy.descriptor.fd, &copy) != 0) throwErrno("reading the owner of " + std::string(kCopyName));
  if ((copy.st_uid != log.st_uid || copy.st_gid != log.st_gid) &&
      ::fchown(run.copy.descriptor.fd, log.st_uid, log.st_gid) != 0) {
    // The group alone may still be given.
    [[maybe_unused]] const int ignored = ::fchown(run.copy.descriptor.fd, static_cast<uid_t>(-1), log.st_gid);
    printText("The owner of " + run.logName + " cannot be kept: the repaired log belongs to");
    endLine();
    printText("the user running logmend; its mode is kept.");
    endLine();
  }
  if (::fchmod(run.copy.descriptor.fd, log.st_mode & 07777) != 0)
    throwErrno("setting the mode of " + std::string(kCopyName));
}

}  // namespace

void startRepair(RepairRun& run) {
  clearScreen();
  run.logName = mailerFileName(kLogName);
  stopAtAnInterruptedRepair(run.logName);
  refuseLinkedLog(run.logName);
  clearScratchFile(mailerFileName(kCopyName));
  const bool logMissing = !entryExists(run.logName);
  run.log = openByteStreamReadWrite(run.logName);
  if (logMissing) noteOnStandardError("logmend", createdEmptyText(run.logName));
  run.copy = createByteStream(kCopyName);
  run.logLength = byteStreamLength(run.log);
  clearScreen();
  run.progressMayWait = screenRows() > kProgressRows && screenColumns() > kWidestProgressRow;
}

namespace {

// One step; false when the scan is over (the copy not yet handed on).
inline bool scanOneStep(RepairRun& run) {
  if (run.log.position >= run.logLength) return false;
  unsigned char byte;
  if (!readByte(run.log, byte)) return false;
  if (byte != kMarker) {
    noteSkippedByte(run);
    offerProgress(run);
    return true;
  }
  run.candidateStart = run.log.position - 1;
  unsigned char next;
  if (!readByte(run.log, next)) return false;
  // A marker after a marker is where a record may start: the first one is
  // all that is left of a record torn after its first byte.
  if (next == kMarker) {
    setPosition(run.log, run.log.position - 1);
    return true;
  }
  // Any other byte after a marker is not looked at again.
  if (!firstDateByte(run.dates, next)) return true;
  return testCandidate(run);
}

}  // namespace

bool scanStep(RepairRun& run) {
  if (!run.scanReady) prepareScan(run);
  if (scanOneStep(run)) return true;
  // The scan is over: the copy is complete and goes to the file whole.
  try {
    flushByteStream(run.copy);
  } catch (const RunError&) {
    copyFailed(run, -1);
    throw;
  }
  return false;
}

// Rows 1 to 3 and the cursor as the kept updates, shown one by one, would
// have left them. Row 1: the latest update of the earlier kind, then the
// latest of the later kind over it (a candidate's text is shorter than a
// skipped byte's, so the blanks of an earlier skipped byte can stay visible
// after it). Row 2: the percentage of the latest row 1. Row 3: the latest
// count, written before the rows above when it came before them (the
// cursor then stays on row 3), else after them (the cursor goes to row 4).
void showProgress(RepairRun& run) {
  ProgressRows& rows = run.progress;
  if (rows.rejected >= 0 && !rows.rejectedLast) {
    locate(kProgressRows, 1);
    showRejected(rows.rejected);
  }
  if (rows.skipped >= 0 || rows.candidate >= 0) {
    const bool candidateLast = rows.candidate >= 0 && (rows.candidateLast || rows.skipped < 0);
    if (rows.skipped >= 0 && rows.candidate >= 0) {
      showRowOne(candidateLast ? rows.skipped : rows.candidate, candidateLast);
    }
    const std::int64_t position = candidateLast ? rows.candidate : rows.skipped;
    showRowOne(position, !candidateLast);
    showPercent(run, position);
  }
  if (rows.rejected >= 0 && rows.rejectedLast) showRejected(rows.rejected);
  rows = ProgressRows{};
}

void scanLog(RepairRun& run) {
  try {
    do {
      skipToMarker(run);
    } while (scanStep(run));
  } catch (...) {
    // The failure's report goes below the rows as they stood.
    showProgress(run);
    throw;
  }
  showProgress(run);
}

void finishRepair(RepairRun& run) {
  showProgress(run);
  keepOwnerAndMode(run);
  // The copy must be on disk before it takes the log's name: after a power
  // cut the log must not come back empty or short.
  syncByteStream(run.copy);
  // Records the mailer appended while the scan ran are in no copy: the log
  // must keep its name.
  if (byteStreamLength(run.log) > run.logLength) {
    closeByteStream(run.log);
    closeByteStream(run.copy);
    printText(kGrewText);
    endLine();
    throw ProgramStop{1, kGrewText};
  }
  closeByteStream(run.copy);
  printText("Renaming HUBMAIL.DL3 to DL3.BAK");
  endLine();
  // A backup under another case of the name is the old backup all the same,
  // and nothing replaces it.
  if (mailerFileName(kBackupName) != kBackupName) {
    throw RunError{kErrFileAlreadyExists, "renaming " + run.logName + " to " + kBackupName};
  }
  // The old log stays open through the swap, to see what the mailer
  // appended to it meanwhile.
  swapInRepairedLog(run.log.descriptor.fd, run.logName, run.logLength);
  closeByteStream(run.log);
  beep();
  endLine();
  printText("Done!");
  endLine();
  endLine();
}
