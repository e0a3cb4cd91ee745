// File access as both programs use it: record files, byte streams, text
// files, delete and rename. Every failure throws RunError with the error
// number mapped from errno and a place such as "opening HUBMAIL.DL3".
//
// Scratch files are never written through a symbolic link: the calls that
// create or cut a file use O_NOFOLLOW, and those that create a fresh
// scratch file also O_EXCL.
//
// Each open file owns its descriptor: the files move and are never copied,
// and the descriptor is closed when the file goes, so that a RunError
// thrown past an open file closes it. The destructor only closes: records
// or bytes not yet handed on are lost then, and a run keeps what it writes
// by the explicit flush or close, which report a write that fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "descriptor.h"

// A file of fixed-length records numbered from 1; record n starts at byte
// (n - 1) * length.
struct RecordFile {
  Descriptor descriptor;
  std::string name;
  int recordLength = 0;
  std::int64_t nextRecord = 1;  // the record the next write goes to
  // Read window for passes in either direction (readRecordAhead,
  // readRecordBehind, readRecordsAhead).
  std::vector<unsigned char> window;
  std::int64_t windowStart = 0;  // byte position of window[0]
  std::size_t windowFill = 0;    // valid bytes in the window
  // A pass backwards has the bytes below its window read ahead of it,
  // since the system's own read-ahead only looks forwards: the windows it
  // has filled one right below the other, the lowest byte position read
  // ahead so far, the size of the last piece read ahead, and where those
  // pieces go (the null device, opened for the first of them).
  int behindFills = 0;
  std::int64_t behindAskedFrom = 0;
  std::int64_t behindPiece = 0;
  Descriptor behindSink;
  // Records written but not yet handed to the operating system: the first
  // pendingFill bytes of the buffer.
  std::vector<unsigned char> pending;
  std::size_t pendingFill = 0;
  // The first byte a failed write did not put in the file; -1: none failed.
  std::int64_t failedAt = -1;
};

// Opens an existing file of records for reading; a missing file is created
// with length 0, as a new file only: a dangling link under the name throws
// RunError 75 and creates nothing.
RecordFile openRecordFileForReading(const std::string& name, int recordLength);
// Creates a new, empty file of records for reading and writing. The name
// must not exist (O_EXCL) and is not followed when it is a link.
RecordFile createRecordFile(const std::string& name, int recordLength);

// Reads record n (from 1) with one positioned read; bytes past the end of
// the file are zero bytes. Never fails at or beyond the end.
void readRecord(RecordFile& file, std::int64_t n, unsigned char* out);
// The same, through a bounded read-ahead window, for passes that read
// records in ascending order.
void readRecordAhead(RecordFile& file, std::int64_t n, unsigned char* out);
// The same through a bounded window that ends with record n, for passes
// that read records in descending order.
void readRecordBehind(RecordFile& file, std::int64_t n, unsigned char* out);
// Whether readRecordAhead or readRecordBehind takes record n from the
// window as it stands, without a system call (and so cannot fail). A pass
// that defers its progress rows shows them before a read that may fail, so
// that the error report meets the screen every update would have left.
bool recordInWindow(const RecordFile& file, std::int64_t n);

// Records n, n + 1, ... looked at in place in the read-ahead window: a
// pointer to record n and how many records follow one another there (at
// least 1, at most `count`, which must be at least 1). Bytes past the end
// of the file are zero bytes, as with readRecord. The bytes stay valid
// until the next call on the file.
struct RecordRun {
  const unsigned char* bytes = nullptr;
  std::int64_t count = 0;
};
RecordRun readRecordsAhead(RecordFile& file, std::int64_t n, std::int64_t count);

// Writes the next record (record 1 after the open, then 2, ...). Writes are
// gathered and handed to the operating system when the buffer fills (up to
// the last whole page, the rest kept for the next write) and at
// flushRecordFile; a write the disk cannot take throws RunError 61.
//
// A failed write of gathered records fails, as record-by-record writing
// would, at the first record it could not put in the file whole (a record
// it cut counts as not written): the file is cut back to the whole records
// before that one (when the file ended there), the records from it on are
// dropped, and failedRecord gives its number, so that the caller can show
// what it showed when it wrote that record. Nothing of this costs anything
// while writes succeed.
void writeNextRecord(RecordFile& file, const unsigned char* bytes);
void flushRecordFile(RecordFile& file);
// The record whose write failed (from 1); 0 while no write failed.
std::int64_t failedRecord(const RecordFile& file);
// A test-only option of the file layer: with MTALLY_TEST_WRITE_EACH_RECORD
// set (and not "0"), every record written to a record file is handed to
// the operating system at once, as record-by-record writing does; the
// tests compare gathered writes with it. Callers that gather records of
// their own (in the write buffer, or a byte stream of records) take their
// record-by-record path then.
bool writesEachRecordAtOnce();
// The same option set by a test in its own process.
void setWritesEachRecordAtOnce(bool atOnce);
// For records built in place in the write buffer: room for the next
// `count` records (the buffer handed on first when they do not fit, so
// this may fail as a write does), then writeRecordsBuilt for the first
// `built` of them, which counts them as written without a system call.
unsigned char* roomForNextRecords(RecordFile& file, std::int64_t count);
void writeRecordsBuilt(RecordFile& file, std::int64_t built);

// Length of the file in bytes (records written and flushed included).
std::int64_t recordFileLength(RecordFile& file);
void closeRecordFile(RecordFile& file);

// A file of bytes with an explicit current position and buffers of its own.
struct ByteStream {
  Descriptor descriptor;
  std::string name;
  std::int64_t position = 0;  // next byte read or written
  std::vector<unsigned char> readBuffer;
  std::int64_t readStart = 0;  // byte position of readBuffer[0]
  std::size_t readFill = 0;
  std::vector<unsigned char> writeBuffer;  // bytes after the flushed ones
  std::int64_t writeStart = 0;             // byte position of writeBuffer[0]
  // A stream of records of this many bytes (1: plain bytes). A failed
  // write cuts the file back to whole records where it ended at the
  // failure, as for record files.
  std::size_t recordLength = 1;
  // The first byte a failed write did not put in the file; -1: none failed.
  // The bytes not written are dropped from the buffer.
  std::int64_t failedAt = -1;
};

// Opens for reading and writing; a missing file is created with length 0,
// as a new file only (a dangling link throws RunError 75).
ByteStream openByteStreamReadWrite(const std::string& name);
// Creates a new, empty file for writing (O_EXCL, O_NOFOLLOW).
ByteStream createByteStream(const std::string& name);
// Reads up to n bytes at the current position; returns how many were read
// (fewer only at the end of the file).
std::size_t readBytes(ByteStream& stream, unsigned char* out, std::size_t n);
// Writes n bytes at the current position (appending streams only).
void writeBytes(ByteStream& stream, const unsigned char* bytes, std::size_t n);
void setPosition(ByteStream& stream, std::int64_t position);
std::int64_t byteStreamLength(ByteStream& stream);
// Hands buffered bytes to the operating system; syncByteStream also waits
// until they are on disk (fsync).
void flushByteStream(ByteStream& stream);
void syncByteStream(ByteStream& stream);
void closeByteStream(ByteStream& stream);

// A text file read line by line from the start.
struct TextFile {
  Descriptor descriptor;
  std::string name;
  std::vector<unsigned char> buffer;
  std::size_t next = 0;  // next unread byte in buffer
  std::size_t fill = 0;
  bool atEnd = false;  // 0x1A or the physical end was met
  // Whether a line feed alone ends a line: only in a file with no carriage
  // return at all (one written on Linux). -1 until the first line feed
  // that is not part of a CR LF, or the first carriage return, decides it.
  int lineFeedEndsLines = -1;
  bool inLine = false;  // readTextLinePiece gave part of a line, not its end
};

// The most a text file reads at a time: a large file is read in pieces of
// this size (fewer and larger reads than 128 KiB measured faster on a
// file of hundreds of megabytes), a smaller one in one read of its size.
inline constexpr std::size_t kTextReadSize = 512 * 1024;

// Opens for reading; a missing file throws RunError 53.
TextFile openTextFile(const std::string& name);
// The next line: it ends at a carriage return, a line feed right after it
// belongs to the line end; in a file without any carriage return before
// its end, a line feed ends it instead (elsewhere a lone line feed is a
// character of the line); 0x1A or the
// physical end ends the file; a last line without a line end counts when
// it holds a character. Reading when no line is left throws RunError 62.
std::string readTextLine(TextFile& file);
// The same line in pieces, so that a line of any length costs no more
// memory than `most` bytes: the next at most `most` bytes of the line, and
// whether the line ended with them (its line end read and dropped). The
// RunError 62 of readTextLine comes where a line would begin.
struct TextPiece {
  std::string bytes;
  bool lineEnded = false;
};
TextPiece readTextLinePiece(TextFile& file, std::size_t most);
// Reads and drops the line (its rest, after readTextLinePiece gave part of
// it), of any length, without keeping its bytes; RunError 62 as above.
void skipTextLine(TextFile& file);
void closeTextFile(TextFile& file);

// Opens the name for writing, created with length 0 or cut to 0, without
// following a link, and closes it again.
void truncateFile(const std::string& name);
// Removes a scratch name, whatever the state before: a missing name is
// created first, so the delete never meets a missing file; an existing one
// is opened for writing (not cut, so a hard-linked file keeps its bytes) to
// see that it may be written, then deleted. A link, or a file that may not
// be written, is refused as an access error, RunError 75.
void clearScratchFile(const std::string& name);
// Deletes a file; a missing one throws RunError 53.
void deleteFile(const std::string& name);
// Renames a file; an existing new name throws RunError 58 (atomically:
// renameat2 with RENAME_NOREPLACE), a missing old name RunError 53.
void renameFile(const std::string& oldName, const std::string& newName);
// Makes the directory's entries durable (fsync of the directory).
void syncDirectory(const std::string& directory);
