// The screen model: the text screen as the programs print on it, a grid of
// code page 437 bytes addressed from row 1, column 1, and a cursor.
//
// Only the rules of printing live here; how the model reaches the user (a
// terminal, a transcript, memory) is the console's (console.h). The
// functions keep the cursor on the screen and note in `changed` when a
// cell took another byte, so that an unchanged screen is not written out
// again.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

struct ScreenModel {
  int rows = 25;
  int columns = 80;
  // Row after row, `columns` bytes each.
  std::vector<unsigned char> cells = std::vector<unsigned char>(25 * 80, ' ');
  int row = 1;
  int column = 1;
  // A cell took another byte since the flag was last cleared.
  bool changed = false;
};

// A screen of blanks of the given size (at least one row and one column),
// the cursor at row 1, column 1.
ScreenModel blankScreen(int rows, int columns);

// The cell at a row and column of the screen (both from 1, on the screen).
inline unsigned char& cellAt(ScreenModel& screen, int row, int column) {
  return screen.cells[static_cast<std::size_t>((row - 1) * screen.columns + (column - 1))];
}
inline const unsigned char& cellAt(const ScreenModel& screen, int row, int column) {
  return screen.cells[static_cast<std::size_t>((row - 1) * screen.columns + (column - 1))];
}

// A blank and a zero byte (an empty cell) both show nothing.
inline bool isBlankCell(unsigned char c) { return c == ' ' || c == 0; }

// The last row of `cells` (rows of `columns` bytes) holding a cell that is
// not blank; 0 for a blank screen. Also used on what a terminal shows.
int lastUsedRow(const std::vector<unsigned char>& cells, int columns);

// Column 1 of the next row; on the last row the screen scrolls up a row.
inline void newLine(ScreenModel& screen);
// One byte into the cell at the cursor; at the right edge the cursor goes
// to the next row.
void putByte(ScreenModel& screen, unsigned char byte);
// Takes back the cell before the cursor: the cursor one cell back (to the
// last column of the row above from column 1), a blank there.
void eraseCellBeforeCursor(ScreenModel& screen);

// Every cell a blank; the cursor to row 1, column 1.
void clearCells(ScreenModel& screen);
// The cursor to a row and column, each kept on the screen.
inline void placeCursor(ScreenModel& screen, int row, int column);
// A text at the cursor: moved to the next line first when it would run past
// the right edge and fits on an empty line; the cursor goes to the next row
// at the right edge.
inline void putText(ScreenModel& screen, std::string_view text);
// Blanks until the cursor stands in the column (beyond the right edge: the
// last column); past it, the line is ended first.
void blankToColumn(ScreenModel& screen, int column);

// The bytes of a row, all columns; empty for a row off the screen.
std::string rowBytes(const ScreenModel& screen, int row);

// ---------------------------------------------------------------------------
// The programs print a progress row for every record or byte they read, so
// the common cases are inline: a cursor move, a line end that does not
// scroll, a text that lands on one row.

// The screen one row up, a blank last row.
void scrollUp(ScreenModel& screen);
// putText for a text that runs to the right edge or past it.
void putTextAcrossRows(ScreenModel& screen, std::string_view text);

inline void newLine(ScreenModel& screen) {
  screen.column = 1;
  if (screen.row == screen.rows) {
    scrollUp(screen);
  } else {
    ++screen.row;
  }
}

inline void placeCursor(ScreenModel& screen, int row, int column) {
  screen.row = std::clamp(row, 1, screen.rows);
  screen.column = std::clamp(column, 1, screen.columns);
}

inline void putText(ScreenModel& screen, std::string_view text) {
  const auto length = static_cast<long long>(text.size());
  if (screen.column + length - 1 > screen.columns && length <= screen.columns) newLine(screen);
  if (screen.column + length - 1 >= screen.columns) {
    putTextAcrossRows(screen, text);
    return;
  }
  // The whole text lands on this row before its last column: one copy.
  unsigned char* cells = &cellAt(screen, screen.row, screen.column);
  if (std::memcmp(cells, text.data(), text.size()) != 0) {
    std::memcpy(cells, text.data(), text.size());
    screen.changed = true;
  }
  screen.column += static_cast<int>(length);
}
