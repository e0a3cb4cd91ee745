#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "failure.h"

namespace {

constexpr std::size_t kWindowSize = 64 * 1024;
// A pass backwards has this much below its window asked for, in steps of
// half of it: enough for the disk to stay busy while the pass works
// through what it has, with few calls.
constexpr std::int64_t kBehindAhead = 2 * 1024 * 1024;
// Writes are gathered up to 1 MiB: logmend's copy and the extract write a
// log's worth of bytes, and large writes of whole pages cost the file
// system least (a copy of a 100 MB log took a quarter less than with
// 64 KiB writes).
constexpr std::size_t kWriteBufferSize = 1024 * 1024;
constexpr std::size_t kRecordWriteBufferSize = 1024 * 1024;
// A full write buffer is handed on up to a multiple of this in the file, so
// that every write but the last fills the file system's pages whole.
constexpr std::int64_t kWritePage = 4096;

// Opens a name, retrying when a signal interrupts the call. When
// O_CREAT | O_EXCL meets a symbolic link, the link is reported as an access
// error, as O_NOFOLLOW reports it elsewhere.
int openName(const std::string& name, int flags, const std::string& place) {
  int fd;
  do {
    fd = ::open(name.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int savedErrno = errno;
    struct stat info {};
    if (savedErrno == EEXIST && ::lstat(name.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      throw RunError{kErrPathFileAccess, place + " " + name};
    }
    errno = savedErrno;
    throwErrno(place + " " + name);
  }
  return fd;
}

// Keeps an opened descriptor when it is a regular file; anything else is
// closed and refused as an access error.
int keepRegular(int fd, const std::string& name, const std::string& place) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw RunError{kErrPathFileAccess, place + " " + name};
  }
  return fd;
}

// Opens a regular file. O_NONBLOCK keeps a FIFO or device planted under
// one of the fixed names from blocking the run.
int openOrThrow(const std::string& name, int flags, const std::string& place) {
  return keepRegular(openName(name, flags | O_NONBLOCK, place), name, place);
}

// Opens an existing regular file, or creates it when the name is missing:
// then only as a new file in the directory (O_CREAT | O_EXCL | O_NOFOLLOW),
// so that a dangling link under the name is an access error and nothing is
// created at the place it points to. A link to an existing file is
// followed.
int openOrCreate(const std::string& name, int flags, const std::string& place) {
  for (;;) {
    int fd;
    do {
      fd = ::open(name.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return keepRegular(fd, name, place);
    if (errno != ENOENT) throwErrno(place + " " + name);
    do {
      fd = ::open(name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return keepRegular(fd, name, place);
    if (errno != EEXIST) throwErrno(place + " " + name);
    struct stat info {};
    if (::lstat(name.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      throw RunError{kErrPathFileAccess, place + " " + name};
    }
    // Created by someone else in between: open it as it is now.
  }
}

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

// After a backward fill: a pass that has filled three windows each right
// below the one before goes on backwards, so the bytes below its window
// are asked for ahead (POSIX_FADV_WILLNEED starts their reading and
// returns), up to kBehindAhead below it, in steps of at least half that.
// A pass that steps back only a little, as the fine scans do, asks for
// nothing.
void askBehind(RecordFile& file, bool belowTheLast) {
  file.behindFills = belowTheLast ? file.behindFills + 1 : 0;
  const std::int64_t start = file.windowStart;
  if (file.behindFills < 2 || start == 0) return;
  if (file.behindFills == 2 || file.behindAskedFrom > start) file.behindAskedFrom = start;
  if (start - file.behindAskedFrom >= kBehindAhead / 2) return;  // enough is on its way
  const std::int64_t from = std::max<std::int64_t>(0, start - kBehindAhead);
  if (from >= file.behindAskedFrom) return;
  (void)::posix_fadvise(file.descriptor.fd, from, file.behindAskedFrom - from, POSIX_FADV_WILLNEED);
  file.behindAskedFrom = from;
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

// ---- text file ----

TextFile openTextFile(const std::string& name) {
  TextFile file;
  file.name = name;
  file.descriptor = Descriptor(openOrThrow(name, O_RDONLY, "opening"));
  file.buffer.resize(16 * 1024);
  return file;
}

namespace {

// The next byte of a text file, or -1 at its end (0x1A or the physical end).
int nextTextByte(TextFile& file, bool consume) {
  if (file.atEnd) return -1;
  if (file.next == file.fill) {
    ssize_t got;
    do {
      got = ::read(file.descriptor.fd, file.buffer.data(), file.buffer.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) throwErrno("reading " + file.name);
    file.next = 0;
    file.fill = static_cast<std::size_t>(got);
    if (got == 0) {
      file.atEnd = true;
      return -1;
    }
  }
  const unsigned char byte = file.buffer[file.next];
  if (byte == 0x1A) {
    file.atEnd = true;
    return -1;
  }
  if (consume) ++file.next;
  return byte;
}

// Whether a carriage return comes before the end of the file (0x1A or the
// physical end), from the next unread byte on. Reads ahead with positioned
// reads, leaving the buffer and the descriptor's position as they are (a
// text file is always a regular file).
bool carriageReturnAhead(TextFile& file) {
  for (std::size_t i = file.next; i < file.fill; ++i) {
    if (file.buffer[i] == '\r') return true;
    if (file.buffer[i] == 0x1A) return false;
  }
  off_t offset = ::lseek(file.descriptor.fd, 0, SEEK_CUR);
  if (offset < 0) throwErrno("reading " + file.name);
  std::vector<unsigned char> ahead(64 * 1024);
  for (;;) {
    const ssize_t got = ::pread(file.descriptor.fd, ahead.data(), ahead.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throwErrno("reading " + file.name);
    if (got == 0) return false;
    for (ssize_t i = 0; i < got; ++i) {
      if (ahead[static_cast<std::size_t>(i)] == '\r') return true;
      if (ahead[static_cast<std::size_t>(i)] == 0x1A) return false;
    }
    offset += got;
  }
}

// Whether the line feed just read ends its line.
bool lineFeedEndsLine(TextFile& file) {
  if (file.lineFeedEndsLines < 0) file.lineFeedEndsLines = carriageReturnAhead(file) ? 0 : 1;
  return file.lineFeedEndsLines == 1;
}

}  // namespace

std::string readTextLine(TextFile& file) {
  int byte = nextTextByte(file, true);
  if (byte < 0) throw RunError{kErrInputPastEnd, "reading " + file.name};
  std::string line;
  while (byte >= 0 && byte != '\r' && !(byte == '\n' && lineFeedEndsLine(file))) {
    line.push_back(static_cast<char>(byte));
    byte = nextTextByte(file, true);
  }
  if (byte == '\r') file.lineFeedEndsLines = 0;
  if (byte == '\r' && nextTextByte(file, false) == '\n') nextTextByte(file, true);
  return line;
}

TextPiece readTextLinePiece(TextFile& file, std::size_t most) {
  TextPiece piece;
  if (!file.inLine && nextTextByte(file, false) < 0) throw RunError{kErrInputPastEnd, "reading " + file.name};
  file.inLine = true;
  // The buffer's bytes up to a line end or the end mark are taken at once.
  while (nextTextByte(file, false) >= 0) {
    const unsigned char* bytes = file.buffer.data() + file.next;
    const std::size_t room = std::min(file.fill - file.next, most - piece.bytes.size());
    // Each search stops where the one before it found its byte.
    std::size_t n = room;
    for (const int end : {int{'\n'}, int{'\r'}, 0x1A}) {
      if (const void* found = std::memchr(bytes, end, n)) {
        n = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - bytes);
      }
    }
    piece.bytes.append(reinterpret_cast<const char*>(bytes), n);
    file.next += n;
    if (n < room) {
      // A line feed alone in a file that has carriage returns is a byte
      // of its line, as readTextLine takes it.
      if (file.buffer[file.next] != '\n' || lineFeedEndsLine(file)) break;  // a line end or the end mark
      piece.bytes.push_back('\n');
      ++file.next;
    }
    if (piece.bytes.size() == most) {
      // A line that ends right here ends with this piece.
      const int next = nextTextByte(file, false);
      if (next >= 0 && next != '\r' && (next != '\n' || !lineFeedEndsLine(file))) return piece;
      break;
    }
  }
  const int byte = nextTextByte(file, false);
  if (byte == '\r') file.lineFeedEndsLines = 0;
  if (byte == '\r' || byte == '\n') nextTextByte(file, true);
  if (byte == '\r' && nextTextByte(file, false) == '\n') nextTextByte(file, true);
  piece.lineEnded = true;
  file.inLine = false;
  return piece;
}

void closeTextFile(TextFile& file) { file.descriptor = Descriptor(); }

// ---- names ----

void truncateFile(const std::string& name) {
  const Descriptor cleared(openOrThrow(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, "clearing"));
}

void clearScratchFile(const std::string& name) {
  // Opened for writing without O_TRUNC: the test of access must not empty
  // a file that a hard link shares with this name.
  { const Descriptor opened(openOrThrow(name, O_WRONLY | O_CREAT | O_NOFOLLOW, "clearing")); }
  deleteFile(name);
}

void deleteFile(const std::string& name) {
  if (::unlink(name.c_str()) != 0) throwErrno("deleting " + name);
}

namespace {

bool notSupported(int errnoValue) {
  return errnoValue == EINVAL || errnoValue == ENOSYS || errnoValue == ENOTTY || errnoValue == EOPNOTSUPP ||
         errnoValue == ENOTSUP;
}

}  // namespace

void renameFile(const std::string& oldName, const std::string& newName) {
  const std::string place = "renaming " + oldName + " to " + newName;
  if (::renameat2(AT_FDCWD, oldName.c_str(), AT_FDCWD, newName.c_str(), RENAME_NOREPLACE) == 0) return;
  if (!notSupported(errno)) throwErrno(place);
  // File systems without RENAME_NOREPLACE: a hard link fails on an existing
  // name just as atomically; the old name is then removed, or the new one
  // again when that fails, so that one name is left as before.
  if (::linkat(AT_FDCWD, oldName.c_str(), AT_FDCWD, newName.c_str(), 0) == 0) {
    if (::unlinkat(AT_FDCWD, oldName.c_str(), 0) == 0) return;
    const int savedErrno = errno;
    ::unlinkat(AT_FDCWD, newName.c_str(), 0);
    errno = savedErrno;
    throwErrno(place);
  }
  // FAT refuses hard links with EPERM. What is left is to look for the new
  // name first and then rename; nothing else runs in the directory then.
  if (!notSupported(errno) && errno != EPERM) throwErrno(place);
  struct stat info {};
  if (::lstat(oldName.c_str(), &info) != 0) throwErrno(place);
  if (::lstat(newName.c_str(), &info) == 0) throw RunError{kErrFileAlreadyExists, place};
  if (errno != ENOENT) throwErrno(place);
  if (::renameat(AT_FDCWD, oldName.c_str(), AT_FDCWD, newName.c_str()) != 0) throwErrno(place);
}

void syncDirectory(const std::string& directory) {
  const Descriptor opened(openName(directory, O_RDONLY | O_DIRECTORY, "opening the directory"));
  const int result = ::fsync(opened.fd);
  const int savedErrno = errno;
  if (result != 0 && savedErrno != EINVAL) {
    errno = savedErrno;
    throwErrno("flushing the directory " + directory + " to disk");
  }
}
