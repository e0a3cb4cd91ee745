#include "repair.h"

#include <algorithm>
#include <string_view>

#include "console.h"
#include "log_record.h"
#include "text_number.h"

namespace {

constexpr unsigned char kMarker = 0x06;  // date_len of every record the mailer writes
constexpr unsigned char kFirstDateByte = '9';
constexpr std::string_view kTestingText = "Testing data at byte";
// Wipes what a longer row 1 left behind after a skipped byte's position.
constexpr std::string_view kRowWipe = "                  ";
constexpr std::string_view kCompleteText = "% complete";
constexpr std::string_view kRejectedText = " bytes rejected";
constexpr std::string_view kPercentMask = "###.##";
constexpr std::string_view kEarliestDate = "900101";
constexpr std::string_view kLatestDate = "991231";

std::string percentAt(std::int64_t position, std::int64_t logLength) {
  const long double share = static_cast<long double>(position) / static_cast<long double>(logLength);
  return formatWithMask(share * 100.0L, kPercentMask);
}

// The percentage text for a position. It grows with the position and takes
// at most 10001 values over a run, while row 2 is written for nearly every
// byte; so each text is worked out once, together with the last position
// that still shows it (found by doubling, then halving, the distance).
const std::string& percentText(RepairRun& run, std::int64_t position) {
  PercentText& percent = run.percent;
  if (position >= percent.from && position <= percent.to) return percent.text;
  percent.text = percentAt(position, run.logLength);
  std::int64_t same = position;  // shows the text
  std::int64_t step = 1;
  while (same + step <= run.logLength && percentAt(same + step, run.logLength) == percent.text) {
    same += step;
    step *= 2;
  }
  std::int64_t differs = std::min(same + step, run.logLength + 1);  // does not, or lies past the end
  while (differs - same > 1) {
    const std::int64_t middle = same + (differs - same) / 2;
    if (percentAt(middle, run.logLength) == percent.text) {
      same = middle;
    } else {
      differs = middle;
    }
  }
  percent.from = position;
  percent.to = same;
  return percent.text;
}

void showPercent(RepairRun& run, std::int64_t position) {
  printText(percentText(run, position));
  printText(kCompleteText);
  endLine();
}

// Rows 1 and 2 for a byte the scan passes over.
void showSkippedByte(RepairRun& run) {
  locate(1, 1);
  printText(kTestingText);
  printNumber(run.log.position);
  printText(kRowWipe);
  endLine();
  showPercent(run, run.log.position);
}

// The next byte of the log. The scan reads nearly every byte on its own, so
// a byte already in the stream's read buffer is taken from there; the log
// is never written, so that buffer is always current.
bool readByte(ByteStream& log, unsigned char& byte) {
  const std::int64_t offset = log.position - log.readStart;
  if (offset >= 0 && offset < static_cast<std::int64_t>(log.readFill)) {
    byte = log.readBuffer[static_cast<std::size_t>(offset)];
    ++log.position;
    return true;
  }
  return readBytes(log, &byte, 1) == 1;
}

bool dateInRange(const unsigned char* date) {
  const std::string_view text(reinterpret_cast<const char*>(date), kDateSize);
  return compareText(text, kEarliestDate) >= 0 && compareText(text, kLatestDate) <= 0;
}

// A marker byte followed by "9" stands at candidateStart. Gives false when
// the scan is over.
bool testCandidate(RepairRun& run) {
  // A record that would run past the end of the log can never be whole:
  // nothing after its marker can be copied, so the scan ends here.
  if (run.candidateStart + kLogRecordSize > run.logLength) {
    setPosition(run.log, run.logLength);
    return false;
  }
  // The candidate's 41 bytes are read in one go; its date is tested first.
  setPosition(run.log, run.candidateStart);
  RecordBytes bytes;
  if (readBytes(run.log, bytes.data(), bytes.size()) < bytes.size()) return false;
  if (!dateInRange(bytes.data() + kOffsetDate)) {
    setPosition(run.log, run.candidateStart + 2);
    return true;
  }
  locate(1, 1);
  printText(kTestingText);
  printNumber(run.candidateStart);
  endLine();
  run.resumePos = run.candidateStart + 1;
  showPercent(run, run.candidateStart);

  // Its marker, its "9" and its date pass, so it fails the sound-record
  // rules only on a character of its area or a negative number; either way
  // the scan goes on one byte after the marker.
  if (!isSoundRecord(parseLogRecord(bytes))) {
    setPosition(run.log, run.resumePos);
    return true;
  }
  writeBytes(run.copy, bytes.data(), bytes.size());
  printText(plainDigits(run.log.position - run.copy.position));
  printText(kRejectedText);
  endLine();
  return run.log.position < run.logLength;
}

}  // namespace

void startRepair(RepairRun& run) {
  clearScreen();
  truncateFile("DL3.TMP");
  deleteFile("DL3.TMP");
  run.log = openByteStreamReadWrite("HUBMAIL.DL3");
  run.copy = createByteStream("DL3.TMP");
  run.logLength = byteStreamLength(run.log);
  clearScreen();
}

bool scanStep(RepairRun& run) {
  if (run.log.position >= run.logLength) return false;
  unsigned char byte;
  if (!readByte(run.log, byte)) return false;
  if (byte != kMarker) {
    showSkippedByte(run);
    return true;
  }
  run.candidateStart = run.log.position - 1;
  unsigned char next;
  if (!readByte(run.log, next)) return false;
  if (next != kFirstDateByte) return true;  // the byte after a marker is not looked at again
  return testCandidate(run);
}

void scanLog(RepairRun& run) {
  while (scanStep(run)) {
  }
}

void finishRepair(RepairRun& run) {
  // The copy must be on disk before it takes the log's name: after a power
  // cut the log must not come back empty or short.
  syncByteStream(run.copy);
  closeByteStream(run.log);
  closeByteStream(run.copy);
  printText("Renaming HUBMAIL.DL3 to DL3.BAK");
  endLine();
  renameFile("HUBMAIL.DL3", "DL3.BAK");
  renameFile("DL3.TMP", "HUBMAIL.DL3");
  syncDirectory(".");
  beep();
  endLine();
  printText("Done!");
  endLine();
  endLine();
}
