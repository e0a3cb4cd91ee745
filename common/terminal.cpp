// The terminal presentation, raw mode and the terminal's restore.
#include "terminal.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "cp437.h"
#include "standard_output.h"

namespace {

constexpr long kFrameIntervalNs = 33'000'000;  // about 30 frames a second
constexpr long kBeepPauseNs = 440'000'000;     // 8 clock ticks
constexpr unsigned kProgressCallsPerClockRead = 64;

// What the signal handlers need, kept apart from the model so that they
// touch nothing the program may be changing: the terminal modes to restore
// and the row the cursor is parked on.
termios savedModes{};
termios rawModes{};
volatile sig_atomic_t rawModeOn = 0;
volatile sig_atomic_t terminalOutput = 0;
volatile sig_atomic_t parkRow = 1;          // the row below the last used one
volatile sig_atomic_t parkNeedsScroll = 0;  // the last used row is the last row
volatile sig_atomic_t redrawAll = 0;        // the terminal may show something else now
bool handlersInstalled = false;

void parkCursorFor(const std::vector<unsigned char>& cells, const ScreenModel& screen) {
  const int used = lastUsedRow(cells, screen.columns);
  parkNeedsScroll = used >= screen.rows ? 1 : 0;
  parkRow = std::min(used + 1, screen.rows);
}

void appendPosition(std::string& out, int row, int column) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += 'H';
}

// "ESC [ row ; 1 H" and, when the last row is used, a line feed that
// scrolls the terminal: the shell prompt then starts below the screen's
// text. Safe inside a signal handler.
void writeParkSequence() {
  char text[32];
  int n = 0;
  text[n++] = '\x1b';
  text[n++] = '[';
  char digits[12];
  int d = 0;
  for (int v = parkRow; v > 0 || d == 0; v /= 10) digits[d++] = static_cast<char>('0' + v % 10);
  while (d > 0) text[n++] = digits[--d];
  text[n++] = ';';
  text[n++] = '1';
  text[n++] = 'H';
  if (parkNeedsScroll) {
    text[n++] = '\r';
    text[n++] = '\n';
  }
  writeStandardOutput(text, static_cast<std::size_t>(n));
}

// The actions the signals had before the console's handlers, by signal
// number: the default, or a runtime's own (a sanitizer's report of a fault).
struct sigaction previousActions[_NSIG];

// Gives the terminal back, then lets the signal do what it did before the
// handler came: it is blocked while the handler runs, so it arrives again
// as soon as the handler returns, and ends the process as it would have.
extern "C" void onFatalSignal(int signalNumber) {
  const int savedErrno = errno;
  if (rawModeOn) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
  if (terminalOutput) writeParkSequence();
  errno = savedErrno;
  ::sigaction(signalNumber, &previousActions[signalNumber], nullptr);
  ::raise(signalNumber);
}

// After a stop (Ctrl-Z) and `fg`, the shell may have put its own modes
// back while a question was waiting, and written on the screen.
extern "C" void onContinue(int) {
  const int savedErrno = errno;
  if (rawModeOn) ::tcsetattr(STDIN_FILENO, TCSANOW, &rawModes);
  redrawAll = 1;
  errno = savedErrno;
}

// Every signal whose default action ends the process (with or without a
// core dump): each of them would otherwise leave the terminal without echo
// and line editing. The real-time signals end it as well.
const std::vector<int> kSignalsThatEndTheProcess = [] {
  std::vector<int> signals = {SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,  SIGBUS,  SIGFPE,
                              SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,  SIGXCPU, SIGXFSZ,
                              SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,  SIGSTKFLT};
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) signals.push_back(s);
  return signals;
}();

}  // namespace

bool terminalIsDumb() {
  const char* term = std::getenv("TERM");
  return term == nullptr || term[0] == '\0' || std::strcmp(term, "dumb") == 0;
}

void drawTerminal(TerminalView& view, const ScreenModel& screen) {
  if (view.stopped) return;
  std::string& frame = view.frame;
  frame.clear();
  if (redrawAll) {
    redrawAll = 0;
    view.cleared = false;
  }
  if (!view.cleared) {
    frame += "\x1b[H\x1b[2J";
    view.shown.assign(screen.cells.size(), ' ');
    view.cleared = true;
    view.shownRow = 0;
  }
  const auto width = static_cast<std::size_t>(screen.columns);
  for (int r = 1; r <= screen.rows; ++r) {
    const std::size_t start = static_cast<std::size_t>(r - 1) * width;
    const unsigned char* model = screen.cells.data() + start;
    unsigned char* shown = view.shown.data() + start;
    if (std::memcmp(model, shown, width) == 0) continue;
    std::size_t end = width;
    while (end > 0 && isBlankCell(model[end - 1])) --end;
    appendPosition(frame, r, 1);
    appendCodePage437AsUtf8(frame, std::string_view(reinterpret_cast<const char*>(model), end));
    if (end < width) frame += "\x1b[K";
    std::memcpy(shown, model, width);
  }
  if (!frame.empty() || view.shownRow != screen.row || view.shownColumn != screen.column) {
    appendPosition(frame, screen.row, screen.column);
    view.shownRow = screen.row;
    view.shownColumn = screen.column;
    parkCursorFor(view.shown, screen);
    writeStandardOutput(frame);
  }
  clock_gettime(CLOCK_MONOTONIC_COARSE, &view.nextFrame);
  view.nextFrame.tv_nsec += kFrameIntervalNs;
  if (view.nextFrame.tv_nsec >= 1'000'000'000) {
    view.nextFrame.tv_nsec -= 1'000'000'000;
    ++view.nextFrame.tv_sec;
  }
}

bool frameTimeReached(const TerminalView& view) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return now.tv_sec > view.nextFrame.tv_sec ||
         (now.tv_sec == view.nextFrame.tv_sec && now.tv_nsec >= view.nextFrame.tv_nsec);
}

bool progressFrameDue(TerminalView& view, const ScreenModel& screen) {
  // The row shown at the last "yes" is drawn now, whole, as one frame.
  if (view.progressFrameDue) {
    view.progressFrameDue = false;
    drawTerminal(view, screen);
    return false;
  }
  if (++view.progressCallsSinceClock < kProgressCallsPerClockRead) return false;
  view.progressCallsSinceClock = 0;
  if (!frameTimeReached(view)) return false;
  view.progressFrameDue = true;
  return true;
}

std::int64_t progressFrameDueWithin(TerminalView& view, const ScreenModel& screen, std::int64_t steps) {
  std::int64_t step = 0;
  if (steps > 0 && view.progressFrameDue) {
    view.progressFrameDue = false;
    drawTerminal(view, screen);
    step = 1;
  }
  while (step < steps) {
    // The calls before the one that reads the clock all say no, and are
    // counted at once.
    const std::int64_t toClock = kProgressCallsPerClockRead - view.progressCallsSinceClock;
    if (steps - step < toClock) {
      view.progressCallsSinceClock += static_cast<unsigned>(steps - step);
      return steps;
    }
    step += toClock - 1;
    view.progressCallsSinceClock = 0;
    if (frameTimeReached(view)) {
      view.progressFrameDue = true;
      return step;
    }
    ++step;
  }
  return steps;
}

void soundBell() {
  writeStandardOutput("\a", 1);
  timespec pause{0, kBeepPauseNs};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

void startTerminalRestore(bool outputIsTerminal) {
  terminalOutput = outputIsTerminal ? 1 : 0;
  parkRow = 1;
  parkNeedsScroll = 0;
}

void restoreTerminalOnSignals() {
  if (handlersInstalled) return;
  handlersInstalled = true;
  struct sigaction action {};
  action.sa_handler = onFatalSignal;
  sigemptyset(&action.sa_mask);
  for (int s : kSignalsThatEndTheProcess) {
    struct sigaction& old = previousActions[s];
    ::sigaction(s, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // keep a signal ignored by whoever started us ignored
    ::sigaction(s, &action, nullptr);
  }
  struct sigaction cont {};
  cont.sa_handler = onContinue;
  cont.sa_flags = SA_RESTART;
  sigemptyset(&cont.sa_mask);
  ::sigaction(SIGCONT, &cont, nullptr);
}

bool terminalRedrawPending() { return redrawAll != 0; }

void enterRawMode() {
  if (rawModeOn) return;
  if (::tcgetattr(STDIN_FILENO, &savedModes) != 0) return;
  rawModes = savedModes;
  rawModes.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON | ISTRIP | INPCK | BRKINT));
  rawModes.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | IEXTEN));
  rawModes.c_lflag |= ISIG;
  rawModes.c_cflag |= CS8;
  rawModes.c_cc[VMIN] = 1;
  rawModes.c_cc[VTIME] = 0;
  rawModeOn = 1;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &rawModes) != 0) rawModeOn = 0;
}

void restoreTerminalModes() {
  if (rawModeOn) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
    rawModeOn = 0;
  }
}

void finishTerminal(TerminalView& view, const ScreenModel& screen) {
  restoreTerminalModes();
  if (!view.stopped) {
    drawTerminal(view, screen);
    parkCursorFor(view.shown, screen);
    writeParkSequence();
  }
  view.stopped = true;
  terminalOutput = 0;
}

void resumeTerminal(TerminalView& view) {
  view.stopped = false;
  terminalOutput = 1;
}
