// The screen model: what is not inline in the header.
#include "screen_model.h"

#include <algorithm>
#include <cstring>

ScreenModel blankScreen(int rows, int columns) {
  ScreenModel screen;
  screen.rows = std::max(rows, 1);
  screen.columns = std::max(columns, 1);
  screen.cells.assign(static_cast<std::size_t>(screen.rows) * static_cast<std::size_t>(screen.columns), ' ');
  return screen;
}

int lastUsedRow(const std::vector<unsigned char>& cells, int columns) {
  const auto width = static_cast<std::size_t>(columns);
  for (std::size_t r = cells.size() / width; r >= 1; --r) {
    const auto begin = cells.begin() + static_cast<std::ptrdiff_t>((r - 1) * width);
    if (std::any_of(begin, begin + columns, [](unsigned char c) { return !isBlankCell(c); })) {
      return static_cast<int>(r);
    }
  }
  return 0;
}

void scrollUp(ScreenModel& screen) {
  const auto width = static_cast<std::ptrdiff_t>(screen.columns);
  std::move(screen.cells.begin() + width, screen.cells.end(), screen.cells.begin());
  std::fill(screen.cells.end() - width, screen.cells.end(), ' ');
  screen.changed = true;
}

void putByte(ScreenModel& screen, unsigned char byte) {
  unsigned char& c = cellAt(screen, screen.row, screen.column);
  if (c != byte) {
    c = byte;
    screen.changed = true;
  }
  if (screen.column == screen.columns) {
    newLine(screen);
  } else {
    ++screen.column;
  }
}

void eraseCellBeforeCursor(ScreenModel& screen) {
  if (screen.column > 1) {
    --screen.column;
  } else if (screen.row > 1) {
    --screen.row;
    screen.column = screen.columns;
  }
  unsigned char& c = cellAt(screen, screen.row, screen.column);
  if (c != ' ') {
    c = ' ';
    screen.changed = true;
  }
}

void clearCells(ScreenModel& screen) {
  for (unsigned char& c : screen.cells) {
    if (c != ' ') {
      c = ' ';
      screen.changed = true;
    }
  }
  screen.row = 1;
  screen.column = 1;
}

void putTextAcrossRows(ScreenModel& screen, std::string_view text) {
  for (char c : text) putByte(screen, static_cast<unsigned char>(c));
}

void blankToColumn(ScreenModel& screen, int column) {
  // A column beyond the right edge is taken as the last column, so that a
  // narrow terminal cannot make this print blanks for ever.
  const int target = std::clamp(column, 1, screen.columns);
  if (screen.column > target) newLine(screen);
  if (target < screen.columns) {
    unsigned char* cells = &cellAt(screen, screen.row, screen.column);
    const auto count = static_cast<std::size_t>(target - screen.column);
    for (std::size_t i = 0; i < count; ++i) {
      if (cells[i] != ' ') {
        std::memset(cells, ' ', count);
        screen.changed = true;
        break;
      }
    }
    screen.column = target;
  }
  while (screen.column < target) putByte(screen, ' ');
}

std::string rowBytes(const ScreenModel& screen, int row) {
  if (row < 1 || row > screen.rows) return std::string();
  return std::string(reinterpret_cast<const char*>(&cellAt(screen, row, 1)), static_cast<std::size_t>(screen.columns));
}
