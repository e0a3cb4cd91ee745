// Posting a text: serials, the packet's bytes, and the packet put in place.
#include "post.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "descriptor.h"
#include "failure.h"
#include "post_settings.h"

namespace {

constexpr std::string_view kWorkPrefix = ".mpost-";
constexpr std::string_view kWorkSuffix = ".tmp";

// The descriptors of one posting, closed on every way out.
struct PostFiles {
  int directory = -1;
  int serial = -1;
  int work = -1;
  std::string workName;  // set while a work file exists
  ~PostFiles() {
    if (work >= 0) ::close(work);
    if (!workName.empty() && directory >= 0) ::unlinkat(directory, workName.c_str(), 0);
    if (serial >= 0) ::close(serial);  // lets the lock go
    if (directory >= 0) ::close(directory);
  }
};

[[noreturn]] void failWith(int error, const std::string& place) {
  errno = error;
  throwErrno(place);
}

void writeAllOrThrow(int fd, const char* bytes, std::size_t n, const std::string& place) {
  if (const int failure = writeAll(fd, bytes, n); failure != 0) failWith(failure, place);
}

void lockExclusive(int fd, const std::string& place) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // A file system without locks: posting goes on unlocked, as the
    // directory lock does.
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) return;
    throwErrno(place);
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The last serial the serial file names: none for an empty file.
std::optional<std::uint32_t> readLastSerial(int fd, const std::string& name) {
  char bytes[64];
  ssize_t got;
  do {
    got = ::pread(fd, bytes, sizeof bytes, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) throwErrno("reading " + name);
  if (got == 0) return std::nullopt;
  std::size_t length = static_cast<std::size_t>(got);
  if (bytes[length - 1] == '\n') --length;
  std::uint32_t serial = 0;
  bool good = length == 8;
  for (std::size_t i = 0; good && i < length; ++i) {
    const int digit = hexValue(bytes[i]);
    good = digit >= 0;
    serial = (serial << 4) | static_cast<std::uint32_t>(digit < 0 ? 0 : digit);
  }
  if (!good) {
    throw PostStop{1, name +
                          " holds no serial (8 hex digits); it keeps the MSGID serials unique, so nothing is "
                          "posted until it is mended or removed (then the clock's seconds start them anew)"};
  }
  return serial;
}

void writeLastSerial(int fd, std::uint32_t serial, const std::string& name) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x\n", static_cast<unsigned>(serial));
  const std::size_t size = std::strlen(text);
  const std::string place = "writing " + name;
  ssize_t put;
  do {
    put = ::pwrite(fd, text, size, 0);
  } while (put < 0 && errno == EINTR);
  if (put < 0) throwErrno(place);
  if (static_cast<std::size_t>(put) != size) failWith(ENOSPC, place);
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) throwErrno(place);
  if (::fdatasync(fd) != 0 && errno != EINVAL) throwErrno(place);
}

// Work files of runs that broke off: while the serial file is locked, no
// other run writes one.
void removeLeftWorkFiles(int directoryFd) {
  const int listFd = ::dup(directoryFd);
  if (listFd < 0) return;
  DIR* listing = ::fdopendir(listFd);
  if (listing == nullptr) {
    ::close(listFd);
    return;
  }
  std::vector<std::string> left;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.size() > kWorkPrefix.size() + kWorkSuffix.size() && name.substr(0, kWorkPrefix.size()) == kWorkPrefix &&
        name.substr(name.size() - kWorkSuffix.size()) == kWorkSuffix) {
      left.emplace_back(name);
    }
  }
  ::closedir(listing);
  for (const std::string& name : left) ::unlinkat(directoryFd, name.c_str(), 0);
}

// Gives the work file a fresh packet name, trying the names after `seed`
// while one is taken; returns the name.
std::string renameToFreshName(int directoryFd, const std::string& workName, std::uint32_t seed,
                              const std::string& directory) {
  for (std::uint32_t tries = 0; tries < 65536; ++tries) {
    char name[32];
    std::snprintf(name, sizeof name, "%08x.pkt", static_cast<unsigned>(seed + tries));
    const std::string place = "putting the packet " + directory + "/" + name + " in place";
    if (::renameat2(directoryFd, workName.c_str(), directoryFd, name, RENAME_NOREPLACE) == 0) return name;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) throwErrno(place);
    // Without RENAME_NOREPLACE a hard link fails on a taken name just as
    // atomically; the work name then goes.
    if (::linkat(directoryFd, workName.c_str(), directoryFd, name, 0) == 0) {
      ::unlinkat(directoryFd, workName.c_str(), 0);
      return name;
    }
    if (errno == EEXIST) continue;
    throwErrno(place);
  }
  failWith(EEXIST, "finding a free packet name in " + directory);
}

PacketTime packetTime(const std::tm& local) {
  return PacketTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                    local.tm_hour,        local.tm_min,     local.tm_sec > 59 ? 59 : local.tm_sec};
}

}  // namespace

std::uint32_t firstFreeSerial(std::optional<std::uint32_t> last, std::int64_t now) {
  const std::int64_t clock = now < 0 ? 0 : now;
  if (!last) return static_cast<std::uint32_t>(clock);
  const std::int64_t next = static_cast<std::int64_t>(*last) + 1;
  // Past the largest serial the clock starts them again.
  if (next > 0xFFFFFFFF) return static_cast<std::uint32_t>(clock);
  return static_cast<std::uint32_t>(next > clock ? next : clock);
}

std::string readTextToPost(const std::string& name, const std::string& placeSuffix, bool followLinks) {
  const Descriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW)));
  if (file.fd < 0) throwErrno("opening " + name + placeSuffix);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throwErrno("reading " + name + placeSuffix);
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

PostResult postText(const EchoPost& post, std::string_view text, const std::string& textName, std::time_t now) {
  if (text.empty()) throw PostStop{1, textName + " is empty: there is nothing to post"};
  if (text.find('\0') != std::string_view::npos) {
    throw PostStop{1, textName + " holds a zero byte: it is no text, and nothing is posted"};
  }
  const std::vector<std::string> bodies = messageBodies(text, post.charset, post.split);

  PostFiles files;
  files.directory = ::open(post.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (files.directory < 0) throwErrno("opening the directory " + post.directory);
  const std::string serialName = post.directory + "/" + kSerialFileName;
  files.serial = ::openat(files.directory, kSerialFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (files.serial < 0) throwErrno("opening " + serialName);
  lockExclusive(files.serial, "locking " + serialName);
  const std::optional<std::uint32_t> last = readLastSerial(files.serial, serialName);
  removeLeftWorkFiles(files.directory);
  const std::uint32_t firstSerial = firstFreeSerial(last, static_cast<std::int64_t>(now));
  writeLastSerial(files.serial, static_cast<std::uint32_t>(firstSerial + bodies.size() - 1), serialName);

  std::tm local{};
  localtime_r(&now, &local);
  const std::string bytes =
      echoPacket(post, bodies, firstSerial, packetTime(local), static_cast<int>(local.tm_gmtoff / 60));

  const std::string workName = std::string(kWorkPrefix) + std::to_string(::getpid()) + std::string(kWorkSuffix);
  const std::string writing = "writing the packet in " + post.directory;
  files.work = ::openat(files.directory, workName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (files.work < 0) throwErrno(writing);
  files.workName = workName;
  writeAllOrThrow(files.work, bytes.data(), bytes.size(), writing);
  if (::fsync(files.work) != 0 && errno != EINVAL) throwErrno(writing);
  const int closed = ::close(files.work);
  files.work = -1;
  if (closed != 0) throwErrno(writing);

  const std::string name = renameToFreshName(files.directory, workName, firstSerial, post.directory);
  files.workName.clear();
  if (::fsync(files.directory) != 0 && errno != EINVAL) {
    throwErrno("flushing the directory " + post.directory + " to disk");
  }
  return PostResult{post.directory + "/" + name, bodies.size(), firstSerial};
}
