// The keys: one line of keyboard input, read into the screen model as it
// is typed.
//
// From a terminal (raw mode; see terminal.h) or keys scripted as from one:
// Backspace (0x7F, 0x08) and the Left arrow (ESC [ D, ESC O D) delete the
// last character, a lone Esc (no further byte within about 50 ms) deletes
// them all, Enter (CR or LF; an LF right after a CR belongs to it) ends the
// line, other escape sequences are ignored, every other key is echoed and
// stored, UTF-8 as its code page 437 byte where there is one. Deleting
// takes the echo back off the screen. An Esc followed by a byte that starts
// no sequence is a lone Esc, and that byte is a key of its own.
// From a pipe or a file: one line up to a line feed, a CR before it
// dropped, echoed as if typed.
// Either way at most kMaxLineLength characters are kept, the rest of the
// line read and dropped; end of input before a line throws RunError 62.
#pragma once

#include <cstddef>
#include <string>

#include "screen_model.h"
#include "terminal.h"

inline constexpr int kMaxLineLength = 255;

// Where the keys come from, and what of them is still to be taken.
struct Keyboard {
  // Keys typed on a terminal (or scripted as such), not lines of a pipe.
  bool typed = false;
  // The memory console's input (`memoryInput`) rather than standard input.
  bool inMemory = false;
  std::string memoryInput;
  std::size_t memoryNext = 0;
  bool swallowLineFeed = false;  // the line before ended with CR
  int pushedBack = -1;           // a byte read past a sequence: the next key
};

// One line typed on a terminal, or scripted as terminal keys. `terminal`,
// when not null, is drawn before each key is awaited, so that the echo
// shows.
std::string readTypedLine(Keyboard& keyboard, ScreenModel& screen, TerminalView* terminal);
// One line from a pipe or a file. `terminal`, when not null, is drawn again
// when it may show something else after a stop (Ctrl-Z, fg).
std::string readPlainLine(Keyboard& keyboard, ScreenModel& screen, TerminalView* terminal);
