#include "files.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "failure.h"
#include "file_open.h"

namespace {

constexpr std::size_t kWindowSize = 64 * 1024;
// A pass backwards has the bytes below its window read ahead in pieces of
// at first this many bytes, each twice the one before up to the most: a
// pass that ends soon reads little beyond where it ends, and a long one
// costs few calls. The pieces are read forwards, page-aligned.
constexpr std::int64_t kBehindFirst = 4 * 1024 * 1024;
constexpr std::int64_t kBehindMost = 32 * 1024 * 1024;
constexpr std::int64_t kPage = 4096;
// Writes are gathered up to 1 MiB: logmend's copy and the extract write a
// log's worth of bytes, and large writes of whole pages cost the file
// system least (a copy of a 100 MB log took a quarter less than with
// 64 KiB writes).
constexpr std::size_t kWriteBufferSize = 1024 * 1024;
constexpr std::size_t kRecordWriteBufferSize = 1024 * 1024;
// A full write buffer is handed on up to a multiple of this in the file, so
// that every write but the last fills the file system's pages whole.
constexpr std::int64_t kWritePage = 4096;

void checkRecordLength(int recordLength, const std::string& name) {
  if (recordLength < 1) throw RunError{kErrIllegalFunctionCall, "opening " + name + " for records"};
}

// Byte position of record n (from 1), or -1 when the record lies before
// the file or beyond any file there can be (2^62 bytes), where it is all
// zero bytes without asking the system.
std::int64_t recordPosition(std::int64_t n, int recordLength) {
  constexpr std::int64_t kFarthest = std::int64_t{1} << 62;
  if (n < 1 || n - 1 > (kFarthest - recordLength) / recordLength) return -1;
  return (n - 1) * recordLength;
}

// Reads up to n bytes at a position, retrying short reads until the end.
std::size_t preadFully(int fd, unsigned char* out, std::size_t n, std::int64_t position, const std::string& name) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(position) + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      throwErrno("reading " + name);
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// A write that stopped at `failedAt`, the first byte it did not put in the
// file: when that is the file's end, the piece of the record it cut is
// taken off again, so that the file ends with the last whole record of
// `unit` bytes, as when every record had been written on its own and the
// one that did not fit had failed whole. Then the failure is thrown.
[[noreturn]] void writeFailed(int fd, std::int64_t failedAt, std::size_t unit, RunError error) {
  const std::int64_t whole = failedAt - failedAt % static_cast<std::int64_t>(unit);
  struct stat info {};
  if (whole < failedAt && ::fstat(fd, &info) == 0 && info.st_size == failedAt) {
    // Only a file's end is cut; should that fail as well, the write's
    // failure is still the one to report.
    while (::ftruncate(fd, static_cast<off_t>(whole)) != 0 && errno == EINTR) {
    }
  }
  throw error;
}

// Writes all n bytes at a position (writeAllAt: a write that takes nothing
// is a full disk). On a failure `failedAt` is the first byte not written,
// and a piece of a record at the file's end is taken off (writeFailed).
void pwriteFully(int fd, const unsigned char* bytes, std::size_t n, std::int64_t position, const std::string& name,
                 std::size_t unit, std::int64_t& failedAt) {
  std::size_t done = 0;
  const int error = writeAllAt(fd, bytes, n, position, &done);
  if (error == 0) return;
  failedAt = position + static_cast<std::int64_t>(done);
  writeFailed(fd, failedAt, unit, RunError{errorNumberFromErrno(error), "writing " + name});
}

// The test-only option: every record handed on at once (see files.h);
// -1 until the environment was looked at.
int eachRecordOption = -1;

bool eachRecordAtOnce() {
  if (eachRecordOption < 0) {
    const char* value = std::getenv("MTALLY_TEST_WRITE_EACH_RECORD");
    eachRecordOption = value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0 ? 1 : 0;
  }
  return eachRecordOption == 1;
}

std::int64_t fileLength(int fd, const std::string& name) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) throwErrno("reading the length of " + name);
  return static_cast<std::int64_t>(info.st_size);
}

}  // namespace

// ---- record file ----

RecordFile openRecordFileForReading(const std::string& name, int recordLength) {
  checkRecordLength(recordLength, name);
  RecordFile file;
  file.name = name;
  file.recordLength = recordLength;
  file.descriptor = Descriptor(openOrCreate(name, O_RDONLY, "opening"));
  return file;
}

RecordFile createRecordFile(const std::string& name, int recordLength) {
  checkRecordLength(recordLength, name);
  RecordFile file;
  file.name = name;
  file.recordLength = recordLength;
  file.descriptor = Descriptor(openOrThrow(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, "creating"));
  return file;
}

void readRecord(RecordFile& file, std::int64_t n, unsigned char* out) {
  // Records written before are read back as written.
  flushRecordFile(file);
  const auto length = static_cast<std::size_t>(file.recordLength);
  const std::int64_t position = recordPosition(n, file.recordLength);
  std::size_t got = 0;
  if (position >= 0) got = preadFully(file.descriptor.fd, out, length, position, file.name);
  std::memset(out + got, 0, length - got);
}

namespace {

// The window holds whole records: as many as fit in kWindowSize, at least
// one.
std::size_t windowSize(std::size_t length) { return std::max(kWindowSize - kWindowSize % length, length); }

// Whether the window holds the record at `position` whole.
bool windowHolds(const RecordFile& file, std::int64_t position) {
  return position >= file.windowStart &&
         position + file.recordLength <= file.windowStart + static_cast<std::int64_t>(file.windowFill);
}

// Fills the window with up to windowSize bytes from `start` on.
void fillWindow(RecordFile& file, std::int64_t start, std::size_t size) {
  file.window.resize(windowSize(static_cast<std::size_t>(file.recordLength)));
  file.windowFill = 0;  // stays empty when the read below fails
  file.windowStart = start;
  file.windowFill = preadFully(file.descriptor.fd, file.window.data(), size, start, file.name);
}

// Whether the page cache holds the byte at `position` of the file: a read
// of it that may not wait for the disk (RWF_NOWAIT). A system that cannot
// read so says no.
bool cacheHolds(const RecordFile& file, std::int64_t position) {
  unsigned char byte = 0;
  iovec one{&byte, 1};
  ssize_t got = -1;
  do {
    got = ::preadv2(file.descriptor.fd, &one, 1, static_cast<off_t>(position), RWF_NOWAIT);
  } while (got < 0 && errno == EINTR);
  return got == 1;
}

// Reads `bytes` bytes of the file from `from` on into the page cache,
// forwards, copying nothing: sendfile into the null device. Read so, a
// piece comes in the large blocks of the system's own read-ahead; asked
// for with POSIX_FADV_WILLNEED, or read by windows from its top down, it
// comes a few pages at a time, which cost four times as much a byte here
// (the one-month search of a 10M-record log from a cold cache took twice
// as long as with the bytes read forwards). A piece whose first and last
// bytes the cache holds is taken as held and not sent, so that a pass
// over a log in the cache costs nothing more. Where the null device cannot
// be opened or the file cannot be sent, the bytes are asked for with
// POSIX_FADV_WILLNEED instead. Only a hint: nothing of it can fail a read.
void readAheadBelow(RecordFile& file, std::int64_t from, std::int64_t bytes) {
  if (cacheHolds(file, from) && cacheHolds(file, from + bytes - 1)) return;
  if (file.behindSink.fd < 0) file.behindSink = Descriptor(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  off_t offset = static_cast<off_t>(from);
  const off_t end = static_cast<off_t>(from + bytes);
  while (file.behindSink.fd >= 0 && offset < end) {
    const ssize_t sent =
        ::sendfile(file.behindSink.fd, file.descriptor.fd, &offset, static_cast<std::size_t>(end - offset));
    if (sent > 0) continue;
    if (sent == 0) return;  // the file ends here
    if (errno == EINTR) continue;
    break;
  }
  if (offset < end) (void)::posix_fadvise(file.descriptor.fd, offset, end - offset, POSIX_FADV_WILLNEED);
}

// After a backward fill: a pass that has filled three windows each right
// below the one before goes on backwards, so the bytes below its window
// are read ahead before it needs them, a piece at a time (readAheadBelow),
// while less than two windows' worth below it is read. A pass that steps
// back only a little, as the fine scans do, reads nothing ahead.
void askBehind(RecordFile& file, bool belowTheLast) {
  file.behindFills = belowTheLast ? file.behindFills + 1 : 0;
  const std::int64_t start = file.windowStart;
  if (file.behindFills < 2 || start == 0) return;
  if (file.behindFills == 2 || file.behindAskedFrom > start) {
    file.behindAskedFrom = start;
    file.behindPiece = 0;
  }
  if (start - file.behindAskedFrom >= 2 * static_cast<std::int64_t>(kWindowSize)) return;  // read already
  const std::int64_t piece = file.behindPiece == 0 ? kBehindFirst : std::min(2 * file.behindPiece, kBehindMost);
  std::int64_t from = std::max<std::int64_t>(0, file.behindAskedFrom - piece);
  from -= from % kPage;
  if (from >= file.behindAskedFrom) return;
  readAheadBelow(file, from, file.behindAskedFrom - from);
  file.behindAskedFrom = from;
  file.behindPiece = piece;
}

// Copies the record at `position` out of the window; bytes the file did
// not hold there are zero bytes.
void copyFromWindow(const RecordFile& file, std::int64_t position, unsigned char* out) {
  const auto length = static_cast<std::size_t>(file.recordLength);
  const std::int64_t offset = position - file.windowStart;
  const std::size_t available =
      offset < static_cast<std::int64_t>(file.windowFill) ? file.windowFill - static_cast<std::size_t>(offset) : 0;
  const std::size_t got = std::min(available, length);
  std::memcpy(out, file.window.data() + offset, got);
  std::memset(out + got, 0, length - got);
}

}  // namespace

void readRecordAhead(RecordFile& file, std::int64_t n, unsigned char* out) {
  flushRecordFile(file);
  const auto length = static_cast<std::size_t>(file.recordLength);
  const std::int64_t position = recordPosition(n, file.recordLength);
  if (position < 0) {
    std::memset(out, 0, length);
    return;
  }
  if (!windowHolds(file, position)) fillWindow(file, position, windowSize(length));
  copyFromWindow(file, position, out);
}

void readRecordBehind(RecordFile& file, std::int64_t n, unsigned char* out) {
  flushRecordFile(file);
  const auto length = static_cast<std::size_t>(file.recordLength);
  const std::int64_t position = recordPosition(n, file.recordLength);
  if (position < 0) {
    std::memset(out, 0, length);
    return;
  }
  if (!windowHolds(file, position)) {
    // The window ends with record n and reaches back as far as it can.
    const std::int64_t end = position + file.recordLength;
    const std::int64_t start = std::max<std::int64_t>(0, end - static_cast<std::int64_t>(windowSize(length)));
    const bool below = file.windowFill > 0 && end <= file.windowStart + file.recordLength &&
                       end > file.windowStart - static_cast<std::int64_t>(kWindowSize);
    fillWindow(file, start, static_cast<std::size_t>(end - start));
    askBehind(file, below);
  }
  copyFromWindow(file, position, out);
}

bool recordInWindow(const RecordFile& file, std::int64_t n) {
  if (file.pendingFill > 0) return false;  // the reads hand the written records on first
  const std::int64_t position = recordPosition(n, file.recordLength);
  return position < 0 || windowHolds(file, position);
}

RecordRun readRecordsAhead(RecordFile& file, std::int64_t n, std::int64_t count) {
  flushRecordFile(file);
  const auto length = static_cast<std::size_t>(file.recordLength);
  const std::size_t size = windowSize(length);
  const std::int64_t position = recordPosition(n, file.recordLength);
  const std::int64_t windowRecords = static_cast<std::int64_t>(size / length);
  if (position < 0) {
    // Before record 1 or beyond any file: zero records, up to record 1 at
    // most.
    file.window.assign(size, 0);
    file.windowFill = 0;
    std::int64_t zeros = std::min(count, windowRecords);
    if (n < 1) zeros = std::min(zeros, 1 - n);
    return RecordRun{file.window.data(), zeros};
  }
  if (!windowHolds(file, position)) fillWindow(file, position, size);
  const auto offset = static_cast<std::size_t>(position - file.windowStart);
  const auto whole = static_cast<std::int64_t>((file.windowFill - offset) / length);
  if (whole >= 1) return RecordRun{file.window.data() + offset, std::min(count, whole)};
  // The read just made from record n found less than a record: the file
  // ends there, and the records from n on are what it holds followed by
  // zero bytes.
  std::memset(file.window.data() + file.windowFill, 0, size - file.windowFill);
  return RecordRun{file.window.data(), std::min(count, windowRecords)};
}

namespace {

// Byte position of the first pending byte: the pending bytes end where the
// next record begins.
std::int64_t pendingStart(const RecordFile& file) {
  return (file.nextRecord - 1) * file.recordLength - static_cast<std::int64_t>(file.pendingFill);
}

// Hands the first `bytes` pending bytes to the operating system. When that
// fails, the records from the one it cut on are dropped: the file holds
// the whole records before it (pwriteFully), the next write would go to it,
// and failedRecord names it.
void writePending(RecordFile& file, std::size_t bytes) {
  const std::int64_t start = pendingStart(file);
  try {
    pwriteFully(file.descriptor.fd, file.pending.data(), bytes, start, file.name,
                static_cast<std::size_t>(file.recordLength), file.failedAt);
  } catch (const RunError&) {
    file.nextRecord = file.failedAt / file.recordLength + 1;
    file.pendingFill = 0;
    throw;
  }
}

// Hands the pending bytes on up to the last page boundary they reach and
// keeps the rest (less than a page) for the next write.
void handOnWholePages(RecordFile& file) {
  const std::int64_t start = pendingStart(file);
  const std::int64_t end = start + static_cast<std::int64_t>(file.pendingFill);
  const std::int64_t cut = end - end % kWritePage;
  if (cut <= start) {
    flushRecordFile(file);
    return;
  }
  file.windowFill = 0;  // the window may hold the old bytes of these records
  const auto whole = static_cast<std::size_t>(cut - start);
  writePending(file, whole);
  std::memmove(file.pending.data(), file.pending.data() + whole, file.pendingFill - whole);
  file.pendingFill -= whole;
}

}  // namespace

void writeNextRecord(RecordFile& file, const unsigned char* bytes) {
  unsigned char* room = roomForNextRecords(file, 1);
  std::memcpy(room, bytes, static_cast<std::size_t>(file.recordLength));
  writeRecordsBuilt(file, 1);
}

unsigned char* roomForNextRecords(RecordFile& file, std::int64_t count) {
  const std::size_t bytes =
      static_cast<std::size_t>(std::max<std::int64_t>(count, 0)) * static_cast<std::size_t>(file.recordLength);
  if (file.pending.size() < kRecordWriteBufferSize) file.pending.resize(kRecordWriteBufferSize);
  if (file.pendingFill + bytes > file.pending.size()) handOnWholePages(file);
  if (file.pendingFill + bytes > file.pending.size()) file.pending.resize(file.pendingFill + bytes);
  return file.pending.data() + file.pendingFill;
}

void writeRecordsBuilt(RecordFile& file, std::int64_t built) {
  file.pendingFill += static_cast<std::size_t>(built) * static_cast<std::size_t>(file.recordLength);
  file.nextRecord += built;
  if (eachRecordAtOnce()) flushRecordFile(file);
}

void flushRecordFile(RecordFile& file) {
  if (file.pendingFill == 0) return;
  // The window may hold the old bytes of the records written now.
  file.windowFill = 0;
  writePending(file, file.pendingFill);
  file.pendingFill = 0;
}

std::int64_t failedRecord(const RecordFile& file) {
  return file.failedAt < 0 ? 0 : file.failedAt / file.recordLength + 1;
}

bool writesEachRecordAtOnce() { return eachRecordAtOnce(); }
void setWritesEachRecordAtOnce(bool atOnce) { eachRecordOption = atOnce ? 1 : 0; }

std::int64_t recordFileLength(RecordFile& file) {
  flushRecordFile(file);
  return fileLength(file.descriptor.fd, file.name);
}

void closeRecordFile(RecordFile& file) {
  if (file.descriptor.fd >= 0) flushRecordFile(file);
  file.descriptor = Descriptor();
  file.behindSink = Descriptor();
}

// ---- byte stream ----

ByteStream openByteStreamReadWrite(const std::string& name) {
  ByteStream stream;
  stream.name = name;
  stream.descriptor = Descriptor(openOrCreate(name, O_RDWR, "opening"));
  return stream;
}

ByteStream createByteStream(const std::string& name) {
  ByteStream stream;
  stream.name = name;
  stream.descriptor = Descriptor(openOrThrow(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, "creating"));
  return stream;
}

std::size_t readBytes(ByteStream& stream, unsigned char* out, std::size_t n) {
  // Bytes written before are read back as written.
  flushByteStream(stream);
  std::size_t done = 0;
  while (done < n) {
    const std::int64_t offset = stream.position - stream.readStart;
    if (offset >= 0 && offset < static_cast<std::int64_t>(stream.readFill)) {
      const std::size_t take = std::min(n - done, stream.readFill - static_cast<std::size_t>(offset));
      std::memcpy(out + done, stream.readBuffer.data() + offset, take);
      done += take;
      stream.position += static_cast<std::int64_t>(take);
      continue;
    }
    stream.readBuffer.resize(kWindowSize);
    stream.readFill = 0;  // stays empty when the read below fails
    stream.readStart = stream.position;
    stream.readFill =
        preadFully(stream.descriptor.fd, stream.readBuffer.data(), kWindowSize, stream.position, stream.name);
    if (stream.readFill == 0) break;
  }
  return done;
}

void writeBytes(ByteStream& stream, const unsigned char* bytes, std::size_t n) {
  if (!stream.writeBuffer.empty() &&
      stream.writeStart + static_cast<std::int64_t>(stream.writeBuffer.size()) != stream.position) {
    flushByteStream(stream);
  }
  if (stream.writeBuffer.empty()) stream.writeStart = stream.position;
  stream.writeBuffer.insert(stream.writeBuffer.end(), bytes, bytes + n);
  stream.position += static_cast<std::int64_t>(n);
  if (stream.writeBuffer.size() >= kWriteBufferSize) flushByteStream(stream);
}

void setPosition(ByteStream& stream, std::int64_t position) { stream.position = position; }

std::int64_t byteStreamLength(ByteStream& stream) {
  flushByteStream(stream);
  return fileLength(stream.descriptor.fd, stream.name);
}

void flushByteStream(ByteStream& stream) {
  if (stream.writeBuffer.empty()) return;
  // Bytes written now may lie inside the read window.
  stream.readFill = 0;
  try {
    pwriteFully(stream.descriptor.fd, stream.writeBuffer.data(), stream.writeBuffer.size(), stream.writeStart,
                stream.name, std::max<std::size_t>(stream.recordLength, 1), stream.failedAt);
  } catch (const RunError&) {
    // What was not written is dropped: a later flush must not put back
    // the bytes the file was just cut from.
    stream.writeBuffer.clear();
    throw;
  }
  stream.writeBuffer.clear();
}

void syncByteStream(ByteStream& stream) {
  flushByteStream(stream);
  while (::fsync(stream.descriptor.fd) != 0) {
    if (errno != EINTR) throwErrno("flushing " + stream.name + " to disk");
  }
}

void closeByteStream(ByteStream& stream) {
  if (stream.descriptor.fd >= 0) flushByteStream(stream);
  stream.descriptor = Descriptor();
}
