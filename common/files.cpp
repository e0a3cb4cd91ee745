#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "failure.h"

namespace {

constexpr std::size_t kWindowSize = 64 * 1024;
constexpr std::size_t kWriteBufferSize = 64 * 1024;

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

// Opens a regular file. O_NONBLOCK keeps a FIFO or device planted under
// one of the fixed names from blocking the run; anything but a regular
// file is then refused as an access error.
int openOrThrow(const std::string& name, int flags, const std::string& place) {
  const int fd = openName(name, flags | O_NONBLOCK, place);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw RunError{kErrPathFileAccess, place + " " + name};
  }
  return fd;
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
std::size_t preadFully(int fd, unsigned char* out, std::size_t n, std::int64_t position,
                       const std::string& name) {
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

// Writes all n bytes at a position; a short write is a full disk.
void pwriteFully(int fd, const unsigned char* bytes, std::size_t n, std::int64_t position,
                 const std::string& name) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t put = ::pwrite(fd, bytes + done, n - done, static_cast<off_t>(position) + static_cast<off_t>(done));
    if (put < 0) {
      if (errno == EINTR) continue;
      throwErrno("writing " + name);
    }
    if (put == 0) throw RunError{kErrDiskFull, "writing " + name};
    done += static_cast<std::size_t>(put);
  }
}

std::int64_t fileLength(int fd, const std::string& name) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) throwErrno("reading the length of " + name);
  return static_cast<std::int64_t>(info.st_size);
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// ---- record file ----

RecordFile openRecordFileForReading(const std::string& name, int recordLength) {
  checkRecordLength(recordLength, name);
  RecordFile file;
  file.name = name;
  file.recordLength = recordLength;
  file.fd = openOrThrow(name, O_RDONLY | O_CREAT, "opening");
  return file;
}

RecordFile createRecordFile(const std::string& name, int recordLength) {
  checkRecordLength(recordLength, name);
  RecordFile file;
  file.name = name;
  file.recordLength = recordLength;
  file.fd = openOrThrow(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, "creating");
  return file;
}

void readRecord(RecordFile& file, std::int64_t n, unsigned char* out) {
  // Records written before are read back as written.
  flushRecordFile(file);
  const auto length = static_cast<std::size_t>(file.recordLength);
  const std::int64_t position = recordPosition(n, file.recordLength);
  std::size_t got = 0;
  if (position >= 0) got = preadFully(file.fd, out, length, position, file.name);
  std::memset(out + got, 0, length - got);
}

void readRecordAhead(RecordFile& file, std::int64_t n, unsigned char* out) {
  flushRecordFile(file);
  const auto length = static_cast<std::size_t>(file.recordLength);
  const std::int64_t position = recordPosition(n, file.recordLength);
  if (position < 0) {
    std::memset(out, 0, length);
    return;
  }
  const bool inWindow = position >= file.windowStart &&
                        position + file.recordLength <= file.windowStart + static_cast<std::int64_t>(file.windowFill);
  if (!inWindow) {
    const std::size_t size = std::max(kWindowSize - kWindowSize % length, length);
    file.window.resize(size);
    file.windowFill = 0;  // stays empty when the read below fails
    file.windowStart = position;
    file.windowFill = preadFully(file.fd, file.window.data(), size, position, file.name);
  }
  const std::int64_t offset = position - file.windowStart;
  const std::size_t available =
      offset < static_cast<std::int64_t>(file.windowFill) ? file.windowFill - static_cast<std::size_t>(offset) : 0;
  const std::size_t got = std::min(available, length);
  std::memcpy(out, file.window.data() + offset, got);
  std::memset(out + got, 0, length - got);
}

void writeNextRecord(RecordFile& file, const unsigned char* bytes) {
  file.pending.insert(file.pending.end(), bytes, bytes + file.recordLength);
  ++file.nextRecord;
  if (file.pending.size() >= kWriteBufferSize) flushRecordFile(file);
}

void flushRecordFile(RecordFile& file) {
  if (file.pending.empty()) return;
  const std::int64_t records = static_cast<std::int64_t>(file.pending.size()) / file.recordLength;
  const std::int64_t position = (file.nextRecord - 1 - records) * file.recordLength;
  // The window may hold the old bytes of the records written now.
  file.windowFill = 0;
  pwriteFully(file.fd, file.pending.data(), file.pending.size(), position, file.name);
  file.pending.clear();
}

std::int64_t recordFileLength(RecordFile& file) {
  flushRecordFile(file);
  return fileLength(file.fd, file.name);
}

void closeRecordFile(RecordFile& file) {
  if (file.fd >= 0) flushRecordFile(file);
  closeFd(file.fd);
}

// ---- byte stream ----

ByteStream openByteStreamReadWrite(const std::string& name) {
  ByteStream stream;
  stream.name = name;
  stream.fd = openOrThrow(name, O_RDWR | O_CREAT, "opening");
  return stream;
}

ByteStream createByteStream(const std::string& name) {
  ByteStream stream;
  stream.name = name;
  stream.fd = openOrThrow(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, "creating");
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
    stream.readFill = preadFully(stream.fd, stream.readBuffer.data(), kWindowSize, stream.position, stream.name);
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
  return fileLength(stream.fd, stream.name);
}

void flushByteStream(ByteStream& stream) {
  if (stream.writeBuffer.empty()) return;
  pwriteFully(stream.fd, stream.writeBuffer.data(), stream.writeBuffer.size(), stream.writeStart, stream.name);
  // Bytes just written may lie inside the read window.
  stream.readFill = 0;
  stream.writeBuffer.clear();
}

void syncByteStream(ByteStream& stream) {
  flushByteStream(stream);
  while (::fsync(stream.fd) != 0) {
    if (errno != EINTR) throwErrno("flushing " + stream.name + " to disk");
  }
}

void closeByteStream(ByteStream& stream) {
  if (stream.fd >= 0) flushByteStream(stream);
  closeFd(stream.fd);
}

// ---- text file ----

TextFile openTextFile(const std::string& name) {
  TextFile file;
  file.name = name;
  file.fd = openOrThrow(name, O_RDONLY, "opening");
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
      got = ::read(file.fd, file.buffer.data(), file.buffer.size());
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

}  // namespace

std::string readTextLine(TextFile& file) {
  int byte = nextTextByte(file, true);
  if (byte < 0) throw RunError{kErrInputPastEnd, "reading " + file.name};
  std::string line;
  while (byte >= 0 && byte != '\r') {
    line.push_back(static_cast<char>(byte));
    byte = nextTextByte(file, true);
  }
  if (byte == '\r' && nextTextByte(file, false) == '\n') nextTextByte(file, true);
  return line;
}

void closeTextFile(TextFile& file) { closeFd(file.fd); }

// ---- names ----

void truncateFile(const std::string& name) {
  int fd = openOrThrow(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, "clearing");
  closeFd(fd);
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
  int fd = openName(directory, O_RDONLY | O_DIRECTORY, "opening the directory");
  const int result = ::fsync(fd);
  const int savedErrno = errno;
  closeFd(fd);
  if (result != 0 && savedErrno != EINVAL) {
    errno = savedErrno;
    throwErrno("flushing the directory " + directory + " to disk");
  }
}
