// The sort and hand-over: the sort command, the six texts, running the
// command interpreter and finding the report module.
#include "sort_handover.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "failure.h"
#include "files.h"
#include "log_record.h"
#include "test_support.h"

namespace {

using testing_support::readFile;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace fs = std::filesystem;

const std::string kSixZeroBytes(6, '\0');

// The groups of a sort command after the record length: position (from 1),
// length, type and direction, ended by "0".
struct SortKeyWords {
  int position;
  int length;
  std::string type;
  std::string direction;
  bool operator==(const SortKeyWords&) const = default;
};

TEST(SortCommand, IsTheLsortCommandForTheDrive) {
  for (const char drive : {'C', 'D'}) {
    const std::string command = sortCommand(drive);
    const std::vector<std::string> words = testing_support::splitWords(command);
    const std::string d(1, drive);
    // Fixed-length records of the log's length, from DL3.TMP into DL3.TST.
    ASSERT_GE(words.size(), 9u) << command;
    EXPECT_EQ(std::vector<std::string>(words.begin(), words.begin() + 9),
              (std::vector<std::string>{"LSORT", "-H", "H", d, d, "DL3.TMP", "DL3.TST", "F",
                                        std::to_string(kLogRecordSize)}));
    std::vector<SortKeyWords> keys;
    std::size_t i = 9;
    for (; i + 3 < words.size(); i += 4) {
      keys.push_back({std::stoi(words[i]), std::stoi(words[i + 1]), words[i + 2], words[i + 3]});
    }
    ASSERT_EQ(i + 1, words.size()) << command;
    EXPECT_EQ(words.back(), "0");
    // By address, each part a signed 16-bit integer, then by the area's
    // bytes; all ascending, the positions counted from 1 as LSORT does.
    const int part = static_cast<int>(sizeof(LogRecord::zone));
    const std::vector<SortKeyWords> expected = {
        {kOffsetZone + 1, part, "I", "A"},  {kOffsetNet + 1, part, "I", "A"},       {kOffsetNode + 1, part, "I", "A"},
        {kOffsetPoint + 1, part, "I", "A"}, {kOffsetArea + 1, kAreaSize, "C", "A"},
    };
    EXPECT_EQ(keys, expected) << command;
    // Single blanks between the words, and the 83 characters of the
    // system's own command.
    EXPECT_EQ(command.find("  "), std::string::npos);
    EXPECT_EQ(command.size(), 83u);
  }
  EXPECT_EQ(sortCommand(kDriveLetter), sortCommand('C'));
}

struct ReportNameCase {
  std::string periodKind, reportSuffix, today, reportName;
};

TEST(HandOverBlock, ReportNameIsKindSuffixAndDayOfTheYear) {
  const ReportNameCase cases[] = {
      {"Y", "_SUM", "02-14-1995", "Y_SUM.045"},
      {"JAN", "_DUP", "02-01-1996", "JAN_DUP.032"},
      {"USER", "_DET", "12-31-1996", "USER_DET.366"},
      {"W", "_DET", "01-01-1995", "W_DET.001"},
  };
  for (const ReportNameCase& c : cases) {
    ReportRequest request;
    request.periodKind = c.periodKind;
    request.reportSuffix = c.reportSuffix;
    PeriodRecords period{1, 2, "951105", "951106"};
    EXPECT_EQ(buildHandOverBlock(period, MailerConfiguration{}, request, c.today).reportName, c.reportName);
  }
}

TEST(HandOverBlock, DatesAsStoredAndTheConfigurationLines) {
  const PeriodRecords period{151, 150, kSixZeroBytes, "910131"};
  const MailerConfiguration configuration{"2", "250", "1"};
  ReportRequest request;
  request.periodKind = "FEB";
  const HandOverBlock block = buildHandOverBlock(period, configuration, request, "03-15-1991");
  EXPECT_EQ(block.periodFirstDate, std::string("\0\0-\0\0-19\0\0", 10));
  EXPECT_EQ(block.periodLastDate, "01-31-1991");
  EXPECT_EQ(block.configLine5, "2");
  EXPECT_EQ(block.configLine6, "250");
  EXPECT_EQ(block.configLine7, "1");
  EXPECT_EQ(block.reportName, "FEB_DET.074");
}

TEST(ModuleArguments, TheSixTextsInOrderWithZeroBytesAsBlanks) {
  HandOverBlock block;
  block.periodFirstDate = std::string("\0\0-\0\0-19\0\0", 10);
  block.periodLastDate = "11-05-1995";
  block.configLine5 = std::string("1\0", 2);
  block.configLine6 = "";
  block.configLine7 = "7";
  block.reportName = "Y_SUM.045";
  EXPECT_EQ(moduleArguments(block), (std::vector<std::string>{"  -  -19  ", "11-05-1995", "1 ", "", "7", "Y_SUM.045"}));
}

TEST(InterpreterSearchPath, PutsTheProgramDirectoryFirst) {
  EXPECT_EQ(interpreterSearchPath("/opt/mtally", "/usr/bin:/bin"), "/opt/mtally:/usr/bin:/bin");
  EXPECT_EQ(interpreterSearchPath("/opt/mtally", ""), "/opt/mtally:");
  EXPECT_EQ(interpreterSearchPath("/opt/mtally", nullptr), "/opt/mtally");
}

TEST(ProgramDirectory, IsWhereTheRunningProgramLies) {
  EXPECT_TRUE(fs::exists(fs::path(programDirectory()) / "frontend_sort_handover_test"));
}

// ---- the interpreter and the module, in a scratch directory with their
// own environment ----

class WithEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    previousDir_ = fs::current_path();
    fs::current_path(dir_.path());
    environment_.keep("PATH");
    environment_.keep("COMSPEC");
    ::unsetenv("COMSPEC");
  }
  void TearDown() override {
    fs::current_path(previousDir_);
    environment_.restore();
  }
  fs::path executable(const fs::path& path, const std::string& script) {
    fs::create_directories(path.parent_path());
    writeFile(path, script);
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  static int errorOf(const std::function<void()>& step) {
    try {
      step();
    } catch (const RunError& error) {
      return error.number;
    }
    return 0;
  }

  ScratchDir dir_;
  fs::path previousDir_;
  testing_support::SavedEnvironment environment_;
};

using RunThroughInterpreter = WithEnvironment;

TEST_F(RunThroughInterpreter, RunsTheCommandWithTheProgramDirectoryFirstOnPath) {
  ::setenv("PATH", "/usr/bin:/bin", 1);
  runThroughInterpreter("echo \"$PATH\" > seen; exit 3", "/opt/mtally");
  EXPECT_EQ(readFile(dir_ / "seen"), "/opt/mtally:/usr/bin:/bin\n");
}

TEST_F(RunThroughInterpreter, TakesTheInterpreterFromComspec) {
  const fs::path interpreter = executable(dir_ / "bin" / "shell", "#!/bin/sh\nprintf '%s|' \"$@\" > args\n");
  ::setenv("COMSPEC", interpreter.c_str(), 1);
  runThroughInterpreter(sortCommand('C'), "/opt/mtally");
  EXPECT_EQ(readFile(dir_ / "args"), "-c|" + sortCommand('C') + "|");
}

TEST_F(RunThroughInterpreter, AnInterpreterThatCannotStartIsAnError) {
  ::setenv("COMSPEC", (dir_ / "no-such-shell").c_str(), 1);
  EXPECT_EQ(errorOf([] { runThroughInterpreter("true", "/opt/mtally"); }), kErrFileNotFound);
  writeFile(dir_ / "not-a-program", "");
  ::setenv("COMSPEC", (dir_ / "not-a-program").c_str(), 1);
  EXPECT_EQ(errorOf([] { runThroughInterpreter("true", "/opt/mtally"); }), kErrPathFileAccess);
}

using FindModule = WithEnvironment;

TEST_F(FindModule, BesideMtallyFirstThenOnPath) {
  const fs::path beside = executable(dir_ / "mtally" / "DETAIL2", "");
  const fs::path first = executable(dir_ / "a" / "DETAIL2", "");
  executable(dir_ / "b" / "DETAIL2", "");
  executable(dir_ / "b" / "SUMMARY2", "");
  const std::string path = (dir_ / "a").string() + ":" + (dir_ / "b").string();
  EXPECT_EQ(findModule("DETAIL2", (dir_ / "mtally").string(), path.c_str()), beside.string());
  EXPECT_EQ(findModule("DETAIL2", (dir_ / "elsewhere").string(), path.c_str()), first.string());
  EXPECT_EQ(findModule("SUMMARY2", (dir_ / "mtally").string(), path.c_str()), (dir_ / "b" / "SUMMARY2").string());
  // An empty entry is the current directory; a directory of that name is no
  // module.
  executable(dir_ / "SUMMARY2", "");
  fs::create_directories(dir_ / "a" / "SUMMARY2");
  EXPECT_EQ(findModule("SUMMARY2", "/nowhere", (dir_ / "a").string().append("::").c_str()), "./SUMMARY2");
}

TEST_F(FindModule, NoneFoundOrNoneStartableIsAnError) {
  fs::create_directories(dir_ / "empty");
  const std::string empty = (dir_ / "empty").string();
  EXPECT_EQ(errorOf([&] { findModule("DETAIL2", empty, empty.c_str()); }), kErrFileNotFound);
  EXPECT_EQ(errorOf([&] { findModule("DETAIL2", empty, nullptr); }), kErrFileNotFound);
  writeFile(dir_ / "empty" / "DETAIL2", "");
  fs::permissions(dir_ / "empty" / "DETAIL2", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(errorOf([&] { findModule("DETAIL2", empty, nullptr); }), kErrPathFileAccess);
}

using SortAndHandOver = WithEnvironment;

TEST_F(SortAndHandOver, AMissingModuleEndsInTheErrorAfterTheSortRan) {
  startMemoryConsole(25, 80);
  fs::create_directories(dir_ / "empty");
  ::setenv("PATH", (dir_ / "empty").c_str(), 1);
  ::setenv("COMSPEC", executable(dir_ / "bin" / "shell", "#!/bin/sh\necho ran > sorted\n").c_str(), 1);
  RunContext context;
  context.extractFile = createRecordFile("DL3.TMP", 41);
  ReportRequest request;
  request.moduleName = "NO_SUCH_MODULE";
  const PeriodRecords period{1, 2, "950213", "950213"};
  try {
    sortAndHandOver(context, request, period);
    ADD_FAILURE() << "handed over";
  } catch (const RunError& error) {
    EXPECT_EQ(error.number, kErrFileNotFound);
    EXPECT_EQ(errorReportText(error), "Error 53 finding the report module NO_SUCH_MODULE: file not found");
  }
  EXPECT_EQ(readFile(dir_ / "sorted"), "ran\n");
  closeRecordFile(context.extractFile);
}

}  // namespace
