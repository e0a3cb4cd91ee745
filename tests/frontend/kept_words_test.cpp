// The command tail holds only the words that are kept, so that nothing
// reading it sees a word after the 25th; and the sort and the hand-over
// where the directory or the configuration lines are unusual.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "console.h"
#include "report_request.h"
#include "sort_handover.h"

namespace {

std::string tailOf(std::vector<std::string> words) {
  std::vector<char*> argv = {const_cast<char*>("mtally")};
  for (std::string& word : words) argv.push_back(word.data());
  return commandTailFromArguments(static_cast<int>(argv.size()), argv.data());
}

TEST(KeptWords, TheTailEndsWithThe25thWord) {
  const std::vector<std::string> twentyFive(25, "s");
  std::string expected = "s";
  for (int i = 1; i < 25; ++i) expected += " s";
  struct Case {
    std::vector<std::string> words;
    std::string tail;
  };
  std::vector<std::string> withM = twentyFive;
  withM.push_back("m");
  std::vector<std::string> glued = {"s/s/s/s/s/s/s/s/s/s/s/s/s/s/s/s/s/s/s/s/s/s/s/s/s/y", "w"};
  const Case cases[] = {
      {twentyFive, expected},  {withM, expected},    {glued, "s/s/s/s/s/s/s/s/s/s/s/s/s/s/s/s/s/s/s/s/s/s/s/s/s"},
      {{"s", "w/0"}, "s w/0"}, {{"  y  "}, "  y  "},  // fewer words: the text as typed
  };
  for (const Case& c : cases) {
    const std::string tail = tailOf(c.words);
    EXPECT_EQ(tail, c.tail);
    EXPECT_LE(splitCommandLine(tail).size(), 25u);
  }
  EXPECT_EQ(splitCommandLine(tailOf(withM)), splitCommandLine(expected));
}

TEST(KeptWords, AMonthWordAfterThe25thDoesNotNameThePeriod) {
  std::vector<std::string> words(25, "s");
  words.push_back("m");
  startMemoryConsole(25, 80, "950201\n950210\nD\n");
  ReportRequest request;
  buildReportRequest(request, tailOf(words), LogSpan{"950101", "950228"}, "03-15-1995");
  // The dialogue asked for the period.
  EXPECT_EQ(request.startDate, "950201");
  EXPECT_EQ(request.endDate, "950210");
  EXPECT_EQ(request.periodKind, "USER");
}

TEST(SortCommandFrom, NamesLsortByItsPathWhenTheDirectoryCannotGoOnPath) {
  const std::string rest = " -H H C C DL3.TMP DL3.TST F 41 30 2 I A 32 2 I A 34 2 I A 36 2 I A 14 16 C A 0";
  EXPECT_EQ(sortCommandFrom("/opt/mtally/bin", 'C'), "LSORT" + rest);
  EXPECT_EQ(sortCommandFrom("/opt/my progs", 'C'), "LSORT" + rest);
  EXPECT_EQ(sortCommandFrom("/srv/a:b", 'C'), "'/srv/a:b/LSORT'" + rest);
  EXPECT_EQ(sortCommandFrom("/srv/it's:here", 'C'), "'/srv/it'\\''s:here/LSORT'" + rest);
}

// GCC 12 warns falsely (-Wrestrict) on short strings assigned after long ones.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
TEST(TooLongForTheModule, NamesTheLineThatCannotBeOneArgument) {
  HandOverBlock block;
  block.configLine5 = "1";
  block.configLine6.assign(200 * 1024, '6');
  block.configLine7 = "1";
  EXPECT_EQ(tooLongForTheModuleText(block, "hubmail.aut", "DETAIL2"),
            "handing line 6 of hubmail.aut to the report module DETAIL2 (too long for one argument)");
  block.configLine6 = "100";
  block.configLine7.assign(300 * 1024, '7');
  EXPECT_EQ(tooLongForTheModuleText(block, "HUBMAIL.AUT", "SUMMARY2"),
            "handing line 7 of HUBMAIL.AUT to the report module SUMMARY2 (too long for one argument)");
  block.configLine7 = "1";
  EXPECT_EQ(tooLongForTheModuleText(block, "hubmail.aut", "DETAIL2"),
            "handing lines 5 to 7 of hubmail.aut to the report module DETAIL2 (too long together)");
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace
