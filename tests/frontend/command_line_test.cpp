#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

TEST(CommandLineTest, SplitsIntoUpperCaseWords) {
  struct Case {
    std::string text;
    Words words;
  };
  const Case cases[] = {
      {"s w/0", {"S", "W", "0"}},
      {"-dups/y", {"DUPS", "Y"}},
      {"w-3", {"W", "3"}},
      {"W/-2", {"W", "2"}},
      {"/S", {"S"}},
      {"-S", {"S"}},
      {"s", {"S"}},
      {"", {}},
      {"    ", {}},
      {"  \t / - ", {}},
      {"Y\tS", {"Y", "S"}},
      {"  m   d  ", {"M", "D"}},
      {"w/3x", {"W", "3X"}},
      {"a.b,c;d\"e", {"A.B,C;D\"E"}},
      {"?", {"?"}},
      {"\x84rger \x94l", {"\x8ERGER", "\x99L"}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitCommandLine(c.text), c.words) << '"' << c.text << '"';
}

TEST(CommandLineTest, KeepsTheFirst25Words) {
  std::string text;
  Words expected;
  for (int i = 1; i <= 30; ++i) {
    const std::string number = std::to_string(i);
    text += 'w';
    text += number;
    text += ' ';
    if (i <= 25) expected.push_back(std::string(1, 'W').append(number));
  }
  EXPECT_EQ(splitCommandLine(text), expected);
}

TEST(CommandLineTest, TailJoinsTheArgumentsBySingleBlanks) {
  std::string program = "mtally", s = "s", w = "w/0", quoted = "s w/0", empty = "";
  char* none[] = {program.data(), nullptr};
  char* separate[] = {program.data(), s.data(), w.data(), nullptr};
  char* together[] = {program.data(), quoted.data(), nullptr};
  char* withEmpty[] = {program.data(), s.data(), empty.data(), w.data(), nullptr};
  EXPECT_EQ(commandTailFromArguments(1, none), "");
  EXPECT_EQ(commandTailFromArguments(3, separate), "s w/0");
  EXPECT_EQ(commandTailFromArguments(2, together), "s w/0");
  EXPECT_EQ(commandTailFromArguments(4, withEmpty), "s  w/0");
  EXPECT_EQ(splitCommandLine(commandTailFromArguments(3, separate)),
            splitCommandLine(commandTailFromArguments(2, together)));
}

// Words typed in UTF-8 reach the command text as the same keys typed on
// the PC would: in code page 437, then upper-cased by its rule.
TEST(CommandLineTest, TailTakesUtf8WordsAsCodePage437) {
  struct Case {
    std::string argument;
    std::string tail;
    Words words;
  };
  const Case cases[] = {
      {"\xC3\xA4", "\x84", {"\x8E"}},  // a umlaut, upper-cased to 0x8E
      {"\xC3\xA4rger",
       "\x84rger",
       {"\x8E"
        "RGER"}},
      {"\xC3\xB6l/y", "\x94l/y", {"\x99L", "Y"}},          // o umlaut
      {"\xC3\xA9t\xC3\xA9", "\x82t\x82", {"\x90T\x90"}},   // e acute: 0x82, upper 0x90
      {"\xE2\x96\x91", "\xB0", {"\xB0"}},                  // a shade block of three bytes
      {"\xCE\xB1", "\xE0", {"\xE0"}},                      // Greek alpha
      {"\xE2\x82\xAC", "\xE2\x82\xAC", {"\xE2\x90\xAC"}},  // the euro sign: not in the code page
      {"\xC3", "\xC3", {"\xC3"}},                          // a sequence cut short
      {"\xC3"
       "a",
       "\xC3"
       "a",
       {"\xC3"
        "A"}},                                 // a broken sequence
      {"\xC0\x80", "\xC0\x80", {"\xC0\x80"}},  // an overlong zero byte
      {"\x84", "\x84", {"\x8E"}},              // a code page 437 byte given as it is
      {"dups", "dups", {"DUPS"}},
  };
  for (const Case& c : cases) {
    std::string program = "mtally", argument = c.argument;
    char* argv[] = {program.data(), argument.data(), nullptr};
    const std::string tail = commandTailFromArguments(2, argv);
    EXPECT_EQ(tail, c.tail) << c.argument;
    EXPECT_EQ(splitCommandLine(tail), c.words) << c.argument;
  }
}

}  // namespace
