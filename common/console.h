// The text screen both programs write to.
//
// All output goes into an in-memory screen model: a grid of bytes addressed
// from row 1, column 1, and a cursor. How the model reaches the user
// depends on where standard output goes:
//  - a terminal: the model is drawn with ANSI sequences, each byte as its
//    code page 437 character in UTF-8, at most about 30 times a second and
//    always before a key is awaited, before a beep, before another program
//    runs and at the end;
//  - anything else (a pipe, a file, cron), and a terminal that knows no
//    cursor sequences (TERM=dumb, empty or unset): a plain transcript.
//    Each time the screen is cleared, and when the program ends or starts another
//    program, the screen is written out unless nothing has changed since it
//    was last written: rows 1 to the last row holding a non-blank cell, each
//    without trailing blanks and ended by a line feed, each byte shown as
//    its code page 437 character in UTF-8 where the locale's character set
//    is UTF-8 (textOutputIsUtf8), else as the byte itself (a control byte
//    as "?"); a zero byte as a blank. No escape sequences and no beep
//    pause. A dumb terminal is sent
//    only what it does not show yet, and a question before its answer is
//    awaited; the terminal's own line editing takes the answer.
// Tests use a memory console, which keeps the transcript in memory and
// takes its keyboard input from a given text.
//
// Its parts, each with a header of its own: the screen model
// (screen_model.h), the terminal (terminal.h), the transcript
// (transcript.h) and the keys (keys.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The conversions the console draws and takes typed keys with
// (codePage437ToUtf8, codePage437FromUtf8).
#include "cp437.h"

// Starts the console on the process's standard output and input. The model
// has the terminal's size (25 x 80 when it cannot be read), or 25 x 80 when
// standard output is not a terminal. When a terminal is involved, its modes
// and cursor are given back however the program ends (normal end, exit,
// and every signal whose default ends the process: Ctrl-C, SIGTERM,
// SIGHUP, SIGPIPE, SIGSEGV, ...), and a signal then ends it as it would
// have without the console.
void startConsole();

// Starts a console held in memory: no output, the transcript collected in
// memory (consoleTranscript), keyboard lines read from `input` as from a
// pipe, or, when `terminalKeys` is true, `input` taken as the keys typed on
// a terminal (Backspace, arrows, Esc, Enter).
void startMemoryConsole(int rows, int columns, std::string input = {}, bool terminalKeys = false);

// Clears every cell to a blank; the cursor goes to row 1, column 1.
void clearScreen();
// Puts the cursor on a row and column (both from 1).
void locate(int row, int column);
// Prints a text at the cursor. A text that would run past the right edge
// and fits on an empty line is moved to the next line first. A zero byte is
// an empty cell. The cursor goes to the next row at the right edge.
void printText(std::string_view text);
// Prints a number in the number form (" 45 ").
void printNumber(std::int64_t value);
// Column 1 of the next row; on the last row the screen scrolls up a row.
void endLine();
// Prints blanks until the cursor stands in the column; past it, the line is
// ended first. A column beyond the right edge counts as the last column.
void moveToColumn(int column);
// The beep: BEL and a pause of about 0.44 s on a terminal; nothing in a
// transcript.
void beep();

// Asks a question: prints it, then "? ", reads one typed line (at most 255
// characters kept, the rest of the line read and dropped), ends the screen line and gives the
// answer taken from the line (answerFromLine). End of input throws
// RunError 62.
// From a terminal (raw mode): Backspace (0x7F, 0x08) and the Left arrow
// (ESC [ D, ESC O D) delete the last character, a lone Esc deletes them all,
// Enter (CR or LF; an LF right after a CR belongs to it) ends the line,
// other escape sequences are ignored, every other key is echoed and stored,
// UTF-8 as its code page 437 byte where there is one. Deleting takes the
// echo back off the screen. An Esc followed by a byte that starts no
// sequence is a lone Esc, and that byte is a key of its own.
// From a pipe or a file: one line up to a line feed, a CR before it
// dropped, echoed as if typed.
std::string askQuestion(std::string_view question);
// The answer rule: leading blanks, tabs and line feeds skipped; a leading
// double quote takes the text up to the next one (or the end); otherwise
// the text up to the first comma (or the end), trailing blanks included.
std::string answerFromLine(std::string_view line);

// Brings the presentation up to date: draws the terminal, or writes the
// transcript of the screen when it changed since it was last written.
// Called before another program runs or takes over.
void refreshConsole();
// Brings the presentation up to date for the last time and gives the
// terminal back (modes restored, cursor below the last used row).
void stopConsole();

// Takes the terminal back after stopConsole, when the program that was to
// take it over could not be started: what is printed next is drawn again.
void resumeConsole();

int cursorRow();
int cursorColumn();
int screenRows();
int screenColumns();
// How many beeps have sounded since the console started.
int consoleBeeps();

// Whether a progress row that changes at every step of a long pass (every
// record, every byte) is worth updating now. Nobody sees the screen between
// two frames of a terminal, and a transcript shows only the screen at a
// clear and at the end, so such a pass may skip the update when this says
// no: yes on a memory console (tests look at every step), yes about
// 30 times a second on a terminal (the row is drawn, whole, at the next
// call), never in a transcript. A pass that skips updates must show its
// latest rows before it prints anything else, clears the screen, asks,
// beeps, refreshes or returns, so that every screen anyone sees is exactly
// the one a full update would give.
bool progressDue();
// The question of progressDue for the next `steps` steps of such a pass,
// asked at once: the number of steps, from the first, answered no before
// the first yes (that step's row is to be updated), or `steps` when all
// say no. The answers and what they leave behind are those of `steps`
// calls of progressDue up to that yes, so a pass may ask in batches.
std::int64_t progressDueWithin(std::int64_t steps);
// For tests of such passes: what progressDue says on a memory console from
// now on (yes until told otherwise; a new memory console says yes again).
void setMemoryConsoleProgress(bool due);
// The bytes of a row as the model holds them (zero bytes included), all
// columns.
std::string screenRowBytes(int row);
// The screen as the transcript would show it now (on a memory console code
// page 437 as UTF-8; plain ASCII stays as it is).
std::string screenText();
// What a memory console has written so far as its transcript (the screen
// at each clear, and at refreshConsole or stopConsole).
std::string consoleTranscript();
