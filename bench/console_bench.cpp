// Console benchmark: one million progress-row updates (cursor to row 1,
// a text, a number, end of line), as the programs do for every record or
// byte they read, into the screen model with
//   (a) the terminal presentation drawing on a pseudo-terminal that a
//       thread reads empty, as a terminal emulator would;
//   (b) the plain presentation, standard output on /dev/null;
//   (c) the memory console, for reference.
// Usage: console_bench [updates]. Prints the time per update of each and
// the ratio terminal / plain, which should stay at most 2.
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "console.h"

namespace {

double updateSeconds(long updates) {
  const auto start = std::chrono::steady_clock::now();
  for (long n = 1; n <= updates; ++n) {
    locate(1, 1);
    printText("Reading record #");
    printNumber(n);
    endLine();
  }
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(end - start).count();
}

// Runs the updates with standard output pointed at `fd`; the console is
// started on it, so it chooses its presentation from what `fd` is.
double onStandardOutput(int fd, long updates) {
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(fd, STDOUT_FILENO);
  startConsole();
  clearScreen();
  const double seconds = updateSeconds(updates);
  stopConsole();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  return seconds;
}

struct TerminalRun {
  double seconds;
  long long bytesDrawn;
};

TerminalRun onPseudoTerminal(long updates) {
  int master = -1;
  int slave = -1;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    std::perror("openpty");
    std::exit(1);
  }
  std::atomic<long long> drained{0};
  std::thread drain([master, &drained] {
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(master, buffer, sizeof buffer)) > 0) drained += got;
  });
  const double seconds = onStandardOutput(slave, updates);
  ::close(slave);  // the reader sees the end once the last holder is gone
  drain.join();
  ::close(master);
  return {seconds, drained.load()};
}

}  // namespace

int main(int argc, char** argv) {
  const long updates = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  double terminal = 1e9;
  double plain = 1e9;
  double memory = 1e9;
  long long drawn = 0;
  for (int round = 0; round < 3; ++round) {  // the best of three rounds
    const TerminalRun run = onPseudoTerminal(updates);
    if (run.seconds < terminal) {
      terminal = run.seconds;
      drawn = run.bytesDrawn;
    }
    const int null = ::open("/dev/null", O_WRONLY);
    plain = std::min(plain, onStandardOutput(null, updates));
    ::close(null);
    startMemoryConsole(25, 80);
    memory = std::min(memory, updateSeconds(updates));
  }
  const double perUpdate = 1e9 / static_cast<double>(updates);
  std::printf("console_bench: %ld progress-row updates, best of 3\n", updates);
  std::printf("  terminal (pseudo-terminal): %8.3f s  %7.1f ns/update  %lld bytes drawn\n", terminal,
              terminal * perUpdate, drawn);
  std::printf("  plain (/dev/null):          %8.3f s  %7.1f ns/update\n", plain, plain * perUpdate);
  std::printf("  memory console:             %8.3f s  %7.1f ns/update\n", memory, memory * perUpdate);
  std::printf("  terminal / plain:           %8.2f\n", terminal / plain);
  return 0;
}
