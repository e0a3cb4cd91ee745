// Runs that end without a report, as a cron job meets them: the screen
// goes to a file, and standard error says why, in one line per run.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testing_support::logBytes;
using testing_support::programPath;
using testing_support::readFile;
using testing_support::RecordFields;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::sampleMailerConfiguration;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Records of 02-12 and 02-13-1995.
std::string twoDays() {
  RecordFields a;
  a.date = "950212";
  RecordFields b;
  b.date = "950213";
  RecordFields c;
  c.date = "950213";
  c.node = 2;
  return logBytes({a, b, c});
}

RunResult runIn(const ScratchDir& dir, const std::string& program, std::vector<std::string> words,
                const std::string& date, std::map<std::string, std::string> environment = {}) {
  RunOptions options;
  options.arguments = std::move(words);
  options.fakeDate = date;
  options.environment = std::move(environment);
  return testing_support::runProgram(programPath(program), dir.path(), options);
}

TEST(BatchUse, EveryStopWithoutAReportSaysWhyOnStandardError) {
  struct Case {
    const char* what;
    std::vector<std::string> words;
    std::string date;
    int exitStatus;
    std::string said;  // standard error, whole
  } const cases[] = {
      {"no dated record", {"s", "y"}, "1995-03-20", 1, "mtally: Major Malfunction with those dates!\n"},
      {"one record",
       {"s", "w/0"},
       "1995-02-14",
       1,
       "mtally: Not enough valid data for a report using your commands!\n"},
      {"undefined word", {"s", "xyz"}, "1995-02-14", 1, "mtally: XYZ is not a defined command!\n"},
      {"option list", {"h"}, "1995-02-14", 0, "mtally: the option list was asked for (H or ?); no report is made\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
    writeFile(dir / "HUBMAIL.DL3", c.words == std::vector<std::string>{"s", "y"} ? "" : twoDays());
    const RunResult result = runIn(dir, "mtally", c.words, c.date);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.output;
    EXPECT_EQ(result.errors, c.said) << result.output;
  }
}

// The clock in the 2000s and PIVOTYEAR unset: a log without a usable
// period is most likely a log of the 2000s read as 19YY, and standard
// error says so. The screen keeps its message alone.
TEST(BatchUse, NoPeriodTodayHintsAtTheCenturyWindow) {
  RecordFields a;
  a.date = "261220";
  RecordFields b;
  b.date = "261221";
  const std::string log2026 = logBytes({a, b});
  struct Case {
    std::map<std::string, std::string> environment;
    std::string log;
    bool hint;
  } const cases[] = {
      {{}, log2026, true},
      {{{"PIVOTYEAR", ""}}, log2026, true},
      {{{"PIVOTYEAR", "80"}}, "", false},  // an empty log: no period under any window
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
    writeFile(dir / "HUBMAIL.DL3", c.log);
    const RunResult result = runIn(dir, "mtally", {"s", "y"}, "2026-12-25", c.environment);
    SCOPED_TRACE(result.output);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(contains(result.output, "Major Malfunction with those dates!\n"));
    EXPECT_FALSE(contains(result.output, "PIVOTYEAR"));
    ASSERT_EQ(result.errors.rfind("mtally: Major Malfunction with those dates!", 0), 0u) << result.errors;
    EXPECT_EQ(contains(result.errors, "19YY"), c.hint) << result.errors;
    EXPECT_EQ(contains(result.errors, "PIVOTYEAR"), c.hint) << result.errors;
  }
}

// A period after the last record of the log is handed over all the same,
// and its report cannot place it: the report module says so on standard
// error.
TEST(BatchUse, PeriodThatCannotBePlacedIsSaidOnStandardError) {
  RecordFields a;
  a.date = "261220";
  RecordFields b;
  b.date = "261221";
  struct Case {
    std::string date;
    std::string log;
    std::map<std::string, std::string> environment;
    std::string said;
  } const cases[] = {
      {"1995-03-20",
       twoDays(),
       {},
       "SUMMARY2: the period could not be placed, the report Y_SUM.079 holds no traffic\n"},
      {"2026-12-25",
       logBytes({a, b}),
       {{"PIVOTYEAR", "80"}},
       "SUMMARY2: the period could not be placed, the report Y_SUM.359 holds no traffic\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
    writeFile(dir / "HUBMAIL.DL3", c.log);
    const RunResult result = runIn(dir, "mtally", {"s", "y"}, c.date, c.environment);
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_TRUE(contains(result.output, "Period   not placed")) << result.output;
    EXPECT_EQ(result.errors, c.said);
  }
}

TEST(BatchUse, DirectoryInUseIsSaidOnStandardError) {
  for (const char* program : {"mtally", "logmend"}) {
    SCOPED_TRACE(program);
    ScratchDir dir;
    writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
    writeFile(dir / "HUBMAIL.DL3", twoDays());
    const int held = ::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const RunResult result = runIn(dir, program, {}, "1995-02-14");
    ::close(held);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.errors, std::string(program) + ": another mtally or logmend run is using this directory\n");
  }
}

// The missing log is created empty as always; standard error says that it
// was, since the screen does not.
TEST(BatchUse, MissingLogCreatedEmptyIsSaidOnStandardError) {
  ScratchDir dir;
  writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
  const RunResult report = runIn(dir, "mtally", {"s", "y"}, "1995-02-14");
  EXPECT_EQ(report.exitStatus, 1);
  EXPECT_EQ(fs::file_size(dir / "HUBMAIL.DL3"), 0u);
  EXPECT_EQ(report.errors,
            "mtally: HUBMAIL.DL3 was missing and has been created empty\n"
            "mtally: Major Malfunction with those dates!\n");

  ScratchDir other;
  const RunResult repair = runIn(other, "logmend", {}, "1995-02-14");
  EXPECT_EQ(repair.exitStatus, 0) << repair.output;
  EXPECT_EQ(repair.errors, "logmend: HUBMAIL.DL3 was missing and has been created empty\n");
  EXPECT_EQ(fs::file_size(other / "HUBMAIL.DL3"), 0u);
  EXPECT_EQ(fs::file_size(other / "DL3.BAK"), 0u);

  // A log that is there, even empty, is not news.
  const RunResult again = runIn(dir, "mtally", {"s", "y"}, "1995-02-14");
  EXPECT_EQ(again.errors, "mtally: Major Malfunction with those dates!\n");
}

// The line is the screen's text: in a UTF-8 locale the undefined word
// typed in UTF-8 comes back in UTF-8, elsewhere in code page 437.
TEST(BatchUse, StandardErrorLineFollowsTheLocale) {
  struct Case {
    std::map<std::string, std::string> locale;
    std::string said;
  } const cases[] = {
      {{{"LANG", "C.UTF-8"}}, "mtally: \xC3\x89T\xC3\x89 is not a defined command!\n"},
      {{}, "mtally: \x90T\x90 is not a defined command!\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
    writeFile(dir / "HUBMAIL.DL3", twoDays());
    const RunResult result = runIn(dir, "mtally", {"\xC3\xA9t\xC3\xA9"}, "1995-02-14", c.locale);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.errors, c.said);
  }
}

TEST(BatchUse, LogmendStopsSayWhyOnStandardError) {
  ScratchDir dir;
  writeFile(dir / "DL3.BAK", "old log");
  const RunResult result = runIn(dir, "logmend", {}, "1995-02-14");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.errors.rfind("logmend: HUBMAIL.DL3 is missing and DL3.BAK is there: a repair did not finish.", 0),
            0u)
      << result.errors;
  EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1);
  EXPECT_FALSE(fs::exists(dir / "HUBMAIL.DL3"));
}

}  // namespace
