#include "console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failure.h"
#include "pty_support.h"
#include "test_support.h"

namespace {

using namespace testing_support;

// A row's bytes without the trailing blanks.
std::string rowText(int row) {
  std::string bytes = screenRowBytes(row);
  bytes.erase(bytes.find_last_not_of(' ') + 1);
  return bytes;
}

// A text of `length` bytes that shows where each byte went: a, b, c, ...
std::string letters(int length) {
  std::string text;
  for (int i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

// ---------------------------------------------------------------------------
// The screen model

struct WrapCase {
  int startColumn;
  int length;
  int firstRow;  // where the text's first byte lands
  int firstColumn;
  int endRow;  // the cursor afterwards
  int endColumn;
};

TEST(ScreenModel, TextThatWouldRunPastTheEdgeMovesToTheNextLineWhenItFitsOnOne) {
  const WrapCase cases[] = {
      {60, 30, 2, 1, 2, 31},  // 30 at column 60 ends the line first
      {60, 21, 1, 60, 2, 1},  // ends exactly at column 80: stays, cursor to the next row
      {60, 22, 2, 1, 2, 23},   {1, 80, 1, 1, 2, 1},  {1, 81, 1, 1, 2, 2},  // longer than the width: printed from the
                                                                           // cursor
      {60, 100, 1, 60, 2, 80},  // longer than the width: not moved, continues on the next row
      {60, 81, 1, 60, 2, 61},  {80, 1, 1, 80, 2, 1}, {80, 2, 2, 1, 2, 3}, {80, 0, 1, 80, 1, 80}, {1, 0, 1, 1, 1, 1},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE("column " + std::to_string(c.startColumn) + ", length " + std::to_string(c.length));
    startMemoryConsole(25, 80);
    locate(1, c.startColumn);
    const std::string text = letters(c.length);
    printText(text);
    EXPECT_EQ(cursorRow(), c.endRow);
    EXPECT_EQ(cursorColumn(), c.endColumn);
    if (c.length > 0) {
      // The bytes run on from the first cell, row after row.
      std::string laidOut;
      for (int r = c.firstRow; r <= 3; ++r) laidOut += screenRowBytes(r);
      EXPECT_EQ(laidOut.substr(static_cast<std::size_t>(c.firstColumn - 1), text.size()), text);
      if (c.firstRow == 2) {
        EXPECT_EQ(rowText(1), "");
      }
    }
  }
}

TEST(ScreenModel, NumbersFollowTheSameWrapRule) {
  startMemoryConsole(25, 80);
  locate(1, 78);
  printNumber(1234);  // " 1234 " does not fit in columns 78 to 80
  EXPECT_EQ(rowText(1), "");
  EXPECT_EQ(rowText(2), " 1234");
  EXPECT_EQ(cursorColumn(), 7);
}

TEST(ScreenModel, MoveToColumnPrintsBlanksAndEndsTheLineWhenPastIt) {
  struct Case {
    int from;
    int to;
    int endRow;
  };
  const Case cases[] = {{40, 31, 2}, {10, 31, 1}, {31, 31, 1}, {80, 1, 2}, {1, 80, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    startMemoryConsole(25, 80);
    locate(1, 1);
    printText(std::string(80, 'X'));  // row 1 full of X, cursor on row 2
    locate(1, c.from);
    moveToColumn(c.to);
    EXPECT_EQ(cursorRow(), c.endRow);
    EXPECT_EQ(cursorColumn(), c.to);
    if (c.endRow == 1) {
      // The blanks overwrite what stood between the two columns.
      EXPECT_EQ(screenRowBytes(1), std::string(static_cast<std::size_t>(c.from - 1), 'X') +
                                       std::string(static_cast<std::size_t>(c.to - c.from), ' ') +
                                       std::string(static_cast<std::size_t>(81 - c.to), 'X'));
    } else {
      EXPECT_EQ(screenRowBytes(1), std::string(80, 'X'));
    }
  }
}

TEST(ScreenModel, ProgressRowOverwritesTheRowBefore) {
  startMemoryConsole(25, 80);
  locate(1, 1);
  printText("Reading record #");
  printNumber(123456);
  moveToColumn(31);
  printText("longer tail text");
  endLine();
  locate(1, 1);
  printText("Reading record #");
  printNumber(7);
  moveToColumn(31);
  printText("tail");
  endLine();
  EXPECT_EQ(rowText(1), "Reading record # 7            tailer tail text");
  EXPECT_EQ(cursorRow(), 2);
}

TEST(ScreenModel, MoveToColumnBeyondTheRightEdgeStopsAtTheLastColumn) {
  startMemoryConsole(7, 40);
  printText("abc");
  moveToColumn(200);
  EXPECT_EQ(cursorRow(), 1);
  EXPECT_EQ(cursorColumn(), 40);
}

TEST(ScreenModel, EndLineOnTheLastRowScrollsUp) {
  startMemoryConsole(4, 10);
  for (int r = 1; r <= 4; ++r) {
    locate(r, 1);
    printText("row" + std::to_string(r));
  }
  locate(4, 5);
  endLine();
  EXPECT_EQ(cursorRow(), 4);
  EXPECT_EQ(cursorColumn(), 1);
  EXPECT_EQ(rowText(1), "row2");
  EXPECT_EQ(rowText(3), "row4");
  EXPECT_EQ(rowText(4), "");
}

TEST(ScreenModel, CharacterInTheLastCellScrollsTheScreen) {
  startMemoryConsole(4, 10);
  locate(1, 1);
  printText("top");
  locate(4, 9);
  printText("YZ");
  EXPECT_EQ(cursorRow(), 4);
  EXPECT_EQ(cursorColumn(), 1);
  EXPECT_EQ(rowText(3), "        YZ");
  EXPECT_EQ(rowText(4), "");
  EXPECT_EQ(rowText(1), "");  // "top" went off the screen

  // A text longer than the width on the last row scrolls as it goes.
  startMemoryConsole(4, 10);
  locate(4, 1);
  printText(letters(25));
  EXPECT_EQ(rowText(2), "abcdefghij");
  EXPECT_EQ(rowText(3), "klmnopqrst");
  EXPECT_EQ(rowText(4), "uvwxy");
  EXPECT_EQ(cursorRow(), 4);
  EXPECT_EQ(cursorColumn(), 6);
}

TEST(ScreenModel, ZeroByteIsAnEmptyCell) {
  startMemoryConsole(25, 80);
  printText(std::string("a\0b\0", 4));
  EXPECT_EQ(screenRowBytes(1).substr(0, 5), std::string("a\0b\0 ", 5));
  EXPECT_EQ(cursorColumn(), 5);
  EXPECT_EQ(screenText(), "a b\n");

  startMemoryConsole(25, 80);
  printText(std::string(5, '\0'));
  EXPECT_EQ(screenText(), "");  // a row of empty cells is a blank row
}

TEST(ScreenModel, ClearBlanksEveryCellAndHomesTheCursor) {
  startMemoryConsole(7, 40);
  locate(7, 40);
  printText("x");
  locate(3, 3);
  printText("abc");
  clearScreen();
  EXPECT_EQ(cursorRow(), 1);
  EXPECT_EQ(cursorColumn(), 1);
  for (int r = 1; r <= 7; ++r) EXPECT_EQ(screenRowBytes(r), std::string(40, ' '));
}

TEST(ScreenModel, LocateKeepsTheCursorOnTheScreen) {
  startMemoryConsole(7, 40);
  locate(0, 200);
  EXPECT_EQ(cursorRow(), 1);
  EXPECT_EQ(cursorColumn(), 40);
  locate(9, -3);
  EXPECT_EQ(cursorRow(), 7);
  EXPECT_EQ(cursorColumn(), 1);
}

// ---------------------------------------------------------------------------
// The transcript

TEST(Transcript, WrittenAtEachClearFromRowOneToTheLastUsedRow) {
  startMemoryConsole(25, 80);
  printText("Initializing...");
  endLine();
  clearScreen();
  locate(3, 5);
  printText("x   ");
  locate(1, 1);
  printText("top  ");
  stopConsole();
  EXPECT_EQ(consoleTranscript(), "Initializing...\ntop\n\n    x\n");
}

TEST(Transcript, BlankScreenWritesNothing) {
  startMemoryConsole(25, 80);
  clearScreen();
  printText("   ");
  clearScreen();
  refreshConsole();
  stopConsole();
  EXPECT_EQ(consoleTranscript(), "");
}

TEST(Transcript, UnchangedScreenIsNotWrittenTwice) {
  startMemoryConsole(25, 80);
  printText("Reading record # 1");
  refreshConsole();
  refreshConsole();
  locate(1, 1);
  printText("Reading record # 1");  // the same bytes again: nothing changed
  stopConsole();
  EXPECT_EQ(consoleTranscript(), "Reading record # 1\n");

  locate(1, 18);
  printText("2");
  refreshConsole();
  EXPECT_EQ(consoleTranscript(), "Reading record # 1\nReading record # 2\n");
}

TEST(Transcript, ShowsBytesAsTheirCharactersWithoutEscapeSequences) {
  startMemoryConsole(25, 80);
  const char bytes[] = "\x1b[2J \x84\x01\x07\x0d\x0a\xdb\xff|";
  printText(std::string(bytes, sizeof bytes - 1));
  EXPECT_EQ(screenText(), "\u2190[2J \u00e4\u263a\u2022\u266a\u25d9\u2588\u00a0|\n");
  EXPECT_EQ(screenText().find('\x1b'), std::string::npos);
}

// ---------------------------------------------------------------------------
// Answers and keyboard input

TEST(Answer, TakenFromTheTypedLine) {
  const struct {
    const char* line;
    const char* answer;
  } cases[] = {
      {"910101", "910101"},
      {"  \t910101", "910101"},
      {"\n 910101", "910101"},
      {"abc, def", "abc"},
      {"abc  ", "abc  "},  // trailing blanks kept
      {"abc  ,x", "abc  "},
      {"\"a, b\" rest", "a, b"},  // quoted: up to the next quote
      {"  \"a, b", "a, b"},       // quoted to the end
      {"\"\"", ""},
      {"a\"b\"", "a\"b\""},  // a quote later in the line is a character
      {",abc", ""},
      {"", ""},
      {"   ", ""},
      {"\r910101", "\r910101"},  // only blanks, tabs and line feeds are skipped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answerFromLine(c.line), c.answer) << "line [" << c.line << "]";
  }
}

TEST(Keyboard, PipedLinesAreEchoedAsTyped) {
  startMemoryConsole(25, 80, "  abc, def\r\n910101\nlast");
  EXPECT_EQ(askQuestion("Starting date"), "abc");
  EXPECT_EQ(askQuestion("Ending date"), "910101");
  EXPECT_EQ(askQuestion("Format"), "last");  // a last line without a line feed counts
  EXPECT_EQ(rowText(1), "Starting date?   abc, def");
  EXPECT_EQ(rowText(2), "Ending date? 910101");
  EXPECT_EQ(rowText(3), "Format? last");
  EXPECT_EQ(cursorRow(), 4);
  EXPECT_EQ(cursorColumn(), 1);
}

TEST(Keyboard, EndOfInputWhileAQuestionWaitsIsInputPastEnd) {
  for (const bool terminalKeys : {false, true}) {
    SCOPED_TRACE(terminalKeys ? "terminal keys" : "piped");
    startMemoryConsole(25, 80, terminalKeys ? "ab\r" : "ab\n", terminalKeys);
    EXPECT_EQ(askQuestion("One"), "ab");
    try {
      askQuestion("Two");
      ADD_FAILURE() << "no error";
    } catch (const RunError& error) {
      EXPECT_EQ(error.number, kErrInputPastEnd);
      EXPECT_EQ(error.place, "reading the keyboard");
    }
  }
  // Keys without Enter at the end of the input are no line either.
  startMemoryConsole(25, 80, "abc\x1b", true);
  EXPECT_THROW(askQuestion("One"), RunError);
}

TEST(Keyboard, AtMost255CharactersAreStored) {
  startMemoryConsole(25, 80, std::string(300, 'x') + "\n");
  EXPECT_EQ(askQuestion("Q"), std::string(255, 'x'));
  startMemoryConsole(25, 80, std::string(300, 'x') + "\x7fy\r", true);
  EXPECT_EQ(askQuestion("Q"), std::string(254, 'x') + "y");
  // The echo holds the stored characters only: "Q? " and 255 more cells.
  EXPECT_EQ(rowText(1) + rowText(2) + rowText(3) + rowText(4), "Q? " + std::string(254, 'x') + "y");
}

TEST(Keyboard, TerminalKeysEditTheLine) {
  const struct {
    std::string keys;
    std::string answer;
  } cases[] = {
      {"abc\r", "abc"},
      {"abc\n", "abc"},
      {"abc\x7f\r", "ab"},       // Backspace
      {"abc\x08\x08z\r", "az"},  // Ctrl-H
      {"abc\x1b[Dz\r", "abz"},   // Left arrow
      {"abc\x1bODz\r", "abz"},   // Left arrow, application mode
      {"abc\x1bxy\r", "xy"},     // Esc and a byte that starts no sequence
      {"abc\x1b\x1bxy\r", "xy"},
      {"\x7f\x7f\x1b[Da\r", "a"},        // deleting with nothing typed
      {"a\x1b[A\x1b[B\x1b[Cb\r", "ab"},  // other arrows ignored
      {"a\x1b[3~b\x1b[1;5Dc\r", "abc"},  // Delete and Ctrl-Left ignored
      {"a\x1bOPb\r", "ab"},              // F1 ignored
      {"a\x1b[[Ab\r", "ab"},             // F1 of the Linux console ignored
      {"a\x1b[\x7f"
       "b\r",
       "b"},                               // a broken sequence: the byte after it counts
      {"\xc3\xa4\xc3\x84\r", "\x84\x8e"},  // UTF-8 as code page 437
      {"\xe2\x96\x88\xe2\x98\xba\r", "\xdb\x01"},
      {"a\xe2\x82\xac"
       "b\r",
       "ab"},  // the euro sign has no byte: ignored
      {"a\xc3"
       "b\r",
       "ab"},  // a broken sequence: the byte after it counts
      {"a\xff\x80"
       "b\r",
       "ab"},
      {"a\tb\x01\r", "a\tb\x01"},  // other control keys are characters
      {"  \"x,y\" z\r", "x,y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    startMemoryConsole(25, 80, c.keys, true);
    EXPECT_EQ(askQuestion("Q"), c.answer);
  }
}

TEST(Keyboard, DeletingTakesTheEchoOffTheScreen) {
  startMemoryConsole(25, 80, "abcd\x7f\x1b[D\r", true);
  printText(">>");
  EXPECT_EQ(askQuestion("Q"), "ab");
  EXPECT_EQ(screenRowBytes(1).substr(0, 10), ">>Q? ab   ");
  EXPECT_EQ(cursorRow(), 2);

  startMemoryConsole(25, 80,
                     "abcd\x1b"
                     "xy\r",
                     true);
  EXPECT_EQ(askQuestion("Q"), "xy");
  EXPECT_EQ(rowText(1), "Q? xy");

  // An echo that ran over the right edge is taken back across it.
  startMemoryConsole(7, 10, "abcdefghij\x7f\x7f\x7f\x7f\r", true);
  EXPECT_EQ(askQuestion("Q"), "abcdef");
  EXPECT_EQ(rowText(1), "Q? abcdef");  // g stood in the last column
  EXPECT_EQ(rowText(2), "");
  EXPECT_EQ(cursorRow(), 2);
}

TEST(Keyboard, CarriageReturnAndLineFeedEndOneLine) {
  startMemoryConsole(25, 80, "ab\r\ncd\r\n\n", true);
  EXPECT_EQ(askQuestion("One"), "ab");
  EXPECT_EQ(askQuestion("Two"), "cd");
  EXPECT_EQ(askQuestion("Three"), "");  // a lone line feed is an Enter of its own
}

TEST(Keyboard, QuestionIsAskedAtTheCursor) {
  // As when a question is asked again over its own row: the question and
  // the echo go at the cursor, the line is ended after Enter.
  startMemoryConsole(7, 40, "\xc3\xa4x\r", true);
  locate(5, 1);
  printText(std::string(50, ' '));  // 50 blanks from row 5, column 1
  locate(5, 1);
  EXPECT_EQ(askQuestion("What"), "\x84x");
  EXPECT_EQ(rowText(5), "What? \x84x");
  EXPECT_EQ(cursorRow(), 6);
  EXPECT_EQ(screenText(), "\n\n\n\nWhat? \u00e4x\n");
}

TEST(Console, BeepIsCountedButHasNoPauseInMemory) {
  startMemoryConsole(25, 80);
  EXPECT_EQ(consoleBeeps(), 0);
  beep();
  EXPECT_EQ(consoleBeeps(), 1);
}

// ---------------------------------------------------------------------------
// The real console, on a pseudo-terminal and with piped standard input

#ifdef CONSOLE_PROBE
const char* const kProbe = CONSOLE_PROBE;

TEST(RealConsole, TerminalDrawsTheScreenAndEditsTypedLines) {
  ScratchDir dir;
  PtyOptions options;
  options.rows = 30;
  options.columns = 100;
  options.arguments = {"Name", "Other"};
  options.steps = {
      {"Name? ", 0, "xyz"},    {"xyz", 0, "\x7f"},                           // Backspace
      {"", 100, "\x1b[D"},                                                   // Left arrow
      {"", 100, "q\xc3\xa4"},                                                // q and an a-umlaut
      {"xq\xc3\xa4", 0, "\r"}, {"Other? ", 0, "junk"}, {"junk", 0, "\x1b"},  // a lone Esc
      {"", 300, "ok\r"},
  };
  const PtyResult run = runOnPty(kProbe, dir.path(), options);
  ASSERT_FALSE(run.timedOut) << run.output;
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_NE(run.output.find("\x1b[H\x1b[2J"), std::string::npos);  // cleared at start
  const TerminalScreen screen = terminalScreen(run.output, 30, 100);
  EXPECT_EQ(screen.rows[0], "Probe 30  100");
  EXPECT_EQ(screen.rows[1], "Name? xq\u00e4");
  EXPECT_EQ(screen.rows[2], "[xq\u00e4] 78 71 84");
  EXPECT_EQ(screen.rows[3], "Other? ok");
  EXPECT_EQ(screen.rows[4], "[ok] 6F 6B");
  // The cursor is left below the last used row for the shell's prompt.
  EXPECT_EQ(screen.cursorRow, 6);
  EXPECT_EQ(screen.cursorColumn, 1);
  ASSERT_TRUE(run.modesRead);
  EXPECT_TRUE(run.finalModes.c_lflag & ECHO);
  EXPECT_TRUE(run.finalModes.c_lflag & ICANON);
  EXPECT_TRUE(run.finalModes.c_iflag & ICRNL);
}

TEST(RealConsole, TerminalModesComeBackWhenTheProgramIsStopped) {
  for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signalNumber);
    ScratchDir dir;
    PtyOptions options;
    options.rows = 7;
    options.columns = 40;
    options.arguments = {"Name"};
    options.steps = {{"Name? ", 0, "ab"}, {"ab", 0, "", signalNumber}};
    const PtyResult run = runOnPty(kProbe, dir.path(), options);
    ASSERT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.exitStatus, 128 + signalNumber);
    const TerminalScreen screen = terminalScreen(run.output, 7, 40);
    EXPECT_EQ(screen.rows[0], "Probe 7  40");
    EXPECT_EQ(screen.rows[1], "Name? ab");
    EXPECT_EQ(screen.cursorRow, 3);
    if (signalNumber != SIGHUP) {  // after a hang-up the terminal's modes are nobody's
      ASSERT_TRUE(run.modesRead);
      EXPECT_TRUE(run.finalModes.c_lflag & ECHO);
      EXPECT_TRUE(run.finalModes.c_lflag & ICANON);
    }
  }
}

TEST(RealConsole, FullScreenIsScrolledOnceSoThePromptGoesBelowIt) {
  ScratchDir dir;
  PtyOptions options;
  options.rows = 6;
  options.columns = 40;
  options.arguments = {"--fill", "--beep"};
  const PtyResult run = runOnPty(kProbe, dir.path(), options);
  ASSERT_FALSE(run.timedOut) << run.output;
  EXPECT_EQ(run.exitStatus, 0);
  const TerminalScreen screen = terminalScreen(run.output, 6, 40);
  EXPECT_EQ(screen.rows[0], "row 2");
  EXPECT_EQ(screen.rows[4], "row 6");
  EXPECT_EQ(screen.rows[5], "");
  EXPECT_EQ(screen.cursorRow, 6);
  EXPECT_EQ(screen.bells, 1);
}

TEST(RealConsole, PipedRunWritesThePlainTranscript) {
  ScratchDir dir;
  RunOptions options;
  options.arguments = {"Name", "--beep"};
  options.input = "  hello, world\r\nnot read\n";
  const RunResult run = runProgram(kProbe, dir.path(), options);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output, "Probe 25  80\nName?   hello, world\n[hello] 68 65 6C 6C 6F\n");
}

TEST(RealConsole, PipedEndOfInputEndsInTheErrorReport) {
  ScratchDir dir;
  RunOptions options;
  options.arguments = {"Name", "Other"};
  options.input = "one\n";
  const RunResult run = runProgram(kProbe, dir.path(), options);
  EXPECT_EQ(run.exitStatus, 62);
  EXPECT_EQ(run.output,
            "Probe 25  80\nName? one\n[one] 6F 6E 65\nOther? Error 62 reading the keyboard: input past end\n");
}
#endif

}  // namespace
