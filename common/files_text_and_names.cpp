// The text file and the names: lines read as the configuration files
// hold them, and truncate, delete, rename and sync by name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "failure.h"
#include "file_open.h"
#include "files.h"

// ---- text file ----

TextFile openTextFile(const std::string& name) {
  TextFile file;
  file.name = name;
  file.descriptor = Descriptor(openOrThrow(name, O_RDONLY, "opening"));
  // Large reads, so that a file of any size costs little more than its
  // copy; the usual small file gets a buffer of its own size.
  std::size_t room = kTextReadSize;
  struct stat status {};
  if (::fstat(file.descriptor.fd, &status) == 0 && status.st_size >= 0 &&
      static_cast<std::uint64_t>(status.st_size) < kTextReadSize) {
    room = std::max<std::size_t>(4096, static_cast<std::size_t>(status.st_size) + 1);
  }
  file.buffer.resize(room);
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

namespace {

constexpr std::size_t kScanSpan = 8 * 1024;

// The next at most `most` bytes of the line, appended to `kept` unless it
// is null (a line skipped, whose bytes are never copied); true when the
// line ended with them (its line end read and dropped).
bool takeLinePiece(TextFile& file, std::string* kept, std::size_t most) {
  if (!file.inLine && nextTextByte(file, false) < 0) throw RunError{kErrInputPastEnd, "reading " + file.name};
  file.inLine = true;
  std::size_t taken = 0;
  // The buffer's bytes up to a line end or the end mark are taken at once.
  while (nextTextByte(file, false) >= 0) {
    const unsigned char* bytes = file.buffer.data() + file.next;
    const std::size_t room = std::min(file.fill - file.next, most - taken);
    // Searched in spans small enough to stay in the first-level cache for
    // the three searches; each search stops where the one before it found
    // its byte.
    std::size_t n = 0;
    while (n < room) {
      const std::size_t span = std::min(room - n, kScanSpan);
      std::size_t m = span;
      for (const int end : {int{'\n'}, int{'\r'}, 0x1A}) {
        if (const void* found = std::memchr(bytes + n, end, m)) {
          m = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - (bytes + n));
        }
      }
      n += m;
      if (m < span) break;
    }
    if (kept != nullptr) kept->append(reinterpret_cast<const char*>(bytes), n);
    taken += n;
    file.next += n;
    if (n < room) {
      // A line feed alone in a file that has carriage returns is a byte
      // of its line, as readTextLine takes it.
      if (file.buffer[file.next] != '\n' || lineFeedEndsLine(file)) break;  // a line end or the end mark
      if (kept != nullptr) kept->push_back('\n');
      ++taken;
      ++file.next;
    }
    if (taken == most) {
      // A line that ends right here ends with this piece.
      const int next = nextTextByte(file, false);
      if (next >= 0 && next != '\r' && (next != '\n' || !lineFeedEndsLine(file))) return false;
      break;
    }
  }
  const int byte = nextTextByte(file, false);
  if (byte == '\r') file.lineFeedEndsLines = 0;
  if (byte == '\r' || byte == '\n') nextTextByte(file, true);
  if (byte == '\r' && nextTextByte(file, false) == '\n') nextTextByte(file, true);
  file.inLine = false;
  return true;
}

}  // namespace

TextPiece readTextLinePiece(TextFile& file, std::size_t most) {
  TextPiece piece;
  piece.lineEnded = takeLinePiece(file, &piece.bytes, most);
  return piece;
}

void skipTextLine(TextFile& file) {
  while (!takeLinePiece(file, nullptr, std::numeric_limits<std::size_t>::max())) {
  }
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
