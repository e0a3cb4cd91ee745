// Provisional console: the screen model and the transcript; the terminal
// presentation and raw keyboard input are still to be completed.
#include "console.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "failure.h"
#include "text_number.h"

namespace {

enum class Presentation { Transcript, Terminal, Memory };

struct Console {
  Presentation presentation = Presentation::Memory;
  int rows = 25;
  int columns = 80;
  std::vector<unsigned char> cells = std::vector<unsigned char>(25 * 80, ' ');
  int row = 1;
  int column = 1;
  bool changed = false;
  std::string transcript;
  std::string input;
  std::size_t inputNext = 0;
  bool terminalKeys = false;
};

Console console;

unsigned char& cell(int row, int column) {
  return console.cells[static_cast<std::size_t>((row - 1) * console.columns + (column - 1))];
}

void scrollUp() {
  std::move(console.cells.begin() + console.columns, console.cells.end(), console.cells.begin());
  std::fill(console.cells.end() - console.columns, console.cells.end(), ' ');
}

void writeTranscript() {
  if (!console.changed) return;
  console.changed = false;
  const std::string text = screenText();
  if (console.presentation == Presentation::Memory) {
    console.transcript += text;
  } else if (!text.empty()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
}

}  // namespace

void startConsole() {
  console = Console{};
  console.presentation = Presentation::Transcript;
}

void startMemoryConsole(int rows, int columns, std::string input, bool terminalKeys) {
  console = Console{};
  console.rows = rows;
  console.columns = columns;
  console.cells.assign(static_cast<std::size_t>(rows * columns), ' ');
  console.input = std::move(input);
  console.terminalKeys = terminalKeys;
}

void clearScreen() {
  writeTranscript();
  std::fill(console.cells.begin(), console.cells.end(), ' ');
  console.row = 1;
  console.column = 1;
}

void locate(int row, int column) {
  console.row = std::clamp(row, 1, console.rows);
  console.column = std::clamp(column, 1, console.columns);
}

void endLine() {
  console.column = 1;
  if (console.row == console.rows) {
    scrollUp();
    console.changed = true;
  } else {
    ++console.row;
  }
}

void printText(std::string_view text) {
  if (console.column + static_cast<int>(text.size()) - 1 > console.columns &&
      static_cast<int>(text.size()) <= console.columns && console.column > 1) {
    endLine();
  }
  for (char c : text) {
    cell(console.row, console.column) = static_cast<unsigned char>(c);
    console.changed = true;
    if (console.column == console.columns) {
      endLine();
    } else {
      ++console.column;
    }
  }
}

void printNumber(std::int64_t value) { printText(numberForm(value)); }

void moveToColumn(int column) {
  if (console.column > column) endLine();
  while (console.column < column) printText(" ");
}

void beep() {}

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
  bool gotAny = false;
  if (console.presentation == Presentation::Memory) {
    if (console.inputNext >= console.input.size()) throw RunError{kErrInputPastEnd, "reading the keyboard"};
    while (console.inputNext < console.input.size()) {
      const char c = console.input[console.inputNext++];
      gotAny = true;
      if (c == '\n') break;
      line.push_back(c);
    }
  } else {
    int c;
    while ((c = std::getchar()) != EOF) {
      gotAny = true;
      if (c == '\n') break;
      line.push_back(static_cast<char>(c));
    }
    if (!gotAny) throw RunError{kErrInputPastEnd, "reading the keyboard"};
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > 255) line.resize(255);
  printText(line);
  endLine();
  return answerFromLine(line);
}

void refreshConsole() { writeTranscript(); }
void stopConsole() { writeTranscript(); }

int cursorRow() { return console.row; }
int cursorColumn() { return console.column; }
int screenRows() { return console.rows; }
int screenColumns() { return console.columns; }

std::string screenRowBytes(int row) {
  return std::string(reinterpret_cast<const char*>(&cell(row, 1)), static_cast<std::size_t>(console.columns));
}

std::string screenText() {
  std::string text;
  int lastRow = 0;
  for (int r = 1; r <= console.rows; ++r) {
    for (int c = 1; c <= console.columns; ++c) {
      if (cell(r, c) != ' ' && cell(r, c) != 0) lastRow = r;
    }
  }
  for (int r = 1; r <= lastRow; ++r) {
    std::string line = screenRowBytes(r);
    for (auto& ch : line) {
      if (ch == 0) ch = ' ';
    }
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  return text;
}

std::string consoleTranscript() { return console.transcript; }
