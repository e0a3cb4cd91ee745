// ptyrun: runs a program with a pseudo-terminal as its standard output, so
// that a benchmark measures the programs' terminal drawing, and drops what
// it draws (or keeps it in a file). A lean stand-in for `script -qc`, whose
// own waits (about 20 ms a run) would swamp the short cases.
//
//   ptyrun [--rows R] [--cols C] [--stdin FILE] [--out FILE] PROGRAM ARG...
//
// Standard input is FILE when given (the answers of a dialogue, read as from
// a pipe), else the terminal. The exit status is the program's, or 128 plus
// the signal that ended it.
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr const char* kUsage = "usage: ptyrun [--rows R] [--cols C] [--stdin FILE] [--out FILE] PROGRAM ARG...\n";

struct PtyRunOptions {
  unsigned short rows = 25;
  unsigned short cols = 80;
  const char* stdinFile = nullptr;
  const char* outFile = nullptr;
  char** command = nullptr;
};

bool parseSize(const char* text, unsigned short& out) {
  const std::string_view view(text);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (error != std::errc() || end != view.data() + view.size() || value == 0 || value > 1000) return false;
  out = static_cast<unsigned short>(value);
  return true;
}

bool parseArguments(int argc, char** argv, PtyRunOptions& options) {
  int i = 1;
  for (; i + 1 < argc; i += 2) {
    const std::string_view word(argv[i]);
    if (word == "--rows") {
      if (!parseSize(argv[i + 1], options.rows)) return false;
    } else if (word == "--cols") {
      if (!parseSize(argv[i + 1], options.cols)) return false;
    } else if (word == "--stdin") {
      options.stdinFile = argv[i + 1];
    } else if (word == "--out") {
      options.outFile = argv[i + 1];
    } else {
      break;
    }
  }
  if (i < argc && std::string_view(argv[i]) == "--") ++i;
  if (i >= argc) return false;
  options.command = argv + i;
  return true;
}

bool writeAll(int fd, const char* bytes, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, bytes, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  PtyRunOptions options;
  if (!parseArguments(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  int input = -1;
  if (options.stdinFile != nullptr) {
    input = ::open(options.stdinFile, O_RDONLY | O_CLOEXEC);
    if (input < 0) {
      std::fprintf(stderr, "ptyrun: cannot open %s: %s\n", options.stdinFile, std::strerror(errno));
      return 2;
    }
  }
  int out = -1;
  if (options.outFile != nullptr) {
    out = ::open(options.outFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
      std::fprintf(stderr, "ptyrun: cannot create %s: %s\n", options.outFile, std::strerror(errno));
      return 2;
    }
  }

  struct winsize size {};
  size.ws_row = options.rows;
  size.ws_col = options.cols;
  int master = -1;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) {
    std::fprintf(stderr, "ptyrun: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
    return 2;
  }
  if (child == 0) {
    if (input >= 0) ::dup2(input, 0);
    ::execvp(options.command[0], options.command);
    std::fprintf(stderr, "ptyrun: cannot run %s: %s\n", options.command[0], std::strerror(errno));
    ::_exit(127);
  }
  if (input >= 0) ::close(input);

  // Read until every holder of the terminal's other side has closed it (EIO).
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (out >= 0 && !writeAll(out, buffer, static_cast<std::size_t>(got))) {
      std::fprintf(stderr, "ptyrun: cannot write %s: %s\n", options.outFile, std::strerror(errno));
      ::close(out);
      out = -1;
    }
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 2;
  }
  if (out >= 0) ::close(out);
  ::close(master);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
