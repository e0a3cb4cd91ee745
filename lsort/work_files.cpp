#include "work_files.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "failure.h"
#include "lsort.h"
#include "progress.h"

namespace lsort {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) ::close(fd);
    fd = std::exchange(other.fd, -1);
  }
  return *this;
}

Descriptor::~Descriptor() {
  if (fd >= 0) ::close(fd);
}

void writeAll(int fd, const unsigned char* bytes, std::size_t n, const std::string& place) {
  while (n > 0) {
    const ssize_t put = ::write(fd, bytes, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      throwErrno(place);
    }
    bytes += put;
    n -= static_cast<std::size_t>(put);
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

OutputWorkFile::OutputWorkFile(const std::string& outputName) {
  for (int attempt = 0;; ++attempt) {
    name = outputName + ".lsort-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    const SignalBlock block;
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      file.fd = fd;
      if (name.size() < sizeof gWorkFileName) std::memcpy(gWorkFileName, name.c_str(), name.size() + 1);
      return;
    }
    if (errno != EEXIST || attempt == 100) throwErrno("creating a work file beside " + outputName);
  }
}

OutputWorkFile::~OutputWorkFile() {
  const SignalBlock block;
  if (!placed) ::unlink(name.c_str());
  gWorkFileName[0] = '\0';
}

void OutputWorkFile::putInPlace(const std::string& outputName) {
  const int fd = std::exchange(file.fd, -1);
  if (::close(fd) != 0) throwErrno("writing " + outputName);
  const SignalBlock block;
  if (::rename(name.c_str(), outputName.c_str()) != 0) throwErrno("putting " + outputName + " in place");
  placed = true;
  gWorkFileName[0] = '\0';
}

Descriptor runWorkFile(const std::string& outputName) {
  const std::string place = "creating a work file beside " + outputName;
  const int fd = ::open(directoryOf(outputName).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return Descriptor(fd);
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) throwErrno(place);
  for (int attempt = 0;; ++attempt) {
    const std::string name =
        outputName + ".lsort-run-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    const SignalBlock block;
    const int named = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (named >= 0) {
      ::unlink(name.c_str());
      return Descriptor(named);
    }
    if (errno != EEXIST || attempt == 100) throwErrno(place);
  }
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
