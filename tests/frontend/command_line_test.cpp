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
  EXPECT_EQ(splitCommandLine(commandTailFromArguments(3, separate)), splitCommandLine(commandTailFromArguments(2, together)));
}

}  // namespace
