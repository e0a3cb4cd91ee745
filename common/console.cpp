// The console: one screen model, three presentations (terminal, transcript,
// memory) and keyboard line input.
//
// The model is the only thing printing touches. Printing stays cheap on
// every presentation, because the programs update a progress row for every
// byte or record they read: a terminal is brought up to date at most about
// 30 times a second, by comparing the model with what the terminal shows and
// sending only the rows that differ, in one write.
#include "console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "failure.h"
#include "output_charset.h"
#include "text_number.h"

namespace {

// ---------------------------------------------------------------------------
// Code page 437

// The character each byte shows as. 0x00 is an empty cell, so it shows as a
// blank; the control bytes show as the glyphs of the PC text screen.
constexpr std::array<char32_t, 256> kCodePage437 = {
    U' ',    U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
    U' ',    U'!',    U'"',    U'#',    U'$',    U'%',    U'&',    U'\'',
    U'(',    U')',    U'*',    U'+',    U',',    U'-',    U'.',    U'/',
    U'0',    U'1',    U'2',    U'3',    U'4',    U'5',    U'6',    U'7',
    U'8',    U'9',    U':',    U';',    U'<',    U'=',    U'>',    U'?',
    U'@',    U'A',    U'B',    U'C',    U'D',    U'E',    U'F',    U'G',
    U'H',    U'I',    U'J',    U'K',    U'L',    U'M',    U'N',    U'O',
    U'P',    U'Q',    U'R',    U'S',    U'T',    U'U',    U'V',    U'W',
    U'X',    U'Y',    U'Z',    U'[',    U'\\',   U']',    U'^',    U'_',
    U'`',    U'a',    U'b',    U'c',    U'd',    U'e',    U'f',    U'g',
    U'h',    U'i',    U'j',    U'k',    U'l',    U'm',    U'n',    U'o',
    U'p',    U'q',    U'r',    U's',    U't',    U'u',    U'v',    U'w',
    U'x',    U'y',    U'z',    U'{',    U'|',    U'}',    U'~',    U'\u2302',
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};

// Characters a keyboard may send for a byte whose usual glyph is another
// one (Greek beta for 0xE1, Greek mu for 0xE6, ...).
constexpr std::array<std::pair<char32_t, unsigned char>, 6> kTypedAliases = {{
    {U'\u03B2', 0xE1}, {U'\u03BC', 0xE6}, {U'\u2126', 0xEA},
    {U'\u2205', 0xED}, {U'\u2208', 0xEE}, {U'\u2211', 0xE4},
}};

struct Utf8Glyph {
  char bytes[4];
  int length;
};

constexpr Utf8Glyph encodeUtf8(char32_t c) {
  Utf8Glyph g{{0, 0, 0, 0}, 0};
  if (c < 0x80) {
    g.bytes[0] = static_cast<char>(c);
    g.length = 1;
  } else if (c < 0x800) {
    g.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    g.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    g.length = 2;
  } else {
    g.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    g.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    g.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    g.length = 3;
  }
  return g;
}

constexpr std::array<Utf8Glyph, 256> makeGlyphs() {
  std::array<Utf8Glyph, 256> glyphs{};
  for (std::size_t i = 0; i < 256; ++i) glyphs[i] = encodeUtf8(kCodePage437[i]);
  return glyphs;
}

constexpr std::array<Utf8Glyph, 256> kGlyphs = makeGlyphs();

void appendGlyph(std::string& out, unsigned char byte) {
  const Utf8Glyph& g = kGlyphs[byte];
  out.append(g.bytes, static_cast<std::size_t>(g.length));
}

// Whether the transcript shows each cell as its character in UTF-8, or as
// its code page 437 byte: the locale's character set decides for the real
// console; a memory console shows UTF-8.
bool transcriptInUtf8 = true;

// In code page 437 a zero byte is a blank, and a control byte, which a
// reader of the text would take as a line end or an escape sequence rather
// than as its glyph, a "?" (as in the report files).
void appendTranscriptCell(std::string& out, unsigned char byte) {
  if (transcriptInUtf8) {
    appendGlyph(out, byte);
  } else if (byte == 0) {
    out.push_back(' ');
  } else {
    out.push_back(byte < 0x20 || byte == 0x7F ? '?' : static_cast<char>(byte));
  }
}

// The byte a typed character beyond ASCII stands for; -1 when code page 437
// has none.
int byteForCharacter(char32_t c) {
  for (std::size_t i = 0x80; i < 256; ++i) {
    if (kCodePage437[i] == c) return static_cast<int>(i);
  }
  for (std::size_t i = 1; i < 0x20; ++i) {
    if (kCodePage437[i] == c) return static_cast<int>(i);
  }
  if (c == kCodePage437[0x7F]) return 0x7F;
  for (const auto& [typed, byte] : kTypedAliases) {
    if (typed == c) return byte;
  }
  return -1;
}

// A UTF-8 sequence at `at`: the character and its length in bytes, or
// length 0 when the bytes there are no well-formed character beyond ASCII.
struct Utf8Character {
  char32_t c = 0;
  std::size_t length = 0;
};
Utf8Character utf8CharacterAt(std::string_view text, std::size_t at) {
  const auto first = static_cast<unsigned char>(text[at]);
  std::size_t more = 0;
  char32_t c = 0;
  if (first >= 0xC2 && first <= 0xDF) {
    more = 1;
    c = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    more = 2;
    c = first & 0x0F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    more = 3;
    c = first & 0x07;
  } else {
    return {};
  }
  if (at + more >= text.size()) return {};
  for (std::size_t i = 1; i <= more; ++i) {
    const auto b = static_cast<unsigned char>(text[at + i]);
    if ((b & 0xC0) != 0x80) return {};
    c = (c << 6) | static_cast<char32_t>(b & 0x3F);
  }
  if (c < 0x80) return {};
  return {c, more + 1};
}

// ---------------------------------------------------------------------------
// State

enum class Presentation { Transcript, Terminal, Memory };

constexpr int kMaxLineLength = 255;
constexpr long kFrameIntervalNs = 33'000'000;  // about 30 frames a second
constexpr int kEscapeWaitMs = 50;               // a lone Esc: no byte within this
constexpr long kBeepPauseNs = 440'000'000;      // 8 clock ticks

struct Console {
  Presentation presentation = Presentation::Memory;
  int rows = 25;
  int columns = 80;
  std::vector<unsigned char> cells = std::vector<unsigned char>(25 * 80, ' ');
  int row = 1;
  int column = 1;
  // A cell changed since the transcript was last written.
  bool changed = false;
  int beeps = 0;

  // Memory console.
  std::string transcript;
  std::string input;
  std::size_t inputNext = 0;
  bool terminalKeys = false;
  bool memoryProgressDue = true;  // what progressDue says (setMemoryConsoleProgress)

  // Terminal presentation: what the terminal shows now, and when it may be
  // drawn next.
  std::vector<unsigned char> shown;
  bool terminalCleared = false;
  int shownRow = 0;
  int shownColumn = 0;
  timespec nextFrame{0, 0};
  unsigned changesSinceClock = 0;  // model changes since the clock was read
  unsigned progressCallsSinceClock = 0;
  bool progressFrameDue = false;  // progressDue said yes: draw at its next call
  bool stopped = false;
  std::string frame;

  // A terminal that knows no cursor sequences (TERM=dumb, or no TERM):
  // it gets the transcript, written as the screen grows, and what of the
  // current screen it shows already.
  bool dumbTerminal = false;
  bool dumbKeyboard = false;  // standard input is that terminal, which echoes the keys
  std::string dumbShown;

  // Keyboard.
  bool keyboardIsTerminal = false;
  bool swallowLineFeed = false;  // the line before ended with CR
  int pushedBack = -1;
};

Console console;

// What the signal handlers need, kept apart from the model so that they
// touch nothing the program may be changing: the terminal modes to restore
// and the row the cursor is parked on.
termios savedModes{};
volatile sig_atomic_t rawModeOn = 0;
volatile sig_atomic_t terminalOutput = 0;
volatile sig_atomic_t parkRow = 1;        // the row below the last used one
volatile sig_atomic_t parkNeedsScroll = 0;  // the last used row is the last row
volatile sig_atomic_t redrawAll = 0;        // the terminal may show something else now
bool handlersInstalled = false;

// ---------------------------------------------------------------------------
// Writing to standard output

void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put > 0) {
      data += put;
      size -= static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else if (put < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 1000);
    } else {
      return;  // the output is gone (closed pipe, hung-up terminal): nothing to tell it
    }
  }
}

void writeAll(int fd, const std::string& text) { writeAll(fd, text.data(), text.size()); }

// ---------------------------------------------------------------------------
// The model

unsigned char& cell(int row, int column) {
  return console.cells[static_cast<std::size_t>((row - 1) * console.columns + (column - 1))];
}

bool isBlankCell(unsigned char c) { return c == ' ' || c == 0; }

int lastUsedRow(const std::vector<unsigned char>& cells) {
  for (int r = console.rows; r >= 1; --r) {
    const auto begin = cells.begin() + (r - 1) * console.columns;
    if (std::any_of(begin, begin + console.columns, [](unsigned char c) { return !isBlankCell(c); })) return r;
  }
  return 0;
}

void scrollUp() {
  const auto width = static_cast<std::ptrdiff_t>(console.columns);
  std::move(console.cells.begin() + width, console.cells.end(), console.cells.begin());
  std::fill(console.cells.end() - width, console.cells.end(), ' ');
  console.changed = true;
}

void newLine() {
  console.column = 1;
  if (console.row == console.rows) {
    scrollUp();
  } else {
    ++console.row;
  }
}

// One byte into the cell at the cursor; at the right edge the cursor goes
// to the next row.
constexpr unsigned kChangesPerClockRead = 16;

inline void putByte(unsigned char byte) {
  unsigned char& c = cell(console.row, console.column);
  if (c != byte) {
    c = byte;
    console.changed = true;
  }
  if (console.column == console.columns) {
    newLine();
  } else {
    ++console.column;
  }
}

// ---------------------------------------------------------------------------
// Terminal presentation

void parkCursorFor(const std::vector<unsigned char>& cells) {
  const int used = lastUsedRow(cells);
  parkNeedsScroll = used >= console.rows ? 1 : 0;
  parkRow = std::min(used + 1, console.rows);
}

void appendPosition(std::string& out, int row, int column) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += 'H';
}

// Brings the terminal up to date: the rows that differ from what it shows,
// then the cursor, in one write.
void drawTerminal() {
  if (console.stopped) return;
  std::string& frame = console.frame;
  frame.clear();
  if (redrawAll) {
    redrawAll = 0;
    console.terminalCleared = false;
  }
  if (!console.terminalCleared) {
    frame += "\x1b[H\x1b[2J";
    console.shown.assign(console.cells.size(), ' ');
    console.terminalCleared = true;
    console.shownRow = 0;
  }
  const auto width = static_cast<std::size_t>(console.columns);
  for (int r = 1; r <= console.rows; ++r) {
    const std::size_t start = static_cast<std::size_t>(r - 1) * width;
    const unsigned char* model = console.cells.data() + start;
    unsigned char* shown = console.shown.data() + start;
    if (std::memcmp(model, shown, width) == 0) continue;
    std::size_t end = width;
    while (end > 0 && isBlankCell(model[end - 1])) --end;
    appendPosition(frame, r, 1);
    for (std::size_t c = 0; c < end; ++c) appendGlyph(frame, model[c]);
    if (end < width) frame += "\x1b[K";
    std::memcpy(shown, model, width);
  }
  if (!frame.empty() || console.shownRow != console.row || console.shownColumn != console.column) {
    appendPosition(frame, console.row, console.column);
    console.shownRow = console.row;
    console.shownColumn = console.column;
    parkCursorFor(console.shown);
    writeAll(STDOUT_FILENO, frame);
  }
  clock_gettime(CLOCK_MONOTONIC_COARSE, &console.nextFrame);
  console.nextFrame.tv_nsec += kFrameIntervalNs;
  if (console.nextFrame.tv_nsec >= 1'000'000'000) {
    console.nextFrame.tv_nsec -= 1'000'000'000;
    ++console.nextFrame.tv_sec;
  }
}

// After the model changed: draws when the last frame is old enough. The
// coarse clock is read from memory by the C library, so this stays cheap
// enough to follow every print.
inline void modelChanged() {
  if (console.presentation != Presentation::Terminal || console.progressFrameDue) return;
  // Progress rows change for every byte of a log: reading the clock on
  // every change would cost more than the change itself.
  if (++console.changesSinceClock < kChangesPerClockRead) return;
  console.changesSinceClock = 0;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  if (now.tv_sec > console.nextFrame.tv_sec ||
      (now.tv_sec == console.nextFrame.tv_sec && now.tv_nsec >= console.nextFrame.tv_nsec)) {
    drawTerminal();
  }
}

constexpr unsigned kProgressCallsPerClockRead = 64;

void drawNow() {
  if (console.presentation == Presentation::Terminal) drawTerminal();
}

bool frameTimeReached() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return now.tv_sec > console.nextFrame.tv_sec ||
         (now.tv_sec == console.nextFrame.tv_sec && now.tv_nsec >= console.nextFrame.tv_nsec);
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
  writeAll(STDOUT_FILENO, text, static_cast<std::size_t>(n));
}

void restoreTerminalModes() {
  if (rawModeOn) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
    rawModeOn = 0;
  }
}

void finishTerminal() {
  restoreTerminalModes();
  if (console.presentation == Presentation::Terminal && !console.stopped) {
    drawTerminal();
    parkCursorFor(console.shown);
    writeParkSequence();
  }
  console.stopped = true;
  terminalOutput = 0;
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
termios rawModes{};
extern "C" void onContinue(int) {
  const int savedErrno = errno;
  if (rawModeOn) ::tcsetattr(STDIN_FILENO, TCSANOW, &rawModes);
  redrawAll = 1;
  errno = savedErrno;
}

extern "C" void atExitRestore() { finishTerminal(); }

// Every signal whose default action ends the process (with or without a
// core dump): each of them would otherwise leave the terminal without echo
// and line editing. The real-time signals end it as well.
const std::vector<int> kSignalsThatEndTheProcess = [] {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,  SIGFPE,
                              SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM,   SIGTERM, SIGXCPU, SIGXFSZ,
                              SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS, SIGSTKFLT};
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) signals.push_back(s);
  return signals;
}();

void installHandlers() {
  if (handlersInstalled) return;
  handlersInstalled = true;
  std::atexit(atExitRestore);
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

// No echo, no line editing, bytes as they come; signals kept so that
// Ctrl-C still stops the program.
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

// ---------------------------------------------------------------------------
// Transcript

// The text of rows 1 to `lastRow` as the transcript shows them.
std::string screenTextThrough(int lastRow) {
  std::string text;
  for (int r = 1; r <= lastRow; ++r) {
    const unsigned char* bytes = &cell(r, 1);
    int end = console.columns;
    while (end > 0 && isBlankCell(bytes[end - 1])) --end;
    for (int c = 0; c < end; ++c) appendTranscriptCell(text, bytes[c]);
    text += '\n';
  }
  return text;
}

// A dumb terminal cannot move its cursor back, so it is sent only what of
// the screen it does not show yet: the text after what it shows, or, when
// an earlier row changed, the screen again from that row on, below.
void writeToDumbTerminal(const std::string& text) {
  const std::string& shown = console.dumbShown;
  const auto differ = std::mismatch(shown.begin(), shown.end(), text.begin(), text.end());
  std::size_t from = static_cast<std::size_t>(differ.second - text.begin());
  if (differ.first != shown.end()) {
    const std::size_t lineStart = from == 0 ? std::string::npos : text.rfind('\n', from - 1);
    from = lineStart == std::string::npos ? 0 : lineStart + 1;
  }
  std::fflush(stdout);
  writeAll(STDOUT_FILENO, text.data() + from, text.size() - from);
  console.dumbShown = text;
}

// Before a question on a dumb terminal: the screen up to the cursor, the
// question's row without a line end, so that the answer is typed after it.
void showQuestionOnDumbTerminal() {
  std::string text = screenTextThrough(console.row - 1);
  const unsigned char* bytes = &cell(console.row, 1);
  for (int c = 0; c < console.column - 1; ++c) appendTranscriptCell(text, bytes[c]);
  writeToDumbTerminal(text);
}

// After the answer: the terminal echoed it and its Enter (or, from a pipe,
// it is written here), so it shows the screen through the answer's row.
void answerShownOnDumbTerminal(const std::string& line) {
  if (!console.dumbKeyboard) {
    std::string echo;
    for (char c : line) appendTranscriptCell(echo, static_cast<unsigned char>(c));
    writeAll(STDOUT_FILENO, echo + "\n");
  }
  console.dumbShown = screenTextThrough(console.row);
}

void writeTranscript() {
  if (!console.changed) return;
  console.changed = false;
  const std::string text = screenText();
  if (console.dumbTerminal) {
    writeToDumbTerminal(text);
  } else if (console.presentation == Presentation::Memory) {
    console.transcript += text;
  } else if (console.presentation == Presentation::Transcript && !text.empty()) {
    std::fflush(stdout);
    writeAll(STDOUT_FILENO, text);
  }
}

// ---------------------------------------------------------------------------
// Keyboard

constexpr int kEndOfInput = -2;
constexpr int kNoByteYet = -1;

[[noreturn]] void throwEndOfInput() { throw RunError{kErrInputPastEnd, "reading the keyboard"}; }

// The next byte from standard input or the memory console's input:
// kEndOfInput at its end, kNoByteYet when `waitMs` (not negative) passed
// without one. Standard input is read a byte at a time, so that nothing
// after the answer is taken from a program that reads it later.
int nextInputByte(int waitMs) {
  if (console.pushedBack >= 0) {
    const int b = console.pushedBack;
    console.pushedBack = -1;
    return b;
  }
  if (console.presentation == Presentation::Memory) {
    if (console.inputNext >= console.input.size()) return waitMs >= 0 ? kNoByteYet : kEndOfInput;
    return static_cast<unsigned char>(console.input[console.inputNext++]);
  }
  for (;;) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&p, 1, waitMs);
    if (ready < 0 && errno == EINTR) {
      if (redrawAll) drawNow();  // back from a stop: show the screen again
      continue;
    }
    if (ready == 0) return kNoByteYet;
    unsigned char byte = 0;
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return kEndOfInput;  // a closed pipe, a hung-up terminal, or an unreadable input
    return byte;
  }
}

// A byte that must come within the escape wait, as part of a sequence.
int followingByte() { return nextInputByte(kEscapeWaitMs); }

// Takes back the echo of the last typed character: cursor one cell back
// (to the end of the row above when the echo had wrapped), blank there.
void unechoLastCharacter() {
  if (console.column > 1) {
    --console.column;
  } else if (console.row > 1) {
    --console.row;
    console.column = console.columns;
  }
  unsigned char& c = cell(console.row, console.column);
  if (c != ' ') {
    c = ' ';
    console.changed = true;
  }
}

void typeCharacter(std::string& line, unsigned char byte) {
  if (static_cast<int>(line.size()) >= kMaxLineLength) return;
  line.push_back(static_cast<char>(byte));
  putByte(byte);
}

void deleteCharacters(std::string& line, std::size_t count) {
  for (; count > 0 && !line.empty(); --count) {
    line.pop_back();
    unechoLastCharacter();
  }
}

// The rest of an escape sequence after ESC: the Left arrow deletes the last
// character, a lone Esc (nothing else within the wait, or a byte that does
// not start a sequence) deletes them all, anything else is ignored.
void readEscape(std::string& line) {
  const int second = followingByte();
  if (second == '[') {
    // Control sequence: parameter and intermediate bytes, then a final byte.
    int b = followingByte();
    if (b == '[') {  // the Linux console's function keys: ESC [ [ and a letter
      followingByte();
      return;
    }
    bool plain = true;
    while (b >= 0x20 && b <= 0x3F) {
      plain = false;
      b = followingByte();
    }
    if (b == 'D' && plain) {
      deleteCharacters(line, 1);
    } else if (b >= 0 && (b < 0x40 || b > 0x7E)) {
      console.pushedBack = b;  // not part of the sequence: a key of its own
    }
    return;
  }
  if (second == 'O') {
    const int b = followingByte();
    if (b == 'D') deleteCharacters(line, 1);
    return;
  }
  if (second >= 0) console.pushedBack = second;
  deleteCharacters(line, line.size());
}

// A character sent as UTF-8 after its first byte: its code page 437 byte,
// or nothing when there is none or the sequence is broken.
void readUtf8Character(std::string& line, int first) {
  int more = 0;
  char32_t c = 0;
  if (first >= 0xC2 && first <= 0xDF) {
    more = 1;
    c = static_cast<char32_t>(first & 0x1F);
  } else if (first >= 0xE0 && first <= 0xEF) {
    more = 2;
    c = static_cast<char32_t>(first & 0x0F);
  } else if (first >= 0xF0 && first <= 0xF4) {
    more = 3;
    c = static_cast<char32_t>(first & 0x07);
  } else {
    return;  // not the start of a character
  }
  for (; more > 0; --more) {
    const int b = followingByte();
    if (b < 0) return;
    if ((b & 0xC0) != 0x80) {
      console.pushedBack = b;
      return;
    }
    c = (c << 6) | static_cast<char32_t>(b & 0x3F);
  }
  if (c < 0x80) return;  // an overlong form of a plain byte
  const int byte = byteForCharacter(c);
  if (byte >= 0) typeCharacter(line, static_cast<unsigned char>(byte));
}

// One line typed on a terminal (or scripted as terminal keys), echoed into
// the screen model as it is typed.
std::string readTypedLine() {
  std::string line;
  for (;;) {
    drawNow();
    int b = nextInputByte(-1);
    if (b == kEndOfInput) throwEndOfInput();
    if (console.swallowLineFeed) {
      console.swallowLineFeed = false;
      if (b == '\n') continue;  // the LF of a CR LF pair that ended the line before
    }
    if (b == '\r' || b == '\n') {
      console.swallowLineFeed = b == '\r';
      return line;
    }
    if (b == 0x7F || b == 0x08) {
      deleteCharacters(line, 1);
    } else if (b == 0x1B) {
      readEscape(line);
    } else if (b >= 0x80) {
      readUtf8Character(line, b);
    } else {
      typeCharacter(line, static_cast<unsigned char>(b));
    }
  }
}

// One line from a pipe or a file: up to a line feed, a CR before it
// dropped, echoed as if typed.
std::string readPlainLine() {
  // Only the characters kept are stored, and one more, which may be the CR
  // dropped before the line feed; the rest of a longer line is read and
  // dropped, so that input without a line end never fills the memory.
  std::string line;
  bool any = false;
  for (;;) {
    const int b = nextInputByte(-1);
    if (b == kEndOfInput) {
      if (!any) throwEndOfInput();
      break;
    }
    any = true;
    if (b == '\n') break;
    if (static_cast<int>(line.size()) <= kMaxLineLength) line.push_back(static_cast<char>(b));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (static_cast<int>(line.size()) > kMaxLineLength) line.resize(kMaxLineLength);
  for (char c : line) putByte(static_cast<unsigned char>(c));
  return line;
}

void resetConsole(Presentation presentation, int rows, int columns) {
  console = Console{};
  console.presentation = presentation;
  console.rows = std::max(rows, 1);
  console.columns = std::max(columns, 1);
  console.cells.assign(static_cast<std::size_t>(console.rows) * static_cast<std::size_t>(console.columns), ' ');
}

}  // namespace

namespace {

// TERM unset, empty or "dumb": a terminal that knows no cursor sequences.
bool terminalIsDumb() {
  const char* term = std::getenv("TERM");
  return term == nullptr || term[0] == '\0' || std::strcmp(term, "dumb") == 0;
}

}  // namespace

std::string codePage437ToUtf8(std::string_view bytes) {
  std::string shown;
  shown.reserve(bytes.size() + bytes.size() / 4);
  for (char c : bytes) appendGlyph(shown, static_cast<unsigned char>(c));
  return shown;
}

void startConsole() {
  transcriptInUtf8 = textOutputIsUtf8();
  const bool dumbTerminal = ::isatty(STDOUT_FILENO) == 1 && terminalIsDumb();
  if (dumbTerminal) {
    // The plain transcript, as to a pipe; the terminal's own line editing
    // and echo serve the questions.
    resetConsole(Presentation::Transcript, 25, 80);
    console.dumbTerminal = true;
    console.dumbKeyboard = ::isatty(STDIN_FILENO) == 1;
    terminalOutput = 0;
    parkRow = 1;
    parkNeedsScroll = 0;
    return;
  }
  const bool outputIsTerminal = ::isatty(STDOUT_FILENO) == 1;
  int rows = 25;
  int columns = 80;
  if (outputIsTerminal) {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
      rows = size.ws_row;
      columns = size.ws_col;
    }
  }
  resetConsole(outputIsTerminal ? Presentation::Terminal : Presentation::Transcript, rows, columns);
  console.keyboardIsTerminal = ::isatty(STDIN_FILENO) == 1;
  terminalOutput = outputIsTerminal ? 1 : 0;
  parkRow = 1;
  parkNeedsScroll = 0;
  if (outputIsTerminal || console.keyboardIsTerminal) installHandlers();
}

void startMemoryConsole(int rows, int columns, std::string input, bool terminalKeys) {
  resetConsole(Presentation::Memory, rows, columns);
  transcriptInUtf8 = true;
  console.input = std::move(input);
  console.terminalKeys = terminalKeys;
}

void clearScreen() {
  writeTranscript();
  for (unsigned char& c : console.cells) {
    if (c != ' ') {
      c = ' ';
      console.changed = true;
    }
  }
  console.row = 1;
  console.column = 1;
  console.dumbShown.clear();
  modelChanged();
}

void locate(int row, int column) {
  console.row = std::clamp(row, 1, console.rows);
  console.column = std::clamp(column, 1, console.columns);
}

void endLine() {
  newLine();
  modelChanged();
}

void printText(std::string_view text) {
  const auto length = static_cast<long long>(text.size());
  if (console.column + length - 1 > console.columns && length <= console.columns) newLine();
  if (console.column + length - 1 < console.columns) {
    // The whole text lands on this row before its last column: one copy.
    unsigned char* cells = &cell(console.row, console.column);
    if (std::memcmp(cells, text.data(), text.size()) != 0) {
      std::memcpy(cells, text.data(), text.size());
      console.changed = true;
    }
    console.column += static_cast<int>(length);
  } else {
    for (char c : text) putByte(static_cast<unsigned char>(c));
  }
  modelChanged();
}

void printNumber(std::int64_t value) { printText(numberForm(value)); }

void moveToColumn(int column) {
  // A column beyond the right edge is taken as the last column, so that a
  // narrow terminal cannot make this print blanks for ever.
  const int target = std::clamp(column, 1, console.columns);
  if (console.column > target) newLine();
  if (target < console.columns) {
    unsigned char* cells = &cell(console.row, console.column);
    const auto count = static_cast<std::size_t>(target - console.column);
    for (std::size_t i = 0; i < count; ++i) {
      if (cells[i] != ' ') {
        std::memset(cells, ' ', count);
        console.changed = true;
        break;
      }
    }
    console.column = target;
  }
  while (console.column < target) putByte(' ');
  modelChanged();
}

void beep() {
  ++console.beeps;
  if (console.presentation != Presentation::Terminal) return;
  drawTerminal();
  writeAll(STDOUT_FILENO, "\a", 1);
  timespec pause{0, kBeepPauseNs};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

std::string answerFromLine(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\n')) ++i;
  if (i < line.size() && line[i] == '"') {
    const std::size_t end = line.find('"', i + 1);
    return std::string(line.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1));
  }
  const std::size_t comma = line.find(',', i);
  return std::string(line.substr(i, comma == std::string_view::npos ? std::string_view::npos : comma - i));
}

std::string askQuestion(std::string_view question) {
  printText(question);
  printText("? ");
  const bool typed =
      console.presentation == Presentation::Memory ? console.terminalKeys : console.keyboardIsTerminal;
  std::string line;
  if (typed) {
    if (console.presentation != Presentation::Memory) enterRawMode();
    try {
      line = readTypedLine();
    } catch (...) {
      restoreTerminalModes();
      throw;
    }
    restoreTerminalModes();
  } else {
    drawNow();
    if (console.dumbTerminal) showQuestionOnDumbTerminal();
    line = readPlainLine();
    if (console.dumbTerminal) answerShownOnDumbTerminal(line);
  }
  endLine();
  return answerFromLine(line);
}

void refreshConsole() {
  if (console.presentation == Presentation::Terminal) {
    if (!console.stopped) drawTerminal();
  } else {
    writeTranscript();
  }
}

void stopConsole() {
  if (console.presentation == Presentation::Terminal) {
    finishTerminal();
  } else {
    writeTranscript();
  }
}

void resumeConsole() {
  if (console.presentation != Presentation::Terminal || !console.stopped) return;
  console.stopped = false;
  terminalOutput = 1;
}

int cursorRow() { return console.row; }
int cursorColumn() { return console.column; }
int screenRows() { return console.rows; }
int screenColumns() { return console.columns; }
int consoleBeeps() { return console.beeps; }

std::string screenRowBytes(int row) {
  if (row < 1 || row > console.rows) return std::string();
  return std::string(reinterpret_cast<const char*>(&cell(row, 1)), static_cast<std::size_t>(console.columns));
}

std::string screenText() { return screenTextThrough(lastUsedRow(console.cells)); }

std::string consoleTranscript() { return console.transcript; }

bool progressDue() {
  switch (console.presentation) {
    case Presentation::Memory: return console.memoryProgressDue;
    case Presentation::Transcript: return false;
    case Presentation::Terminal: break;
  }
  // The row shown at the last "yes" is drawn now, whole, as one frame.
  if (console.progressFrameDue) {
    console.progressFrameDue = false;
    drawTerminal();
    return false;
  }
  if (++console.progressCallsSinceClock < kProgressCallsPerClockRead) return false;
  console.progressCallsSinceClock = 0;
  if (!frameTimeReached()) return false;
  console.progressFrameDue = true;
  return true;
}

void setMemoryConsoleProgress(bool due) { console.memoryProgressDue = due; }

std::string codePage437FromUtf8(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Character character = utf8CharacterAt(text, i);
    const int byte = character.length > 0 ? byteForCharacter(character.c) : -1;
    if (byte < 0) {
      // Plain bytes, broken sequences and characters the code page lacks
      // stay as they are, byte by byte.
      const std::size_t keep = character.length > 0 ? character.length : 1;
      result.append(text.substr(i, keep));
      i += keep;
      continue;
    }
    result.push_back(static_cast<char>(byte));
    i += character.length;
  }
  return result;
}
