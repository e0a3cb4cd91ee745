// mtally up to its report request: the dialogue with piped answers, the
// usage text, an undefined word, and the stops while the configuration is
// read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pty_support.h"
#include "test_support.h"
#include "usage_text.h"

namespace {

using testing_support::programPath;
using testing_support::readFile;
using testing_support::recordString;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::writeFile;

const std::string kInitializing = "Initializing...\n";
const std::string kStartQuestion = "What is the Starting Date (YYMMDD) for this report?";
const std::string kEndQuestion = "What is the Ending Date (YYMMDD) for this report?";
const std::string kFormatQuestion = "What report format, (S)ummary or (D)etailed?";

const std::string& kUsage = testing_support::kUsageScreen;

// A mailer directory: hubmail.aut and a log of one record a day from
// 910101 to 910131.
class RequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir_ / "hubmail.aut", testing_support::sampleMailerConfiguration());
    std::string log;
    for (int day = 1; day <= 31; ++day) {
      testing_support::RecordFields fields;
      fields.date = std::string("9101") + (day < 10 ? "0" : "") + std::to_string(day);
      log += recordString(fields);
    }
    writeFile(dir_ / "HUBMAIL.DL3", log);
  }

  RunResult run(std::vector<std::string> arguments, std::string input = {},
                std::map<std::string, std::string> environment = {}) {
    RunOptions options;
    options.arguments = std::move(arguments);
    options.input = std::move(input);
    options.environment = std::move(environment);
    options.fakeDate = "1991-02-06";
    return testing_support::runProgram(programPath("mtally"), dir_.path(), options);
  }

  // The dialogue screen as the transcript shows it when the dialogue ends.
  static std::string dialogueScreen(const std::string& startLine, const std::string& endLine,
                                    const std::string& formatLine) {
    return "HUBMAIL.DL3 contains records from 910101 through 910131.\n\n" + startLine + "\n" + endLine + "\n" +
           formatLine + "\n";
  }

  bool exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }

  ScratchDir dir_;
};

TEST_F(RequestTest, DialogueWithAnEmptyStartAnswer) {
  const RunResult result = run({}, "\n910120\nD\n");
  EXPECT_EQ(result.output.rfind(
                kInitializing + dialogueScreen(kStartQuestion, kEndQuestion + " 910120", kFormatQuestion + " D"), 0),
            0u)
      << result.output;
  EXPECT_NE(result.exitStatus, 62) << result.output;
}

TEST_F(RequestTest, DialogueWithAMonthDayYearStartAnswer) {
  const RunResult result = run({"dups"}, "01-15-91\n910120\ns\n");
  EXPECT_EQ(result.output.rfind(kInitializing + dialogueScreen(kStartQuestion + " 01-15-91", kEndQuestion + " 910120",
                                                               kFormatQuestion + " s"),
                                0),
            0u)
      << result.output;
  EXPECT_NE(result.exitStatus, 62) << result.output;
}

TEST_F(RequestTest, RejectedFormatAnswerIsAskedForAgainOnRow5) {
  const RunResult result = run({}, "910105\n910120\nsummary\n s\n");
  // The 50 blanks cover the question and the first five letters of the
  // rejected answer.
  EXPECT_EQ(result.output.rfind(kInitializing + dialogueScreen(kStartQuestion + " 910105", kEndQuestion + " 910120",
                                                               kFormatQuestion + "  s   ry"),
                                0),
            0u)
      << result.output;
  EXPECT_NE(result.exitStatus, 62) << result.output;
}

TEST_F(RequestTest, EndOfInputWhileTheFormatQuestionWaits) {
  const RunResult result = run({}, "910105\n910120\nx\n");
  EXPECT_EQ(result.exitStatus, 62);
  // The rejected x was blanked out; the question waits again on row 5.
  const std::string ending =
      kEndQuestion + " 910120\n" + kFormatQuestion + "\nError 62 reading the keyboard: input past end\n";
  ASSERT_GE(result.output.size(), ending.size());
  EXPECT_EQ(result.output.substr(result.output.size() - ending.size()), ending) << result.output;
}

TEST_F(RequestTest, UsageAfterTheScratchFilesAreCleared) {
  for (const char* word : {"H", "?", "h", "s ? x"}) {
    writeFile(dir_ / "DL3.TMP", "old extract");
    writeFile(dir_ / "DL3.TST", "old sorted extract");
    std::filesystem::remove(dir_ / "HUBMAIL.DL3");
    const RunResult result = run({word});
    EXPECT_EQ(result.exitStatus, 0) << word;
    EXPECT_EQ(result.output, kInitializing + kUsage) << word;
    ASSERT_TRUE(exists("DL3.TMP")) << word;
    EXPECT_EQ(std::filesystem::file_size(dir_ / "DL3.TMP"), 0u) << word;
    EXPECT_FALSE(exists("DL3.TST")) << word;
    ASSERT_TRUE(exists("HUBMAIL.DL3")) << word;
    EXPECT_EQ(std::filesystem::file_size(dir_ / "HUBMAIL.DL3"), 0u) << word;
  }
}

TEST_F(RequestTest, UndefinedWord) {
  const std::string log = readFile(dir_ / "HUBMAIL.DL3");
  const RunResult result = run({"s", "x", "h"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.output, kInitializing + "X is not a defined command!\n");
  EXPECT_EQ(std::filesystem::file_size(dir_ / "DL3.TMP"), 0u);
  EXPECT_FALSE(exists("DL3.TST"));
  EXPECT_EQ(readFile(dir_ / "HUBMAIL.DL3"), log);
}

TEST_F(RequestTest, MissingConfiguration) {
  std::filesystem::remove(dir_ / "hubmail.aut");
  const RunResult result = run({"?"});
  EXPECT_EQ(result.exitStatus, 53);
  EXPECT_EQ(result.output, kInitializing + "Error 53 opening hubmail.aut: file not found\n");
  EXPECT_FALSE(exists("DL3.TMP"));
}

TEST_F(RequestTest, ConfigurationOfSevenLines) {
  writeFile(dir_ / "hubmail.aut", "1\r\n2\r\n3\r\n4\r\nZone 1\r\nNet 100\r\nNode 1\r\n");
  const RunResult result = run({"?"});
  EXPECT_EQ(result.exitStatus, 62);
  EXPECT_EQ(result.output, kInitializing + "Error 62 reading hubmail.aut: input past end\n");
}

TEST_F(RequestTest, AddressLimitOutsideSixteenBits) {
  struct Case {
    const char* name;
    const char* value;
  };
  for (const Case& c : {Case{"MAXZONE", "32768"}, Case{"MINZONE", "-32769"}, Case{"ONLYNET", "32767.5"}}) {
    const RunResult result = run({"?"}, {}, {{c.name, c.value}});
    EXPECT_EQ(result.exitStatus, 6) << c.name;
    EXPECT_EQ(result.output, kInitializing + "Error 6 reading " + c.name + ": overflow\n") << c.name;
  }
  const RunResult inRange = run({"?"}, {}, {{"MAXZONE", "32767"}, {"MINZONE", "-32768"}});
  EXPECT_EQ(inRange.exitStatus, 0);
}

// Every screen the terminal showed on the way: the output replayed up to
// each escape sequence, and in full.
std::vector<testing_support::TerminalScreen> screensOnTheWay(const std::string& output) {
  std::vector<testing_support::TerminalScreen> screens;
  for (std::size_t i = 1; i <= output.size(); ++i) {
    if (i == output.size() || output[i] == '\x1b')
      screens.push_back(testing_support::terminalScreen(output.substr(0, i), 25, 80));
  }
  return screens;
}

TEST(RequestTerminalTest, DialogueKeysEditTheAnswer) {
  ScratchDir dir;
  writeFile(dir / "hubmail.aut", testing_support::sampleMailerConfiguration());
  testing_support::PtyOptions options;
  options.fakeDate = "1991-02-06";
  options.timeoutMs = 15000;
  options.steps = {
      // Backspace as 0x7F and as 0x08: 910105.
      {"Starting Date", 0,
       "9101x\x7f"
       "0y\x08"
       "5\r"},
      // The Left arrow as ESC [ D and as ESC O D: 910131.
      {"Ending Date", 0,
       "91014\x1b[D"
       "39\x1bOD"
       "1\r"},
      // Rejected: the question is asked again.
      {"(D)etailed", 0, "x\r"},
      {"", 200, "xyz"},
      // A lone Esc clears the line; "s" alone is accepted.
      {"", 300, "\x1b"},
      {"", 300, "s\r"},
  };
  const testing_support::PtyResult run = testing_support::runOnPty(programPath("mtally"), dir.path(), options);
  ASSERT_FALSE(run.timedOut) << "the format answer was not accepted";

  const std::string start = kStartQuestion + " ";
  const std::string end = kEndQuestion + " ";
  const std::string format = kFormatQuestion + " ";
  bool typedShown = false, startEdited = false, endEdited = false, beforeEsc = false, afterEsc = false;
  for (const testing_support::TerminalScreen& screen : screensOnTheWay(run.output)) {
    const auto& rows = screen.rows;
    if (rows[0] != "HUBMAIL.DL3 contains records from  through .") continue;
    typedShown = typedShown || rows[2] == start + "9101x";
    startEdited = startEdited || rows[2] == start + "910105";
    endEdited = endEdited || (rows[2] == start + "910105" && rows[3] == end + "910131");
    beforeEsc = beforeEsc || (rows[3] == end + "910131" && rows[4] == format + "xyz" && rows[5].empty());
    afterEsc = afterEsc || (beforeEsc && rows[4] == format + "s");
  }
  EXPECT_TRUE(typedShown);
  EXPECT_TRUE(startEdited);
  EXPECT_TRUE(endEdited);
  EXPECT_TRUE(beforeEsc);
  EXPECT_TRUE(afterEsc);
  // Accepted: the dialogue cleared its screen and the run went on.
  const testing_support::TerminalScreen last = testing_support::terminalScreen(run.output, 25, 80);
  for (const std::string& row : last.rows) EXPECT_EQ(row.find("What report format"), std::string::npos) << row;
}

}  // namespace
