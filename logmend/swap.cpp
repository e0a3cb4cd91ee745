#include "swap.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "console.h"
#include "failure.h"
#include "files.h"
#include "work_file.h"

namespace {

constexpr const char* kBackupName = "DL3.BAK";
constexpr const char* kCopyName = "DL3.TMP";

// Shows the lines and gives them joined, for the stop's line on standard
// error.
std::string showLines(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) {
    printText(line);
    endLine();
    joined += (joined.empty() ? "" : " ") + line;
  }
  return joined;
}

std::string directoryPart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// File systems that refuse hard links say EPERM (FAT) or EOPNOTSUPP; a
// file at its limit of links says EMLINK.
bool hardLinksRefused(int errnoValue) {
  return errnoValue == EPERM || errnoValue == EOPNOTSUPP || errnoValue == EMLINK || errnoValue == ENOSYS;
}

}  // namespace

void refuseLinkedLog(const std::string& logName) {
  struct stat info {};
  if (::lstat(logName.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return;
  // A link to nothing is refused by the open, as an access error.
  if (::stat(logName.c_str(), &info) != 0) return;
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlink(logName.c_str(), target.data(), target.size());
  target.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  // The directory of the file itself, as a full path where it exists.
  std::string directory = directoryPart(target);
  if (char* resolved = ::realpath(logName.c_str(), nullptr)) {
    directory = directoryPart(resolved);
    ::free(resolved);
  }
  const std::string why = showLines({logName + " is a symbolic link to " + target + ",",
                                     "where the mailer writes. A repair here would leave the link as DL3.BAK and a",
                                     "plain file in its place. Run logmend in " + directory + ",",
                                     "the directory of the log itself. Nothing has been changed."});
  throw ProgramStop{1, why};
}

void swapInRepairedLog(int logFd, const std::string& logName, std::int64_t checkedLength) {
  const std::string backupPlace = "renaming " + logName + " to " + kBackupName;
  if (::linkat(AT_FDCWD, logName.c_str(), AT_FDCWD, kBackupName, 0) == 0) {
    if (::renameat(AT_FDCWD, kCopyName, AT_FDCWD, logName.c_str()) != 0) {
      const int failure = errno;
      // The log keeps its one name where the directory lets it.
      ::unlinkat(AT_FDCWD, kBackupName, 0);
      errno = failure;
      throwErrno(std::string("renaming ") + kCopyName + " to " + logName);
    }
  } else {
    if (!hardLinksRefused(errno)) throwErrno(backupPlace);
    renameFile(logName, kBackupName);
    renameFile(kCopyName, logName);
  }
  if (!syncDirectoryIfPossible(".")) {
    showLines({"The directory could not be synced; the repaired log is in place all the same."});
  }
  struct stat old {};
  if (::fstat(logFd, &old) != 0 || old.st_size <= checkedLength) return;
  const std::int64_t appended = static_cast<std::int64_t>(old.st_size) - checkedLength;
  const std::string why = showLines(
      {std::to_string(appended) + " bytes that the mailer appended during the swap are only in " + kBackupName + ",",
       "from its byte " + std::to_string(checkedLength) + " on (counted from 0). Add them to " + logName + " before",
       std::string(kBackupName) + " is removed: tail -c +" + std::to_string(checkedLength + 1) + " " + kBackupName +
           " >> " + logName});
  throw ProgramStop{1, why};
}
