// The six hand-over texts on their way through a module's argument list.
#include "hand_over.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The argument list a module's main receives: its name, then the arguments.
std::vector<const char*> argumentList(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv = {"DETAIL2"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  return argv;
}

HandOverTexts afterTheHandOver(const HandOverTexts& texts) {
  const std::vector<std::string> arguments = moduleArguments(texts);
  EXPECT_EQ(arguments.size(), static_cast<std::size_t>(kHandOverTextCount));
  const std::vector<const char*> argv = argumentList(arguments);
  return handOverTextsFromArguments(argv.data() + 1);
}

TEST(HandOverTexts, ArriveAsTheyLeftInTheirOrder) {
  const HandOverTexts cases[] = {
      {"02-13-1995", "02-13-1995", "1", "100", "1", "USER_DET.045"},
      {"01-01-1995", "12-31-1995", "2", "250", "1", "Y_SUM.001"},
      // Empty configuration lines keep their place.
      {"06-01-2026", "06-30-2026", "", "", "", "JUN_DUP.182"},
      // Blanks, CP437 bytes and a text that looks like an option.
      {"11-05-1995", "11-06-1995", " 1 ", "Net \x81\xe1", "--help", "W_DET.310"},
  };
  for (const HandOverTexts& texts : cases) {
    EXPECT_EQ(afterTheHandOver(texts), texts) << texts.reportName;
  }
}

TEST(HandOverTexts, EachTextHasItsOwnPlace) {
  const HandOverTexts texts{"first", "last", "five", "six", "seven", "name"};
  EXPECT_EQ(moduleArguments(texts), (std::vector<std::string>{"first", "last", "five", "six", "seven", "name"}));
  const HandOverTexts back = afterTheHandOver(texts);
  EXPECT_EQ(back.periodFirstDate, "first");
  EXPECT_EQ(back.periodLastDate, "last");
  EXPECT_EQ(back.configLine5, "five");
  EXPECT_EQ(back.configLine6, "six");
  EXPECT_EQ(back.configLine7, "seven");
  EXPECT_EQ(back.reportName, "name");
}

TEST(HandOverTexts, ZeroBytesArriveAsBlanks) {
  // The dates of a period whose first record had no date: zero bytes,
  // which no argument can carry.
  HandOverTexts texts{std::string("\0\0-\0\0-19\0\0", 10), "11-05-1995", std::string("1\0", 2), "", "7", "Y_SUM.045"};
  const HandOverTexts back = afterTheHandOver(texts);
  EXPECT_EQ(back, (HandOverTexts{"  -  -19  ", "11-05-1995", "1 ", "", "7", "Y_SUM.045"}));
}

}  // namespace
