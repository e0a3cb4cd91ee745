// The screen model on a terminal: drawn with plain ANSI sequences, each
// cell's byte as its code page 437 character in UTF-8; raw mode while a
// typed line is read; and the terminal given back however the program
// ends.
//
// Drawing is coalesced: the terminal is brought up to date at most about 30
// times a second by comparing the model with what the terminal shows and
// sending only the rows that differ, in one write, so that a program that
// updates a progress row for every byte runs at the speed of its work.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "screen_model.h"

// What the terminal shows, and when it may be drawn next.
struct TerminalView {
  std::vector<unsigned char> shown;
  // The terminal has been cleared once, so `shown` is what it holds.
  bool cleared = false;
  int shownRow = 0;
  int shownColumn = 0;
  timespec nextFrame{0, 0};
  // Model changes and progress questions since the clock was last read.
  unsigned changesSinceClock = 0;
  unsigned progressCallsSinceClock = 0;
  // A progress row said yes: it is drawn, whole, at the next question.
  bool progressFrameDue = false;
  // Given back (finishTerminal): nothing is drawn until resumed.
  bool stopped = false;
  std::string frame;  // kept to spare an allocation per frame
};

// TERM unset, empty or "dumb": a terminal that knows no cursor sequences.
bool terminalIsDumb();

// Brings the terminal up to date: the rows that differ from what it shows,
// then the cursor, in one write. Nothing once stopped.
void drawTerminal(TerminalView& view, const ScreenModel& screen);
// Whether the next frame is due by the clock.
bool frameTimeReached(const TerminalView& view);

// Progress rows change for every byte of a log: reading the clock on every
// change would cost more than the change itself.
inline constexpr unsigned kChangesPerClockRead = 16;

// After the model changed: draws when the last frame is old enough. The
// coarse clock is read from memory by the C library, and only at every
// kChangesPerClockRead-th change, so this stays cheap enough to follow
// every print.
inline void noteModelChange(TerminalView& view, const ScreenModel& screen) {
  if (view.progressFrameDue) return;
  if (++view.changesSinceClock < kChangesPerClockRead) return;
  view.changesSinceClock = 0;
  if (frameTimeReached(view)) drawTerminal(view, screen);
}

// The progress question on a terminal (see progressDue in console.h): yes
// about 30 times a second; the row shown at a yes is drawn at the next
// question, whole, as one frame.
bool progressFrameDue(TerminalView& view, const ScreenModel& screen);
// The question asked `steps` times in a row, stopping at the first yes:
// the number of noes before it, or `steps` when every answer is no. The
// view ends as that many calls of progressFrameDue would leave it.
std::int64_t progressFrameDueWithin(TerminalView& view, const ScreenModel& screen, std::int64_t steps);

// BEL, then a pause of about 0.44 s (eight ticks of the PC clock).
void soundBell();

// Where the terminal's cursor goes when the program ends or is killed: the
// handlers of the signals read it, so it is kept apart from the model.
// `outputIsTerminal`: whether standard output is the terminal drawn on;
// the cursor goes to row 1 until the first frame.
void startTerminalRestore(bool outputIsTerminal);
// Restores the terminal's modes and cursor on every signal whose default
// ends the process (Ctrl-C, SIGTERM, SIGHUP, SIGPIPE, SIGSEGV, the real-time
// signals, ...), then lets the signal end it as it would have; redraws
// after a stop (SIGCONT). Once per process.
void restoreTerminalOnSignals();
// Whether the terminal may show something else than it did (back from a
// stop): the next frame draws it all again.
bool terminalRedrawPending();

// Raw mode on standard input: no echo, no line editing, bytes as they come;
// signals kept, so that Ctrl-C still ends the program.
void enterRawMode();
// The modes before raw mode, if it is on.
void restoreTerminalModes();

// Restores the modes (restoreTerminalModes), draws the last frame and
// leaves the cursor below the last used row (a
// line feed first when that is the last row), so that the shell prompt does
// not overwrite the screen; then draws nothing more.
void finishTerminal(TerminalView& view, const ScreenModel& screen);
// Takes the terminal back after finishTerminal: what is printed next is
// drawn again.
void resumeTerminal(TerminalView& view);
