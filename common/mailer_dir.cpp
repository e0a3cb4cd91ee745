// The mailer directory as every program of the system meets it.
#include "mailer_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "console.h"
#include "failure.h"

void lockMailerDirectory() {
  // No O_CLOEXEC: the descriptor, and with it the lock, passes to the
  // programs mtally runs and hands over to.
  const int fd = ::open(".", O_RDONLY);
  if (fd < 0) {
    // A directory that may be written and searched but not read (mode
    // 0333) cannot be opened to hold the lock: a run there would go on
    // beside another one.
    if (errno != EACCES) return;
    std::string why;
    for (const char* line : kUnreadableDirectoryLines) {
      printText(line);
      endLine();
      if (!why.empty()) why += ' ';
      why += line;
    }
    throw ProgramStop{1, why};
  }
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return;  // held until the run ends
  const int failure = errno;
  ::close(fd);
  if (failure != EWOULDBLOCK) return;  // no locks on this file system
  printText(kDirectoryInUseText);
  endLine();
  throw ProgramStop{1, kDirectoryInUseText};
}

namespace {

char lowerLetter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameIgnoringCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (lowerLetter(a[i]) != lowerLetter(b[i])) return false;
  }
  return i == a.size() && b[i] == '\0';
}

}  // namespace

bool entryExists(const std::string& name) {
  struct stat info {};
  return ::lstat(name.c_str(), &info) == 0;
}

std::string mailerFileName(const std::string& name) {
  struct stat info {};
  if (::lstat(name.c_str(), &info) == 0 || errno != ENOENT) return name;
  const int fd = ::open(".", O_RDONLY | O_CLOEXEC);
  DIR* directory = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (directory == nullptr) {
    if (fd >= 0) ::close(fd);
    return name;  // the open of the name itself reports the trouble
  }
  std::vector<std::string> matches;
  while (const dirent* entry = ::readdir(directory)) {
    if (sameIgnoringCase(name, entry->d_name)) matches.emplace_back(entry->d_name);
  }
  ::closedir(directory);
  if (matches.empty()) return name;
  if (matches.size() == 1) return matches.front();
  std::sort(matches.begin(), matches.end());
  std::string list;
  for (std::size_t i = 0; i < matches.size(); ++i) {
    if (i > 0) list += i + 1 == matches.size() ? " and " : ", ";
    list += matches[i];
  }
  printText("Several files could be " + name + ": " + list);
  endLine();
  printText("Keep one of them under that name.");
  endLine();
  throw ProgramStop{1, "Several files could be " + name + ": " + list + "; keep one of them under that name."};
}
