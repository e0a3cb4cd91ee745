// The command line of mtally: the command tail and its words.
#include "command_line.h"

#include <utility>

#include "cp437.h"
#include "text_number.h"

namespace {

constexpr std::size_t kMaxWords = 25;

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '/' || c == '-'; }

// The text up to the end of the 25th word: the words after it are dropped,
// and nothing that reads the command text may still see them.
std::string upToTheLastKeptWord(std::string tail) {
  std::size_t words = 0;
  std::size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && isSeparator(tail[i])) ++i;
    if (i == tail.size()) break;
    while (i < tail.size() && !isSeparator(tail[i])) ++i;
    if (++words == kMaxWords) {
      tail.resize(i);
      break;
    }
  }
  return tail;
}

}  // namespace

std::string commandTailFromArguments(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    // The words come as the terminal sends them, in UTF-8; the command text
    // is what the same keys typed on the PC give, in code page 437.
    tail += codePage437FromUtf8(argv[i]);
  }
  return upToTheLastKeptWord(std::move(tail));
}

std::vector<std::string> splitCommandLine(std::string_view commandText) {
  // Leading blanks are separators like any other, so dropping them first
  // changes nothing here; only the upper-casing matters.
  const std::string text = upperCase(commandText);
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size() && words.size() < kMaxWords) {
    while (i < text.size() && isSeparator(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !isSeparator(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}
