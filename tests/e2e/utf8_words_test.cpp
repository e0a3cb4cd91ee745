// mtally's command words typed in UTF-8: the word is taken in code page 437,
// as the same keys typed on the PC give it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testing_support::programPath;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::sampleMailerConfiguration;
using testing_support::ScratchDir;
using testing_support::writeFile;

// In a UTF-8 locale unless told otherwise: the transcript then shows code
// page 437 as UTF-8.
RunResult runMtally(const std::string& word, const std::map<std::string, std::string>& locale = {{"LANG", "C.UTF-8"}}) {
  ScratchDir dir;
  writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
  RunOptions options;
  options.arguments = {word};
  options.environment = locale;
  return testing_support::runProgram(programPath("mtally"), dir.path(), options);
}

TEST(Utf8Words, UndefinedWordIsShownUpperCasedInCodePage437) {
  struct Case {
    std::string word;
    std::string shown;  // the transcript shows code page 437 as UTF-8
  } cases[] = {
      {"\xC3\xA4", "\xC3\x84"},                    // "ä" becomes 0x8E, shown as "Ä"
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},  // "été" as "ÉTÉ"
      // The euro sign is not in the code page and keeps its bytes, taken as
      // code page 437: Gamma, e acute (upper-cased to E acute), one quarter.
      {"\xE2\x82\xAC", "\xCE\x93\xC3\x89\xC2\xBC"},
  };
  for (const Case& c : cases) {
    const RunResult result = runMtally(c.word);
    EXPECT_EQ(result.output, "Initializing...\n" + c.shown + " is not a defined command!\n");
    EXPECT_EQ(result.exitStatus, 1);
  }
}

// Outside a UTF-8 locale the transcript is code page 437, the bytes as the
// screen holds them.
TEST(Utf8Words, TranscriptOutsideAUtf8LocaleIsCodePage437) {
  for (const auto& locale : std::vector<std::map<std::string, std::string>>{
           {}, {{"LANG", "C"}}, {{"LANG", "C.UTF-8"}, {"LC_ALL", "POSIX"}}, {{"LANG", "de_DE.ISO-8859-1"}}}) {
    const RunResult result = runMtally("\xC3\xA9t\xC3\xA9", locale);
    EXPECT_EQ(result.output, "Initializing...\n\x90T\x90 is not a defined command!\n");
    EXPECT_EQ(result.exitStatus, 1);
  }
}

// Words of plain ASCII are as before.
TEST(Utf8Words, AsciiWordsAreUnchanged) {
  const RunResult result = runMtally("x");
  EXPECT_EQ(result.output, "Initializing...\nX is not a defined command!\n");
  EXPECT_EQ(result.exitStatus, 1);
}

}  // namespace
