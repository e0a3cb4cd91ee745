// Repair of the mailer log: one pass over HUBMAIL.DL3 that finds every
// record start (the byte 0x06 followed by "9"; under the century window
// followed by any digit), copies each sound record
// byte for byte into DL3.TMP and skips everything else, with the progress
// on rows 1 to 3 of the screen; then the old log becomes DL3.BAK and the
// copy takes its name.
//
// The damage the scan exists for is a mailer that stops in the middle of
// writing a record and then goes on appending. Two steps of the scan see to
// it that such a torn record costs no sound record but itself:
// - A torn candidate gives way to the record inside it. A candidate that
//   passes all five rules is copied unless it is torn: the log neither ends
//   right after it nor holds a sound record in the 41 bytes after it, and a
//   sound record starts 1 to 40 bytes after its marker. Copied, it would be
//   the torn bytes with the start of the next record, and the next record
//   lost with them; so it is rejected as a candidate failing its area or
//   number test is (the scan goes on one byte after its marker, its bytes
//   counted as rejected), and the scan then finds the inner record itself.
// - A marker after a marker is taken as a marker: when the byte after a
//   marker is itself a marker, the scan looks at it as the next possible
//   record start. A lone stray marker (a record torn after its first byte)
//   would otherwise take the marker of the record after it along, and that
//   record with it.
// Where no sound record starts inside another and no marker follows a
// marker (an undamaged log, stray bytes between records, garbage at the
// end), the screens and files are those of the scan without these steps.
//
// A run is startRepair, scanLog (scanStep until it gives false) and
// finishRepair, in that order. Failures throw RunError; the log itself is
// only read, and is renamed only once the complete copy is on disk.
//
// The progress rows change for nearly every byte, but are updated only
// when the console says it is worth it (progressDue); until then the scan
// keeps what the skipped updates would have written and shows it, exactly
// as the updates one by one would have left rows 1 to 3 and the cursor,
// before anything else reaches the screen.
#pragma once

#include <cstdint>
#include <string>

#include "files.h"
#include "mailer_files.h"
#include "percent.h"

// What the progress updates since the rows were last shown would have
// written. Each kind of update shows a larger number than the one before it
// (the read position moves forward overall), so a text at least as long:
// the latest update of each kind, and their order, decide the rows.
struct ProgressRows {
  std::int64_t skipped = -1;    // row 1's position after the last skipped byte; -1: none
  std::int64_t candidate = -1;  // the start of the last candidate shown on row 1; -1: none
  bool candidateLast = false;   // the candidate's row 1 came after the skipped byte's
  std::int64_t rejected = -1;   // row 3's count after the last copy; -1: none
  bool rejectedLast = false;    // row 3 came after the last row 1: the cursor is on row 4
};

// The date test of the scan under the century window. Unset: a date
// starts with "9" and runs from "900101" to "991231" as text. Set to NN: it
// starts with any digit and is a day of the calendar (isCalendarDate), of
// a year from 19NN to 20(NN-1).
struct DateTest {
  int pivot = 0;  // the century window's NN; 0: unset
};

// The scan as it stood before its first step: where a failed write of the
// copy is replayed from, to show the rows as they stood when the record it
// could not take was written.
struct ScanCheckpoint {
  std::int64_t logPosition = 0;
  std::int64_t copyPosition = 0;
  std::int64_t candidateStart = 0;
  std::int64_t resumePos = 0;
  ProgressRows progress;
  std::string rows[3];  // rows 1 to 3 as the screen held them
  int cursorRow = 1;
  int cursorColumn = 1;
};

struct RepairRun {
  std::string logName = kLogName;  // the log as the directory holds it, in whatever case
  ByteStream log;                  // HUBMAIL.DL3; its position is the read position
  ByteStream copy;                 // DL3.TMP; its position is the number of bytes copied
  std::int64_t logLength = 0;
  std::int64_t candidateStart = 0;  // position of the last marker byte found
  std::int64_t resumePos = 0;       // where the scan goes on after a failed area or number test, or a short read
  // The start of a sound record that the test of the candidate before it
  // found right after it; -1: none.
  std::int64_t soundAhead = -1;
  PercentText percent;    // row 2's text and the positions that show it
  ProgressRows progress;  // updates not shown yet
  // The screen holds the progress rows without wrapping or scrolling, so
  // updates may be kept back (set by startRepair; when false, every update
  // is shown as it comes).
  bool progressMayWait = false;
  // Set up by the first scan step.
  bool scanReady = false;
  DateTest dates;
  // Each copied record is handed to the operating system at once: where
  // the rows cannot be put back as they stood (every update shown, the
  // rows wrapping or scrolling), and under the file layer's test option.
  bool copyEachRecord = false;
  ScanCheckpoint checkpoint;
  // Copies from this copy position on take the slow way (copySlowly in
  // repair.cpp): 0 when each record is handed on at once or during a
  // replay, else never.
  std::int64_t copyStop = INT64_MAX;
  // While a failed write is replayed: the copy position of the record that
  // failed, where the replay stops instead of copying it; -1: no replay.
  std::int64_t replayStop = -1;
};

// Clears the screen; when the log is missing but a DL3.BAK is there (a
// repair stopped between its two renames), or the log is a symbolic link
// to a file, says what it found and what to do and throws ProgramStop{1}
// before it touches any file. Otherwise
// removes any DL3.TMP, opens the log (found in any case of its name, or
// created empty as a new file when missing) and a new DL3.TMP, takes the
// log's length, clears again; sees whether the screen lets progress
// updates wait.
void startRepair(RepairRun& run);

// One step of the scan from the read position: a skipped byte, a marker
// and the byte after it, or a whole candidate with its tests and, when it
// is sound, its copy. Gives false when the scan is over: the read position
// has reached the end of the log; the copy is then handed on whole.
// A candidate that starts fewer than 41 bytes before the end is tested as
// far as the log goes: its date (the bytes past the end as zero bytes),
// and when that passes, its start on row 1 and its percentage on row 2;
// it is never copied, and the scan goes on one byte after its marker.
// Its progress update may be kept back in run.progress (showProgress).
//
// When a write of the copy fails, the step stops as record-by-record
// writing would have stopped at the record that could not be written
// whole: the rows and the cursor as they stood then, with its update kept
// back (showProgress shows it), and DL3.TMP holding the records before it.
bool scanStep(RepairRun& run);

// Shows the progress updates the scan has kept back (none after this).
// scanLog and finishRepair do it themselves; a caller of scanStep does it
// before it looks at the screen or prints.
void showProgress(RepairRun& run);

// Scan steps until the scan is over, then the progress rows as they stand;
// also when a step fails, before the failure goes on to its report. Where
// updates may wait, the bytes up to the next marker byte in the read buffer
// are skipped together, as the steps would skip them one by one.
void scanLog(RepairRun& run);

// Shows any progress kept back, gives the copy the log's owner, group and
// mode and puts it on disk. When the log has grown since its length was
// taken (the mailer appended to it), says so and throws ProgramStop{1}
// with the log unchanged and DL3.TMP left as the copy so far. Otherwise
// closes the copy and swaps it in (swapInRepairedLog: DL3.BAK becomes the
// old log's second name, DL3.TMP takes the log's name; an existing backup,
// also in another case such as dl3.bak, is never replaced), beeps and
// shows "Done!".
void finishRepair(RepairRun& run);
