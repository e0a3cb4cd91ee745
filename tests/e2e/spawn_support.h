// Starting a built program with its standard descriptors as a test wants
// them (closed, on /dev/zero, on a pipe the test holds), without waiting
// for it: for runs beside each other, kills at chosen moments and looks at
// a running process.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace testing_support {

enum class Input { Pipe, Closed, DevZero, DevNull };
// Output::Pipe lets the test read the output while the program runs
// (waitForOutput), to know how far it has got.
enum class Output { File, Closed, Pipe };

struct SpawnOptions {
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;
  std::string fakeDate;
  Input input = Input::DevNull;
  Output output = Output::File;
  rlim_t fileSizeLimit = RLIM_INFINITY;
};

struct Spawned {
  pid_t pid = -1;
  int inputPipe = -1;   // the writing end, for Input::Pipe
  int outputFile = -1;  // standard output and error, for Output::File
  int outputPipe = -1;  // the reading end, for Output::Pipe
  std::string output;   // what has been read from outputPipe so far
};

inline Spawned spawnProgram(const std::filesystem::path& program, const std::filesystem::path& directory,
                            const SpawnOptions& options) {
  std::vector<std::string> argv = programCommand(program, options.arguments);
  std::vector<std::string> envStrings = programEnvironment(options.environment, options.fakeDate);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  Spawned spawned;
  int pipeEnds[2] = {-1, -1};
  if (options.input == Input::Pipe && ::pipe(pipeEnds) != 0) std::abort();
  if (options.output == Output::File) spawned.outputFile = ::memfd_create("output", 0);
  int outputEnds[2] = {-1, -1};
  if (options.output == Output::Pipe && ::pipe2(outputEnds, O_CLOEXEC) != 0) std::abort();
  spawned.pid = ::fork();
  if (spawned.pid == 0) {
    switch (options.input) {
      case Input::Pipe:
        ::dup2(pipeEnds[0], 0);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        break;
      case Input::Closed: ::close(0); break;
      case Input::DevZero: ::dup2(::open("/dev/zero", O_RDONLY), 0); break;
      case Input::DevNull: ::dup2(::open("/dev/null", O_RDONLY), 0); break;
    }
    if (options.output == Output::File) {
      ::dup2(spawned.outputFile, 1);
      ::dup2(spawned.outputFile, 2);
    } else if (options.output == Output::Pipe) {
      ::dup2(outputEnds[1], 1);
      ::dup2(outputEnds[1], 2);
    } else {
      ::close(1);
      ::close(2);
    }
    for (int fd = 3; fd < 64; ++fd) ::close(fd);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    if (options.fileSizeLimit != RLIM_INFINITY) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(124);
    }
    removeFakeTimeLeftovers(::getpid());
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  if (options.input == Input::Pipe) {
    ::close(pipeEnds[0]);
    spawned.inputPipe = pipeEnds[1];
  }
  if (options.output == Output::Pipe) {
    ::close(outputEnds[1]);
    spawned.outputPipe = outputEnds[0];
  }
  return spawned;
}

// Reads more of the output of Output::Pipe: false at its end, or when
// nothing came for 30 s (a run that hangs fails its test instead of
// stopping the suite).
inline bool readMoreOutput(Spawned& spawned) {
  for (;;) {
    pollfd ready{spawned.outputPipe, POLLIN, 0};
    const int polled = ::poll(&ready, 1, 30000);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    char buffer[4096];
    const ssize_t got = ::read(spawned.outputPipe, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    spawned.output.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
}

// Waits until the program's output (Output::Pipe) holds `text`: the
// program has got that far. False when the output ended first.
inline bool waitForOutput(Spawned& spawned, const std::string& text) {
  while (spawned.output.find(text) == std::string::npos) {
    if (!readMoreOutput(spawned)) return false;
  }
  return true;
}

// The fixed date through libfaketime preloaded directly: the faketime
// program itself opens a file that would take the place of a closed
// standard descriptor. False when the library is not where Debian and
// others put it.
inline bool fakeDateByPreload(SpawnOptions& options, const std::string& date) {
  for (const char* library :
       {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1", "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
        "/usr/lib/faketime/libfaketime.so.1", "/usr/lib64/faketime/libfaketime.so.1"}) {
    if (::access(library, R_OK) == 0) {
      options.environment["LD_PRELOAD"] = library;
      options.environment["FAKETIME"] = date + " 12:00:00";
      options.environment["ASAN_OPTIONS"] = "verify_asan_link_order=0";
      return true;
    }
  }
  return false;
}

inline void sendInput(Spawned& spawned, const std::string& text) {
  ::signal(SIGPIPE, SIG_IGN);
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t put = ::write(spawned.inputPipe, text.data() + sent, text.size() - sent);
    if (put <= 0) break;
    sent += static_cast<std::size_t>(put);
  }
}

// Waits for the program's end: its exit status (128 + signal when a signal
// ended it) and its output.
inline RunResult waitForProgram(Spawned& spawned) {
  if (spawned.inputPipe >= 0) ::close(spawned.inputPipe);
  spawned.inputPipe = -1;
  if (spawned.outputPipe >= 0) {
    while (readMoreOutput(spawned)) {
    }
    ::close(spawned.outputPipe);
    spawned.outputPipe = -1;
  }
  int status = 0;
  while (::waitpid(spawned.pid, &status, 0) < 0 && errno == EINTR) {
  }
  removeFakeTimeLeftovers(spawned.pid);
  RunResult result;
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (spawned.outputFile >= 0) {
    ::lseek(spawned.outputFile, 0, SEEK_SET);
    result.output = readAllFd(spawned.outputFile);
    ::close(spawned.outputFile);
    spawned.outputFile = -1;
  }
  if (result.output.empty()) result.output = spawned.output;
  return result;
}

inline RunResult runWith(const std::filesystem::path& program, const std::filesystem::path& directory,
                         const SpawnOptions& options) {
  Spawned spawned = spawnProgram(program, directory, options);
  return waitForProgram(spawned);
}

}  // namespace testing_support
