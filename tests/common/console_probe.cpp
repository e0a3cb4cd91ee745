// A tiny program on the real console, for the tests that run it on a
// pseudo-terminal or with piped input: it shows the screen size, asks each
// question named on its command line and shows each answer with its bytes
// in hexadecimal; "--beep" beeps after the questions, "--fill" prints a
// row on every row of the screen first.
#include <cstdio>
#include <string>

#include "console.h"
#include "failure.h"

int main(int argc, char** argv) {
  startConsole();
  try {
    clearScreen();
    printText("Probe");
    printNumber(screenRows());
    printNumber(screenColumns());
    endLine();
    bool beepAtEnd = false;
    for (int i = 1; i < argc; ++i) {
      const std::string word = argv[i];
      if (word == "--beep") {
        beepAtEnd = true;
        continue;
      }
      if (word == "--fill") {
        for (int r = 2; r <= screenRows(); ++r) {
          locate(r, 1);
          printText("row");
          printNumber(r);
        }
        locate(screenRows(), 1);
        continue;
      }
      const std::string answer = askQuestion(word);
      std::string hex;
      for (unsigned char c : answer) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X ", c);
        hex += digits;
      }
      printText("[" + answer + "] " + hex);
      endLine();
    }
    if (beepAtEnd) beep();
  } catch (const RunError& error) {
    showErrorReport(error);
    stopConsole();
    return error.number;
  }
  stopConsole();
  return 0;
}
