#include "screen_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// The transcript writes a screen again only when `changed` says a cell took
// another byte: an operation that marks an unchanged screen as changed
// doubles a screen in every transcript, one that misses a change loses it.
TEST(ScreenModelChanges, OnlyACellThatTakesAnotherByteMarksTheScreenChanged) {
  const struct {
    const char* what;
    std::function<void(ScreenModel&)> operation;
    bool changed;
  } cases[] = {
      {"the same text again",
       [](ScreenModel& s) {
         placeCursor(s, 1, 1);
         putText(s, "abc");
       },
       false},
      {"another text",
       [](ScreenModel& s) {
         placeCursor(s, 1, 1);
         putText(s, "abd");
       },
       true},
      {"the same bytes across the edge",
       [](ScreenModel& s) {
         placeCursor(s, 2, 10);
         putByte(s, 'y');
         putByte(s, 'z');
       },
       false},
      {"blanks over blanks",
       [](ScreenModel& s) {
         placeCursor(s, 1, 4);
         blankToColumn(s, 8);
       },
       false},
      {"blanks over text",
       [](ScreenModel& s) {
         placeCursor(s, 1, 1);
         blankToColumn(s, 3);
       },
       true},
      {"blanks to the last column",
       [](ScreenModel& s) {
         placeCursor(s, 3, 2);
         blankToColumn(s, 10);
       },
       false},
      {"blanks up to a byte in the last column",
       [](ScreenModel& s) {
         placeCursor(s, 2, 1);
         blankToColumn(s, 10);
       },
       false},
      {"erasing a blank",
       [](ScreenModel& s) {
         placeCursor(s, 1, 5);
         eraseCellBeforeCursor(s);
       },
       false},
      {"erasing a byte",
       [](ScreenModel& s) {
         placeCursor(s, 1, 4);
         eraseCellBeforeCursor(s);
       },
       true},
      {"erasing across the edge",
       [](ScreenModel& s) {
         placeCursor(s, 3, 1);
         eraseCellBeforeCursor(s);
       },
       true},
      {"a line end on the last row",
       [](ScreenModel& s) {
         placeCursor(s, 4, 10);
         newLine(s);
       },
       true},  // scrolls
      {"moving the cursor, a line end above the last row",
       [](ScreenModel& s) {
         placeCursor(s, 4, 10);
         placeCursor(s, 1, 1);
         newLine(s);
       },
       false},
      {"clearing", [](ScreenModel& s) { clearCells(s); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenModel screen = blankScreen(4, 10);
    putText(screen, "abc");
    placeCursor(screen, 2, 10);
    putText(screen, "y");  // in the last cell of row 2
    putText(screen, "z");  // on row 3, column 1
    screen.changed = false;
    c.operation(screen);
    EXPECT_EQ(screen.changed, c.changed);
  }
  ScreenModel blank = blankScreen(4, 10);
  clearCells(blank);
  EXPECT_FALSE(blank.changed) << "clearing a blank screen";
}

TEST(ScreenModelChanges, LastUsedRowLooksPastEmptyCells) {
  ScreenModel screen = blankScreen(5, 4);
  EXPECT_EQ(lastUsedRow(screen.cells, screen.columns), 0);
  placeCursor(screen, 4, 1);
  putText(screen, std::string("\0\0 ", 3));
  EXPECT_EQ(lastUsedRow(screen.cells, screen.columns), 0);
  putText(screen, "!");
  EXPECT_EQ(lastUsedRow(screen.cells, screen.columns), 4);
  placeCursor(screen, 5, 4);
  putText(screen, "x");  // the last cell: the screen scrolls up a row
  EXPECT_EQ(lastUsedRow(screen.cells, screen.columns), 4);
  EXPECT_EQ(rowBytes(screen, 3), std::string("\0\0 !", 4));
}

}  // namespace
