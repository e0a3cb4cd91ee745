#include "work_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "failure.h"
#include "lsort.h"
#include "progress.h"

namespace lsort {

void writeAll(int fd, const unsigned char* bytes, std::size_t n, const std::string& place) {
  if (const int failure = ::writeAll(fd, bytes, n); failure != 0) {
    errno = failure;
    throwErrno(place);
  }
}

namespace {

// The output's work file, known to the signal handler so that it can
// remove it. Set and cleared with the signals blocked.
char gWorkFileName[PATH_MAX + 64] = {};

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

struct SignalBlock {
  sigset_t previous;
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int signalNumber : kEndingSignals) sigaddset(&set, signalNumber);
    ::sigprocmask(SIG_BLOCK, &set, &previous);
  }
  ~SignalBlock() { ::sigprocmask(SIG_SETMASK, &previous, nullptr); }
};

extern "C" void removeWorkFileAndEnd(int signalNumber) {
  if (gWorkFileName[0] != '\0') ::unlink(gWorkFileName);
  if (gProgressShown) {
    static const char erase[] = "\0338\033[K";
    [[maybe_unused]] const ssize_t ignored = ::write(1, erase, sizeof erase - 1);
  }
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

}  // namespace

std::string directoryOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : name.substr(0, slash);
}

namespace {

constexpr int kAttempts = 100;

// Sets the name the signal handler removes; with the signals blocked.
void rememberWorkName(const std::string& name) {
  if (name.size() < sizeof gWorkFileName) {
    std::memcpy(gWorkFileName, name.c_str(), name.size() + 1);
  } else {
    gWorkFileName[0] = '\0';
  }
}

std::string workName(const std::string& finalName, bool run, int attempt) {
  return finalName + (run ? ".lsort-run-" : ".lsort-") + std::to_string(::getpid()) + "-" + std::to_string(attempt);
}

// A name for an unnamed file: through its descriptor where the process may
// (root), else through its entry in /proc.
int linkDescriptor(int fd, const std::string& name) {
  if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOENT && errno != EPERM) return -1;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
}

// NAME.lsort-PID-N or NAME.lsort-run-PID-N: its process number, else 0.
pid_t workFileProcess(const std::string& entry, const std::string& base) {
  if (entry.compare(0, base.size(), base) != 0) return 0;
  std::size_t at = base.size();
  if (entry.compare(at, 6, ".lsort") != 0) return 0;
  at += 6;
  if (entry.compare(at, 5, "-run-") == 0) {
    at += 5;
  } else if (entry.compare(at, 1, "-") == 0) {
    at += 1;
  } else {
    return 0;
  }
  long long pid = 0;
  const std::size_t digits = at;
  while (at < entry.size() && entry[at] >= '0' && entry[at] <= '9' && pid < (1LL << 31)) {
    pid = pid * 10 + (entry[at] - '0');
    ++at;
  }
  if (at == digits || at >= entry.size() || entry[at] != '-' || pid <= 0 || pid >= (1LL << 31)) return 0;
  ++at;
  if (at == entry.size()) return 0;
  for (; at < entry.size(); ++at) {
    if (entry[at] < '0' || entry[at] > '9') return 0;
  }
  return static_cast<pid_t>(pid);
}

}  // namespace

WorkFile createWorkFile(const std::string& finalName, mode_t mode, bool run) {
  const std::string place = "creating a work file beside " + finalName;
  WorkFile work;
  const int fd = ::open(directoryOf(finalName).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd >= 0) {
    work.file.fd = fd;
    return work;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) throwErrno(place);
  for (int attempt = 0;; ++attempt) {
    std::string name = workName(finalName, run, attempt);
    const SignalBlock block;
    const int named = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (named >= 0) {
      work.file.fd = named;
      if (run) {
        ::unlink(name.c_str());
      } else {
        work.name = std::move(name);
      }
      return work;
    }
    if (errno != EEXIST || attempt == kAttempts) throwErrno(place);
  }
}

void commitWorkFile(WorkFile& work, const std::string& finalName) {
  const SignalBlock block;
  if (work.name.empty()) {
    for (int attempt = 0;; ++attempt) {
      std::string name = workName(finalName, false, attempt);
      if (linkDescriptor(work.file.fd, name) == 0) {
        work.name = std::move(name);
        rememberWorkName(work.name);
        break;
      }
      if (errno != EEXIST || attempt == kAttempts) throwErrno("putting " + finalName + " in place");
    }
  }
  const int fd = std::exchange(work.file.fd, -1);
  auto unname = [&] {
    ::unlink(work.name.c_str());
    work.name.clear();
    gWorkFileName[0] = '\0';
  };
  if (::close(fd) != 0) {
    const int saved = errno;
    unname();
    errno = saved;
    throwErrno("writing " + finalName);
  }
  if (::rename(work.name.c_str(), finalName.c_str()) != 0) {
    const int saved = errno;
    unname();
    errno = saved;
    throwErrno("putting " + finalName + " in place");
  }
  work.name.clear();
  gWorkFileName[0] = '\0';
}

void removeStaleWorkFiles(const std::string& finalName) {
  const std::string directory = directoryOf(finalName);
  const std::size_t slash = finalName.rfind('/');
  const std::string base = slash == std::string::npos ? finalName : finalName.substr(slash + 1);
  DIR* listing = ::opendir(directory.c_str());
  // A directory that cannot be read holds nothing this run can see: the
  // sort goes on, and its own work files fail where they would.
  if (listing == nullptr) return;
  const int dirFd = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const pid_t pid = workFileProcess(entry->d_name, base);
    if (pid == 0) continue;
    if (pid != ::getpid() && (::kill(pid, 0) == 0 || errno != ESRCH)) continue;
    struct stat status {};
    if (::fstatat(dirFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) continue;
    ::unlinkat(dirFd, entry->d_name, 0);
  }
  ::closedir(listing);
}

OutputWorkFile::OutputWorkFile(const std::string& outputName) {
  const SignalBlock block;
  work = createWorkFile(outputName, 0666, false);
  if (!work.name.empty()) rememberWorkName(work.name);
}

OutputWorkFile::~OutputWorkFile() {
  const SignalBlock block;
  if (!placed && !work.name.empty()) ::unlink(work.name.c_str());
  gWorkFileName[0] = '\0';
}

void OutputWorkFile::putInPlace(const std::string& outputName) {
  commitWorkFile(work, outputName);
  placed = true;
}

Descriptor runWorkFile(const std::string& outputName) {
  return std::move(createWorkFile(outputName, 0600, true).file);
}

}  // namespace lsort

void installSortSignalHandlers() {
  using namespace lsort;
  struct sigaction action {};
  action.sa_handler = removeWorkFileAndEnd;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : kEndingSignals) sigaddset(&action.sa_mask, signalNumber);
  for (int signalNumber : kEndingSignals) {
    struct sigaction previous {};
    ::sigaction(signalNumber, nullptr, &previous);
    // A signal ignored by whoever started LSORT stays ignored.
    if (previous.sa_handler == SIG_IGN) continue;
    ::sigaction(signalNumber, &action, nullptr);
  }
}
