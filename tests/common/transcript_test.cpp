#include "transcript.h"

#include <gtest/gtest.h>

#include <string>

#include "screen_model.h"

namespace {

// A screen of the given size with `text` printed from row 1, column 1.
ScreenModel screenWith(int rows, int columns, const std::string& text) {
  ScreenModel screen = blankScreen(rows, columns);
  putText(screen, text);
  return screen;
}

TEST(TranscriptText, InCodePage437ControlBytesShowAsQuestionMarks) {
  // A reader of the text would take a control byte as a line end or an
  // escape sequence; the other bytes stay as they are.
  const char bytes[] = "a\x1b[2J\r\n\x07\x7F\x84\xDB\xFF\0\0";
  const ScreenModel screen = screenWith(3, 20, std::string(bytes, sizeof bytes - 1));
  EXPECT_EQ(transcriptOfScreen(screen, false), "a?[2J????\x84\xDB\xFF\n");
  EXPECT_EQ(transcriptOfScreen(screen, true), "a\u2190[2J\u266A\u25D9\u2022\u2302\u00E4\u2588\u00A0\n");
}

TEST(TranscriptText, EmptyCellsInsideARowAreBlanksAndAtItsEndAreDropped) {
  for (const bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "code page 437");
    ScreenModel screen = blankScreen(4, 10);
    putText(screen, std::string("x\0\0y \0", 6));
    placeCursor(screen, 3, 1);
    putText(screen, std::string("\0\0z", 3));
    EXPECT_EQ(transcriptOfScreen(screen, utf8), "x  y\n\n  z\n");
    // The rows through a given one, blank rows included.
    EXPECT_EQ(transcriptRows(screen, 4, utf8), "x  y\n\n  z\n\n");
    EXPECT_EQ(transcriptOfScreen(blankScreen(4, 10), utf8), "");
  }
}

TEST(TranscriptText, WrittenOnceForEachChangeOfTheScreen) {
  Transcript transcript;
  ScreenModel screen = screenWith(3, 10, "one");
  writeTranscript(transcript, screen);
  writeTranscript(transcript, screen);
  placeCursor(screen, 1, 1);
  putText(screen, "one");  // the same bytes: no change
  writeTranscript(transcript, screen);
  putText(screen, "!");
  writeTranscript(transcript, screen);
  EXPECT_EQ(transcript.written, "one\none!\n");
  EXPECT_FALSE(screen.changed);
}

TEST(DumbTerminalUpdate, IsSentWhatItDoesNotShowFromTheFirstRowThatDiffers) {
  const struct {
    const char* shown;
    const char* text;
    const char* sent;
  } cases[] = {
      {"", "a\nb\n", "a\nb\n"},
      {"a\n", "a\nb\n", "b\n"},                // the screen grew below
      {"Name? ", "Name? x\nok\n", "x\nok\n"},  // a question's row, then its answer
      {"a\nb\n", "a\nB\nc\n", "B\nc\n"},       // a row changed: again from its start
      {"a\nbc\n", "a\nbd\n", "bd\n"},
      {"ab\n", "xb\n", "xb\n"},  // the first row changed: all again
      {"a\nb\n", "a\nb\n", ""},  // nothing new
      {"a\nb\nc\n", "a\n", ""},  // fewer rows: nothing to add
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.shown) + " -> " + c.text);
    EXPECT_EQ(dumbTerminalUpdate(c.shown, c.text), c.sent);
  }
}

}  // namespace
