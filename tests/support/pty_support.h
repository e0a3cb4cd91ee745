// Running a built program on a pseudo-terminal, as a user at a terminal
// would: keys sent in steps (after a text has appeared, after a pause),
// everything the program wrote collected, its exit status, and the terminal
// modes it left behind. terminalScreen() replays the collected output on a
// small terminal model, so a test can check what the screen shows.
//
//   PtyOptions options;
//   options.steps = {{"Starting date? ", 0, "910101\r"}};
//   const PtyResult run = runOnPty(programPath("mtally"), dir.path(), options);
//   const TerminalScreen screen = terminalScreen(run.output, 25, 80);
//
// Standard input, output and error of the program are all the terminal.
#pragma once

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace testing_support {

// One step of the dialogue: wait until the screen shows `waitFor` (not at
// all when empty; the screen's rows are searched as full-width lines
// joined by line feeds, so "Name? " is found at the end of a row), then
// pause `delayMs`, then send `keys` and, when `signal` is not 0, send that
// signal to the program.
struct PtyStep {
  std::string waitFor;
  int delayMs = 0;
  std::string keys;
  int signal = 0;
};

struct PtyOptions {
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;  // added to a small base
  std::string fakeDate;                            // "1995-02-14": run under faketime
  int rows = 25;
  int columns = 80;
  std::vector<PtyStep> steps;
  int timeoutMs = 30000;  // the program is killed when it runs longer
};

struct PtyResult {
  int exitStatus = -1;     // exit status, or 128 + signal
  bool timedOut = false;   // killed after timeoutMs, or a waitFor text never came
  std::string output;      // everything written to the terminal, escape sequences included
  bool modesRead = false;  // finalModes holds the terminal's modes after the program ended
  termios finalModes{};
};

// What a terminal shows after it received some output: the rows as UTF-8
// text without trailing blanks (unless kept), the cursor (from 1), the
// bells rung. Knows
// the sequences the console sends (cursor position, erase in display and
// in line, CR, LF, BS, BEL); other sequences are skipped.
struct TerminalScreen {
  std::vector<std::string> rows;
  int cursorRow = 1;
  int cursorColumn = 1;
  int bells = 0;
};

inline TerminalScreen terminalScreen(const std::string& output, int rows, int columns,
                                     bool keepTrailingBlanks = false) {
  std::vector<std::vector<std::string>> cells(static_cast<std::size_t>(rows),
                                              std::vector<std::string>(static_cast<std::size_t>(columns), " "));
  int row = 0;
  int column = 0;
  bool pendingWrap = false;  // a character went into the last column
  int bells = 0;
  auto lineFeed = [&] {
    if (row == rows - 1) {
      cells.erase(cells.begin());
      cells.emplace_back(static_cast<std::size_t>(columns), " ");
    } else {
      ++row;
    }
  };
  auto eraseRowFrom = [&](int r, int from) {
    for (int c = from; c < columns; ++c) cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)].assign(1, ' ');
  };
  std::size_t i = 0;
  while (i < output.size()) {
    const unsigned char b = static_cast<unsigned char>(output[i]);
    if (b == 0x1B) {
      if (i + 1 < output.size() && output[i + 1] == '[') {
        std::size_t j = i + 2;
        std::string params;
        while (j < output.size() && static_cast<unsigned char>(output[j]) >= 0x20 &&
               static_cast<unsigned char>(output[j]) <= 0x3F) {
          params += output[j++];
        }
        if (j >= output.size()) break;
        const char final = output[j];
        std::vector<int> numbers;
        if (params.empty() || params[0] != '?') {
          int value = 0;
          bool any = false;
          for (char c : params) {
            if (c >= '0' && c <= '9') {
              value = value * 10 + (c - '0');
              any = true;
            } else if (c == ';') {
              numbers.push_back(any ? value : 0);
              value = 0;
              any = false;
            }
          }
          numbers.push_back(any ? value : 0);
          auto number = [&](std::size_t k, int fallback) {
            return k < numbers.size() && numbers[k] > 0 ? numbers[k] : fallback;
          };
          if (final == 'H' || final == 'f') {
            row = std::min(number(0, 1), rows) - 1;
            column = std::min(number(1, 1), columns) - 1;
            pendingWrap = false;
          } else if (final == 'J') {
            const int mode = numbers.empty() ? 0 : numbers[0];
            if (mode == 2 || mode == 3) {
              for (int r = 0; r < rows; ++r) eraseRowFrom(r, 0);
            } else if (mode == 0) {
              eraseRowFrom(row, column);
              for (int r = row + 1; r < rows; ++r) eraseRowFrom(r, 0);
            }
          } else if (final == 'K') {
            if (numbers.empty() || numbers[0] == 0)
              eraseRowFrom(row, column);
            else if (numbers[0] == 2)
              eraseRowFrom(row, 0);
          }
        }
        i = j + 1;
      } else {
        i += 2;  // a two-byte sequence
      }
      continue;
    }
    if (b == '\r') {
      column = 0;
      pendingWrap = false;
      ++i;
      continue;
    }
    if (b == '\n') {
      lineFeed();
      pendingWrap = false;
      ++i;
      continue;
    }
    if (b == '\b') {
      if (column > 0) --column;
      pendingWrap = false;
      ++i;
      continue;
    }
    if (b == '\a') {
      ++bells;
      ++i;
      continue;
    }
    if (b < 0x20) {
      ++i;
      continue;
    }
    std::size_t length = 1;
    if (b >= 0xF0)
      length = 4;
    else if (b >= 0xE0)
      length = 3;
    else if (b >= 0xC0)
      length = 2;
    if (pendingWrap) {
      column = 0;
      lineFeed();
      pendingWrap = false;
    }
    cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = output.substr(i, length);
    if (column == columns - 1) {
      pendingWrap = true;
    } else {
      ++column;
    }
    i += length;
  }
  TerminalScreen screen;
  for (const auto& r : cells) {
    std::string text;
    for (const auto& c : r) text += c;
    if (!keepTrailingBlanks) text.erase(text.find_last_not_of(' ') + 1);
    screen.rows.push_back(text);
  }
  screen.cursorRow = row + 1;
  screen.cursorColumn = column + 1;
  screen.bells = bells;
  return screen;
}

inline PtyResult runOnPty(const std::filesystem::path& program, const std::filesystem::path& directory,
                          const PtyOptions& options = {}) {
  std::vector<std::string> argv = programCommand(program, options.arguments);
  std::map<std::string, std::string> extra = {{"TERM", "xterm"}};
  for (const auto& [key, value] : options.environment) extra[key] = value;
  std::vector<std::string> envStrings = programEnvironment(extra, options.fakeDate);

  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  PtyResult result;
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options.rows);
  size.ws_col = static_cast<unsigned short>(options.columns);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return result;
  if (pid == 0) {
    // As from a terminal emulator: signals at their defaults, none blocked,
    // whatever the test runner ignores.
    for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) ::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    removeFakeTimeLeftovers(::getpid());
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(options.timeoutMs);
  std::size_t step = 0;
  std::string screenShown;                    // the screen as one text, for waitFor
  std::size_t screenFor = std::string::npos;  // the output length screenShown was made for
  bool stepTextSeen = false;                  // the current step's waitFor has been found
  Clock::time_point sendAt{};                 // when the current step's keys go out
  bool outputOpen = true;
  bool exited = false;
  int status = 0;

  while (outputOpen || !exited) {
    if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) exited = true;
    const auto now = Clock::now();
    if (now >= deadline) {
      result.timedOut = true;
      break;
    }
    // Advance the dialogue.
    while (step < options.steps.size()) {
      const PtyStep& s = options.steps[step];
      if (!stepTextSeen) {
        if (s.waitFor.empty()) {
          stepTextSeen = true;
        } else {
          if (screenFor != result.output.size()) {
            screenShown.clear();
            for (const std::string& r : terminalScreen(result.output, options.rows, options.columns, true).rows) {
              screenShown += r + "\n";
            }
            screenFor = result.output.size();
          }
          if (screenShown.find(s.waitFor) == std::string::npos) break;
          stepTextSeen = true;
        }
        sendAt = Clock::now() + std::chrono::milliseconds(s.delayMs);
      }
      if (Clock::now() < sendAt) break;
      std::size_t sent = 0;
      while (sent < s.keys.size()) {
        const ssize_t put = ::write(master, s.keys.data() + sent, s.keys.size() - sent);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        sent += static_cast<std::size_t>(put);
      }
      if (s.signal != 0 && !exited) ::kill(pid, s.signal);
      ++step;
      stepTextSeen = false;
    }
    if (!outputOpen) {
      // Output is closed, only the exit is missing.
      ::usleep(2000);
      continue;
    }
    int waitMs = 20;
    if (step < options.steps.size() && stepTextSeen) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(sendAt - Clock::now()).count();
      waitMs = static_cast<int>(std::max<long long>(0, std::min<long long>(left, 20)));
    }
    pollfd p{master, POLLIN, 0};
    const int ready = ::poll(&p, 1, waitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0) {
      char buffer[4096];
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got > 0) {
        result.output.append(buffer, static_cast<std::size_t>(got));
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        // EIO: every holder of the terminal's other side has closed it.
        if (!exited || step >= options.steps.size()) {
          result.modesRead = ::tcgetattr(master, &result.finalModes) == 0;
        }
        outputOpen = false;
      }
    } else if (exited) {
      // Exited, and nothing more came within the wait: the output is complete
      // unless a child of the program still holds the terminal.
      result.modesRead = ::tcgetattr(master, &result.finalModes) == 0;
      outputOpen = false;
    }
  }
  if (result.timedOut && !exited) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    exited = true;
  }
  ::close(master);
  if (exited) removeFakeTimeLeftovers(pid);
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace testing_support
