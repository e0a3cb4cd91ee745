// The line editor.
#include "keys.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "cp437.h"
#include "failure.h"

namespace {

constexpr int kEscapeWaitMs = 50;  // a lone Esc: no byte within this
constexpr int kEndOfInput = -2;
constexpr int kNoByteYet = -1;

[[noreturn]] void throwEndOfInput() { throw RunError{kErrInputPastEnd, "reading the keyboard"}; }

// Where the keys are read, with the screen they are echoed on.
struct LineInput {
  Keyboard& keyboard;
  ScreenModel& screen;
  TerminalView* terminal;
};

void drawNow(const LineInput& in) {
  if (in.terminal != nullptr) drawTerminal(*in.terminal, in.screen);
}

// The next byte from standard input or the memory console's input:
// kEndOfInput at its end, kNoByteYet when `waitMs` (not negative) passed
// without one. Standard input is read a byte at a time, so that nothing
// after the answer is taken from a program that reads it later.
int nextInputByte(const LineInput& in, int waitMs) {
  Keyboard& keyboard = in.keyboard;
  if (keyboard.pushedBack >= 0) {
    const int b = keyboard.pushedBack;
    keyboard.pushedBack = -1;
    return b;
  }
  if (keyboard.inMemory) {
    if (keyboard.memoryNext >= keyboard.memoryInput.size()) return waitMs >= 0 ? kNoByteYet : kEndOfInput;
    return static_cast<unsigned char>(keyboard.memoryInput[keyboard.memoryNext++]);
  }
  for (;;) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&p, 1, waitMs);
    if (ready < 0 && errno == EINTR) {
      if (terminalRedrawPending()) drawNow(in);  // back from a stop: show the screen again
      continue;
    }
    if (ready == 0) return kNoByteYet;
    unsigned char byte = 0;
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return kEndOfInput;  // a closed pipe, a hung-up terminal, or an unreadable input
    return byte;
  }
}

// A byte that must come within the escape wait, as part of a sequence.
int followingByte(const LineInput& in) { return nextInputByte(in, kEscapeWaitMs); }

void typeCharacter(const LineInput& in, std::string& line, unsigned char byte) {
  if (static_cast<int>(line.size()) >= kMaxLineLength) return;
  line.push_back(static_cast<char>(byte));
  putByte(in.screen, byte);
}

// Takes back the echo of each deleted character: the cursor one cell back
// (to the end of the row above when the echo had wrapped), a blank there.
void deleteCharacters(const LineInput& in, std::string& line, std::size_t count) {
  for (; count > 0 && !line.empty(); --count) {
    line.pop_back();
    eraseCellBeforeCursor(in.screen);
  }
}

// The rest of an escape sequence after ESC: the Left arrow deletes the last
// character, a lone Esc (nothing else within the wait, or a byte that does
// not start a sequence) deletes them all, anything else is ignored.
void readEscape(const LineInput& in, std::string& line) {
  const int second = followingByte(in);
  if (second == '[') {
    // Control sequence: parameter and intermediate bytes, then a final byte.
    int b = followingByte(in);
    if (b == '[') {  // the Linux console's function keys: ESC [ [ and a letter
      followingByte(in);
      return;
    }
    bool plain = true;
    while (b >= 0x20 && b <= 0x3F) {
      plain = false;
      b = followingByte(in);
    }
    if (b == 'D' && plain) {
      deleteCharacters(in, line, 1);
    } else if (b >= 0 && (b < 0x40 || b > 0x7E)) {
      in.keyboard.pushedBack = b;  // not part of the sequence: a key of its own
    }
    return;
  }
  if (second == 'O') {
    const int b = followingByte(in);
    if (b == 'D') deleteCharacters(in, line, 1);
    return;
  }
  if (second >= 0) in.keyboard.pushedBack = second;
  deleteCharacters(in, line, line.size());
}

// A character sent as UTF-8 after its first byte: its code page 437 byte,
// or nothing when there is none or the sequence is broken.
void readUtf8Character(const LineInput& in, std::string& line, int first) {
  int more = 0;
  char32_t c = 0;
  if (first >= 0xC2 && first <= 0xDF) {
    more = 1;
    c = static_cast<char32_t>(first & 0x1F);
  } else if (first >= 0xE0 && first <= 0xEF) {
    more = 2;
    c = static_cast<char32_t>(first & 0x0F);
  } else if (first >= 0xF0 && first <= 0xF4) {
    more = 3;
    c = static_cast<char32_t>(first & 0x07);
  } else {
    return;  // not the start of a character
  }
  for (; more > 0; --more) {
    const int b = followingByte(in);
    if (b < 0) return;
    if ((b & 0xC0) != 0x80) {
      in.keyboard.pushedBack = b;
      return;
    }
    c = (c << 6) | static_cast<char32_t>(b & 0x3F);
  }
  if (c < 0x80) return;  // an overlong form of a plain byte
  const int byte = codePage437ByteOf(c);
  if (byte >= 0) typeCharacter(in, line, static_cast<unsigned char>(byte));
}

}  // namespace

std::string readTypedLine(Keyboard& keyboard, ScreenModel& screen, TerminalView* terminal) {
  const LineInput in{keyboard, screen, terminal};
  std::string line;
  for (;;) {
    drawNow(in);
    int b = nextInputByte(in, -1);
    if (b == kEndOfInput) throwEndOfInput();
    if (keyboard.swallowLineFeed) {
      keyboard.swallowLineFeed = false;
      if (b == '\n') continue;  // the LF of a CR LF pair that ended the line before
    }
    if (b == '\r' || b == '\n') {
      keyboard.swallowLineFeed = b == '\r';
      return line;
    }
    if (b == 0x7F || b == 0x08) {
      deleteCharacters(in, line, 1);
    } else if (b == 0x1B) {
      readEscape(in, line);
    } else if (b >= 0x80) {
      readUtf8Character(in, line, b);
    } else {
      typeCharacter(in, line, static_cast<unsigned char>(b));
    }
  }
}

std::string readPlainLine(Keyboard& keyboard, ScreenModel& screen, TerminalView* terminal) {
  const LineInput in{keyboard, screen, terminal};
  // Only the characters kept are stored, and one more, which may be the CR
  // dropped before the line feed; the rest of a longer line is read and
  // dropped, so that input without a line end never fills the memory.
  std::string line;
  bool any = false;
  for (;;) {
    const int b = nextInputByte(in, -1);
    if (b == kEndOfInput) {
      if (!any) throwEndOfInput();
      break;
    }
    any = true;
    if (b == '\n') break;
    if (static_cast<int>(line.size()) <= kMaxLineLength) line.push_back(static_cast<char>(b));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (static_cast<int>(line.size()) > kMaxLineLength) line.resize(kMaxLineLength);
  for (char c : line) putByte(screen, static_cast<unsigned char>(c));
  return line;
}
