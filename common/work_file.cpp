#include "work_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "failure.h"
#include "files.h"

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The named work files of the run, for the signal handler: a few fixed
// slots of plain bytes, changed only with the ending signals blocked.
constexpr int kSlots = 8;
char gNamedWorkFiles[kSlots][PATH_MAX] = {};

struct SignalBlock {
  sigset_t previous;
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int signalNumber : kEndingSignals) sigaddset(&set, signalNumber);
    ::sigprocmask(SIG_BLOCK, &set, &previous);
  }
  ~SignalBlock() { ::sigprocmask(SIG_SETMASK, &previous, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;
};

// Called with the signals blocked. A path too long for a slot, or more
// work files than slots, is only left to the next run's clean-up.
void rememberName(const std::string& path) {
  if (path.size() >= PATH_MAX) return;
  for (auto& slot : gNamedWorkFiles) {
    if (slot[0] == '\0') {
      std::memcpy(slot, path.c_str(), path.size() + 1);
      return;
    }
  }
}

void forgetName(const std::string& path) {
  for (auto& slot : gNamedWorkFiles) {
    if (path == slot) slot[0] = '\0';
  }
}

// What the program also does on an ending signal (erase its progress
// row); set before the handlers are.
void (*gAlsoOnSignal)() = nullptr;

extern "C" void removeWorkFilesAndEnd(int signalNumber) {
  for (auto& slot : gNamedWorkFiles) {
    if (slot[0] != '\0') ::unlink(slot);
  }
  if (gAlsoOnSignal != nullptr) gAlsoOnSignal();
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

std::string pathIn(const std::string& directory, const std::string& name) {
  return directory == "." ? name : directory + "/" + name;
}

// The test-only option MTALLY_TEST_NO_TMPFILE (set and not "0"): the file
// system is taken to refuse unnamed files, so that the tests reach the
// named work files on any file system.
int unnamedOption = -1;  // -1 until the environment was looked at

bool unnamedFilesRefused() {
  if (unnamedOption < 0) {
    const char* value = std::getenv("MTALLY_TEST_NO_TMPFILE");
    unnamedOption = value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0 ? 1 : 0;
  }
  return unnamedOption == 1;
}

bool tmpfileUnsupported(int errnoValue) {
  return errnoValue == EOPNOTSUPP || errnoValue == EISDIR || errnoValue == EINVAL;
}

// A new name TARGET.TAG-PID-N for the file: created empty and exclusive
// (fd < 0), or linked to the unnamed file's descriptor. Gives the name.
std::string nameExclusively(const WorkFile& file, const std::string& tag, int* createdFd, mode_t mode = 0666) {
  const std::string base = file.target + "." + tag + "-" + std::to_string(::getpid()) + "-";
  for (int attempt = 0;; ++attempt) {
    const std::string name = base + std::to_string(attempt);
    const std::string path = pathIn(file.directory, name);
    int result;
    {
      const SignalBlock block;
      if (createdFd != nullptr) {
        result = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (result >= 0) *createdFd = result;
      } else {
        const std::string self = "/proc/self/fd/" + std::to_string(file.file.fd);
        result = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
        if (result != 0 && errno == ENOENT) {
          // No /proc: the descriptor itself, where the system lets this
          // process do that.
          result = ::linkat(file.file.fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
        }
      }
      if (result >= 0 && tag == file.tag) rememberName(path);
    }
    if (result >= 0) return name;
    if (errno != EEXIST || attempt == 100) throwErrno("creating a work file for " + file.target);
  }
}

void forgetAndUnlink(const std::string& path) {
  const SignalBlock block;
  ::unlink(path.c_str());
  forgetName(path);
}

void syncFile(WorkFile& file) {
  while (::fsync(file.file.fd) != 0) {
    if (errno == EINTR) continue;
    if (errno == EINVAL) break;  // a file that cannot be synced, such as on some network file systems
    throwErrno("writing " + file.target);
  }
}

}  // namespace

WorkFile::WorkFile(WorkFile&& other) noexcept
    : file(std::move(other.file)),
      directory(std::move(other.directory)),
      target(std::move(other.target)),
      tag(std::move(other.tag)),
      workName(std::move(other.workName)),
      done(other.done) {
  other.done = true;
  other.workName.clear();
}

WorkFile::~WorkFile() {
  if (!done) discardWorkFile(*this);
}

WorkFile createWorkFile(const std::string& directory, const std::string& target, const std::string& tag) {
  WorkFile file;
  file.directory = directory;
  file.target = target;
  file.tag = tag;
  const int fd = unnamedFilesRefused() ? -1 : ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0 && unnamedFilesRefused()) errno = EOPNOTSUPP;
  if (fd >= 0) {
    file.file = Descriptor(fd);
    return file;
  }
  if (!tmpfileUnsupported(errno)) throwErrno("creating a work file for " + target);
  int created = -1;
  file.workName = nameExclusively(file, tag, &created);
  file.file = Descriptor(created);
  return file;
}

bool commitWorkFile(WorkFile& file, bool replaceExisting) {
  syncFile(file);
  nameSyncedWorkFile(file, replaceExisting);
  return syncDirectoryIfPossible(file.directory);
}

void syncWorkFile(WorkFile& file) { syncFile(file); }

void nameSyncedWorkFile(WorkFile& file, bool replaceExisting) {
  const std::string targetPath = pathIn(file.directory, file.target);
  const std::string place = "putting " + file.target + " in place";
  bool linked = false;
  if (file.workName.empty()) {
    // One link gives the unnamed file its name, and fails on an existing
    // one; that one is replaced through a work name.
    const std::string self = "/proc/self/fd/" + std::to_string(file.file.fd);
    int result = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, targetPath.c_str(), AT_SYMLINK_FOLLOW);
    if (result != 0 && errno == ENOENT) {
      result = ::linkat(file.file.fd, "", AT_FDCWD, targetPath.c_str(), AT_EMPTY_PATH);
    }
    if (result != 0 && (errno != EEXIST || !replaceExisting)) throwErrno(place);
    linked = result == 0;
  }
  if (!linked) {
    if (file.workName.empty()) file.workName = nameExclusively(file, file.tag, nullptr);
    const std::string workPath = pathIn(file.directory, file.workName);
    if (replaceExisting) {
      const SignalBlock block;
      if (::rename(workPath.c_str(), targetPath.c_str()) != 0) throwErrno(place);
      forgetName(workPath);
    } else {
      try {
        renameFile(workPath, targetPath);
      } catch (RunError& error) {
        error.place = place;
        throw;
      }
      const SignalBlock block;
      forgetName(workPath);
    }
    file.workName.clear();
  }
  file.done = true;
  const int fd = file.file.release();
  ::close(fd);
}

std::string keepWorkFile(WorkFile& file, const std::string& keptTag) {
  syncFile(file);
  std::string kept;
  if (file.workName.empty()) {
    kept = nameExclusively(file, keptTag, nullptr);
  } else {
    // A free name first, then the work name moved onto it.
    int placeholder = -1;
    kept = nameExclusively(file, keptTag, &placeholder);
    ::close(placeholder);
    const std::string workPath = pathIn(file.directory, file.workName);
    const SignalBlock block;
    if (::rename(workPath.c_str(), pathIn(file.directory, kept).c_str()) != 0) {
      const int error = errno;
      ::unlink(pathIn(file.directory, kept).c_str());
      errno = error;
      throwErrno("keeping the work file of " + file.target);
    }
    forgetName(workPath);
    file.workName.clear();
  }
  file.done = true;
  file.file = Descriptor();
  return kept;
}

void discardWorkFile(WorkFile& file) {
  if (!file.workName.empty()) forgetAndUnlink(pathIn(file.directory, file.workName));
  file.workName.clear();
  file.file = Descriptor();
  file.done = true;
}

long workFileProcess(const std::string& name, const std::string& tag) {
  const std::string middle = "." + tag + "-";
  const std::size_t at = name.rfind(middle);
  if (at == std::string::npos || at == 0) return 0;
  const std::size_t dash = name.find('-', at + middle.size());
  if (dash == std::string::npos) return 0;
  auto digitsOnly = [](const std::string& text) {
    if (text.empty() || text.size() > 9) return false;
    for (const char c : text) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  };
  const std::string pid = name.substr(at + middle.size(), dash - at - middle.size());
  if (!digitsOnly(pid) || !digitsOnly(name.substr(dash + 1))) return 0;
  return std::stol(pid);
}

int removeStaleWorkFiles(const std::string& directory, const std::string& tag) {
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    const long pid = workFileProcess(name, tag);
    if (pid <= 0 || pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // its run goes on
    const std::string path = pathIn(directory, name);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

bool syncDirectoryIfPossible(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  // A directory that cannot be synced at all (EINVAL) is as durable as it
  // gets.
  const bool synced = result == 0 || errno == EINVAL;
  ::close(fd);
  return synced;
}

void setUnnamedWorkFilesRefused(bool refused) { unnamedOption = refused ? 1 : 0; }

void installWorkFileCleanup() {
  struct sigaction action {};
  action.sa_handler = removeWorkFilesAndEnd;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : kEndingSignals) sigaddset(&action.sa_mask, signalNumber);
  for (int signalNumber : kEndingSignals) {
    struct sigaction previous {};
    ::sigaction(signalNumber, nullptr, &previous);
    // A signal ignored by whoever started the program stays ignored.
    if (previous.sa_handler == SIG_IGN) continue;
    ::sigaction(signalNumber, &action, nullptr);
  }
}

Descriptor createRunFile(const std::string& directory, const std::string& target, const std::string& tag, mode_t mode) {
  const int fd = unnamedFilesRefused() ? -1 : ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd >= 0) return Descriptor(fd);
  if (unnamedFilesRefused()) errno = EOPNOTSUPP;
  if (!tmpfileUnsupported(errno)) throwErrno("creating a work file for " + target);
  WorkFile named;
  named.directory = directory;
  named.target = target;
  named.tag = tag;
  // Its name lives only while the signals are held, so that nothing but
  // kill -9 can leave it for the next run's clean-up.
  const SignalBlock block;
  int created = -1;
  const std::string name = nameExclusively(named, tag + "-run", &created, mode);
  ::unlink(pathIn(directory, name).c_str());
  return Descriptor(created);
}

void commitWorkFileUnsynced(WorkFile& file) {
  const std::string targetPath = pathIn(file.directory, file.target);
  const SignalBlock block;
  // An unnamed file takes a work name first: the close must come before
  // the file has the target's name, and a closed unnamed file is gone.
  if (file.workName.empty()) file.workName = nameExclusively(file, file.tag, nullptr);
  const std::string workPath = pathIn(file.directory, file.workName);
  auto fail = [&file](const std::string& place) {
    const int error = errno;
    discardWorkFile(file);
    errno = error;
    throwErrno(place);
  };
  if (::close(file.file.release()) != 0) fail("writing " + file.target);
  if (::rename(workPath.c_str(), targetPath.c_str()) != 0) fail("putting " + file.target + " in place");
  forgetName(workPath);
  file.workName.clear();
  file.done = true;
}

namespace {

bool onlyDigits(const std::string& text, std::size_t from, std::size_t to) {
  if (to <= from || to - from > 9) return false;
  for (std::size_t at = from; at < to; ++at) {
    if (text[at] < '0' || text[at] > '9') return false;
  }
  return true;
}

// The process number of a work file of `target`, TARGET.TAG-PID-N or
// TARGET.TAG-run-PID-N; 0 for any other name.
long workFileProcessOf(const std::string& name, const std::string& target, const std::string& tag) {
  const std::string prefix = target + "." + tag + "-";
  if (name.compare(0, prefix.size(), prefix) != 0) return 0;
  std::size_t at = prefix.size();
  if (name.compare(at, 4, "run-") == 0) at += 4;
  const std::size_t dash = name.find('-', at);
  if (dash == std::string::npos || !onlyDigits(name, at, dash) || !onlyDigits(name, dash + 1, name.size())) return 0;
  return std::stol(name.substr(at, dash - at));
}

}  // namespace

int removeStaleWorkFilesOf(const std::string& directory, const std::string& target, const std::string& tag) {
  DIR* listing = ::opendir(directory.c_str());
  // A directory that cannot be read holds nothing this run can see.
  if (listing == nullptr) return 0;
  const int directoryFd = ::dirfd(listing);
  int removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const long pid = workFileProcessOf(entry->d_name, target, tag);
    if (pid <= 0) continue;
    if (pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) continue;  // its run goes on
    struct stat info {};
    if (::fstatat(directoryFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::unlinkat(directoryFd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

void installWorkFileCleanup(void (*alsoOnSignal)()) {
  gAlsoOnSignal = alsoOnSignal;
  installWorkFileCleanup();
}
