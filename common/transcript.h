// The screen as plain text: what a pipe, a file, cron, a dumb terminal
// (TERM=dumb, empty or unset) and the memory console get instead of a
// drawn terminal.
//
// The screen is written out when it is cleared and when the program ends or
// starts another one, unless nothing on it changed since it was last
// written: rows 1 to the last row holding a non-blank cell, each without
// trailing blanks and ended by a line feed. No escape sequences.
#pragma once

#include <string>
#include <string_view>

#include "screen_model.h"

// Where the transcript goes.
enum class TranscriptSink {
  None,          // nowhere: the screen is drawn on a terminal instead
  Output,        // standard output, a pipe or a file
  DumbTerminal,  // a terminal that cannot move its cursor back
  Memory,        // kept for the tests (consoleTranscript)
};

struct Transcript {
  TranscriptSink sink = TranscriptSink::Memory;
  // Cells as their characters in UTF-8, or as their code page 437 bytes.
  bool utf8 = true;
  // What a memory console has written.
  std::string written;
  // A dumb terminal: whether standard input is that terminal (which then
  // echoes the answers itself), and the text of the screen it shows now.
  bool dumbKeyboard = false;
  std::string dumbShown;
};

// The text of rows 1 to `lastRow` as the transcript shows them. In UTF-8,
// each cell as its character (a zero byte as a blank); in code page 437,
// each cell as its byte, but a zero byte as a blank and a control byte,
// which a reader of the text would take as a line end or an escape sequence
// rather than as its glyph, as "?" (as in the report files).
std::string transcriptRows(const ScreenModel& screen, int lastRow, bool utf8);
// transcriptRows through the last used row: "" for a blank screen.
std::string transcriptOfScreen(const ScreenModel& screen, bool utf8);

// What a dumb terminal that shows `shown` is sent so that it shows `text`:
// it cannot move its cursor back, so the text after what it shows, or, when
// a row it shows changed, the text again from the start of that row, below.
std::string_view dumbTerminalUpdate(std::string_view shown, std::string_view text);

// Writes the screen to the sink when a cell changed since it was last
// written, and clears the model's `changed`. A blank screen writes nothing
// to standard output.
void writeTranscript(Transcript& transcript, ScreenModel& screen);

// A question on a dumb terminal, before its answer is awaited: the screen
// up to the cursor, the question's row without a line end, so that the
// answer is typed after it.
void showQuestionOnDumbTerminal(Transcript& transcript, const ScreenModel& screen);
// After the answer (`line`), which the terminal echoed with its Enter or,
// from a pipe, is written here: the terminal shows the screen through the
// answer's row.
void answerShownOnDumbTerminal(Transcript& transcript, const ScreenModel& screen, const std::string& line);
