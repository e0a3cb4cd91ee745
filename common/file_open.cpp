#include "file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "failure.h"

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
