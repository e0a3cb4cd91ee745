// The console: one screen model (screen_model.h), three presentations (the
// terminal, terminal.h; the transcript, transcript.h; memory) and keyboard
// line input (keys.h), put together. Printing goes into the model, then
// tells the presentation that something changed.
#include "console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

#include "keys.h"
#include "output_charset.h"
#include "screen_model.h"
#include "terminal.h"
#include "text_number.h"
#include "transcript.h"

namespace {

enum class Presentation { Transcript, Terminal, Memory };

Keyboard memoryKeyboard() {
  Keyboard keyboard;
  keyboard.inMemory = true;
  return keyboard;
}

struct Console {
  Presentation presentation = Presentation::Memory;
  ScreenModel screen;
  TerminalView terminal;
  Transcript transcript;
  Keyboard keyboard = memoryKeyboard();
  int beeps = 0;
  bool memoryProgressDue = true;  // what progressDue says (setMemoryConsoleProgress)
};

Console console;
bool exitHandlerInstalled = false;

void resetConsole(Presentation presentation, int rows, int columns) {
  console = Console{};
  console.presentation = presentation;
  console.screen = blankScreen(rows, columns);
  console.transcript.sink = presentation == Presentation::Terminal ? TranscriptSink::None
                            : presentation == Presentation::Memory ? TranscriptSink::Memory
                                                                   : TranscriptSink::Output;
  console.keyboard.inMemory = presentation == Presentation::Memory;
}

// The terminal the screen is drawn on; null when it goes elsewhere.
TerminalView* drawnTerminal() { return console.presentation == Presentation::Terminal ? &console.terminal : nullptr; }

inline void modelChanged() {
  if (console.presentation == Presentation::Terminal) noteModelChange(console.terminal, console.screen);
}

void drawNow() {
  if (console.presentation == Presentation::Terminal) drawTerminal(console.terminal, console.screen);
}

void finishPresentation() {
  if (console.presentation == Presentation::Terminal) {
    finishTerminal(console.terminal, console.screen);
  } else {
    restoreTerminalModes();
  }
}

extern "C" void atExitRestore() { finishPresentation(); }

// However the program ends, the terminal gets its modes and cursor back:
// at exit, and on the signals that end the process.
void installHandlers() {
  if (exitHandlerInstalled) return;
  exitHandlerInstalled = true;
  std::atexit(atExitRestore);
  restoreTerminalOnSignals();
}

}  // namespace

void startConsole() {
  const bool utf8 = textOutputIsUtf8();
  const bool dumbTerminal = ::isatty(STDOUT_FILENO) == 1 && terminalIsDumb();
  if (dumbTerminal) {
    // The plain transcript, as to a pipe; the terminal's own line editing
    // and echo serve the questions.
    resetConsole(Presentation::Transcript, 25, 80);
    console.transcript.utf8 = utf8;
    console.transcript.sink = TranscriptSink::DumbTerminal;
    console.transcript.dumbKeyboard = ::isatty(STDIN_FILENO) == 1;
    startTerminalRestore(false);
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
  console.transcript.utf8 = utf8;
  console.keyboard.typed = ::isatty(STDIN_FILENO) == 1;
  startTerminalRestore(outputIsTerminal);
  if (outputIsTerminal || console.keyboard.typed) installHandlers();
}

void startMemoryConsole(int rows, int columns, std::string input, bool terminalKeys) {
  resetConsole(Presentation::Memory, rows, columns);
  console.keyboard.memoryInput = std::move(input);
  console.keyboard.typed = terminalKeys;
}

void clearScreen() {
  writeTranscript(console.transcript, console.screen);
  clearCells(console.screen);
  console.transcript.dumbShown.clear();
  modelChanged();
}

void locate(int row, int column) { placeCursor(console.screen, row, column); }

void endLine() {
  newLine(console.screen);
  modelChanged();
}

void printText(std::string_view text) {
  putText(console.screen, text);
  modelChanged();
}

void printNumber(std::int64_t value) { printText(numberForm(value)); }

void moveToColumn(int column) {
  blankToColumn(console.screen, column);
  modelChanged();
}

void beep() {
  ++console.beeps;
  if (console.presentation != Presentation::Terminal) return;
  drawTerminal(console.terminal, console.screen);
  soundBell();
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
  std::string line;
  if (console.keyboard.typed) {
    if (!console.keyboard.inMemory) enterRawMode();
    try {
      line = readTypedLine(console.keyboard, console.screen, drawnTerminal());
    } catch (...) {
      restoreTerminalModes();
      throw;
    }
    restoreTerminalModes();
  } else {
    const bool dumbTerminal = console.transcript.sink == TranscriptSink::DumbTerminal;
    drawNow();
    if (dumbTerminal) showQuestionOnDumbTerminal(console.transcript, console.screen);
    line = readPlainLine(console.keyboard, console.screen, drawnTerminal());
    if (dumbTerminal) answerShownOnDumbTerminal(console.transcript, console.screen, line);
  }
  endLine();
  return answerFromLine(line);
}

void refreshConsole() {
  if (console.presentation == Presentation::Terminal) {
    drawTerminal(console.terminal, console.screen);
  } else {
    writeTranscript(console.transcript, console.screen);
  }
}

void stopConsole() {
  if (console.presentation == Presentation::Terminal) {
    finishTerminal(console.terminal, console.screen);
  } else {
    writeTranscript(console.transcript, console.screen);
  }
}

void resumeConsole() {
  if (console.presentation != Presentation::Terminal || !console.terminal.stopped) return;
  resumeTerminal(console.terminal);
}

int cursorRow() { return console.screen.row; }
int cursorColumn() { return console.screen.column; }
int screenRows() { return console.screen.rows; }
int screenColumns() { return console.screen.columns; }
int consoleBeeps() { return console.beeps; }

std::string screenRowBytes(int row) { return rowBytes(console.screen, row); }

std::string screenText() { return transcriptOfScreen(console.screen, console.transcript.utf8); }

std::string consoleTranscript() { return console.transcript.written; }

bool progressDue() {
  switch (console.presentation) {
    case Presentation::Memory: return console.memoryProgressDue;
    case Presentation::Transcript: return false;
    case Presentation::Terminal: break;
  }
  return progressFrameDue(console.terminal, console.screen);
}

std::int64_t progressDueWithin(std::int64_t steps) {
  switch (console.presentation) {
    case Presentation::Memory: return console.memoryProgressDue ? 0 : steps;
    case Presentation::Transcript: return steps;
    case Presentation::Terminal: break;
  }
  return progressFrameDueWithin(console.terminal, console.screen, steps);
}

void setMemoryConsoleProgress(bool due) { console.memoryProgressDue = due; }
