// The programs as Linux tools: --help and --version answered at once,
// logmend refusing arguments it has no use for, the error report also on
// standard error in batch use, and the plain transcript on a terminal that
// knows no cursor sequences.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "pty_support.h"
#include "reachable_program.h"
#include "test_support.h"
#include "usage_text.h"
#include "version.h"

namespace {

using testing_support::directoryNames;
using testing_support::programPath;
using testing_support::readFile;
using testing_support::RecordFields;
using testing_support::recordString;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::sampleMailerConfiguration;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace fs = std::filesystem;

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

const std::string kVersion = kSystemVersion;

// --------------------------------------------------------------------------
// --help and --version

struct AnswerCase {
  const char* program;
  std::vector<std::string> arguments;
  std::string output;  // exactly, or its first line when `firstLineOnly`
  bool firstLineOnly = false;
};

TEST(HelpAndVersion, AnsweredInAnEmptyDirectoryWithoutCreatingAFile) {
  const AnswerCase cases[] = {
      // The option list of the screen, then the environment.
      {"mtally", {"--help"}, testing_support::kUsageScreen + "\nEnvironment:", true},
      {"mtally", {"--version"}, "mtally " + kVersion + "\n"},
      // Anywhere on the line, the first of the two deciding.
      {"mtally", {"s", "--help"}, testing_support::kUsageScreen + "\nEnvironment:", true},
      {"mtally", {"--version", "--help"}, "mtally " + kVersion + "\n"},
      {"logmend", {"--help"}, "Usage: logmend\n", true},
      {"logmend", {"--version"}, "logmend " + kVersion + "\n"},
      {"logmend", {"--help", "x"}, "Usage: logmend\n", true},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.arguments[0]);
    ScratchDir dir;
    RunOptions options;
    options.arguments = c.arguments;
    const RunResult run = testing_support::runProgram(programPath(c.program), dir.path(), options);
    EXPECT_EQ(run.exitStatus, 0);
    if (c.firstLineOnly) {
      EXPECT_TRUE(startsWith(run.output, c.output)) << run.output;
    } else {
      EXPECT_EQ(run.output, c.output);
    }
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(directoryNames(dir.path()), std::vector<std::string>{});
  }
}

// A directory the program may not write to (as root: run as nobody).
TEST(HelpAndVersion, AnsweredInADirectoryNobodyMayWrite) {
  for (const char* program : {"mtally", "logmend"}) {
    for (const char* option : {"--help", "--version"}) {
      SCOPED_TRACE(std::string(program) + " " + option);
      ScratchDir dir;
      const testing_support::ReachableProgram copy(program);
      fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
      RunOptions options;
      options.arguments = {option};
      options.asNobody = true;
      const RunResult run = testing_support::runProgram(copy.path(), dir.path(), options);
      EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
      EXPECT_FALSE(run.output.empty());
      EXPECT_EQ(run.errors, "");
    }
  }
}

// Every program's --help names the environment variables it reads, under
// "Environment:", the century window first where the program has one.
TEST(HelpAndVersion, HelpListsTheEnvironmentReadCenturyWindowFirst) {
  struct Case {
    const char* program;
    std::vector<std::string> variables;  // in the order listed
  } const cases[] = {
      {"mtally",
       {"PIVOTYEAR", "MAXZONE", "MINZONE", "ONLYNET", "COMSPEC", "PATH", "TERM", "LC_ALL", "LC_CTYPE", "LANG"}},
      {"logmend", {"PIVOTYEAR", "TERM", "LC_ALL", "LC_CTYPE", "LANG"}},
      {"SUMMARY2", {"PIVOTYEAR", "MAXZONE", "MINZONE", "ONLYNET", "LC_ALL", "LC_CTYPE", "LANG"}},
      {"DETAIL2", {"PIVOTYEAR", "MAXZONE", "MINZONE", "ONLYNET", "LC_ALL", "LC_CTYPE", "LANG"}},
      {"LSORT", {"LSORT_MEMORY"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    ScratchDir dir;
    RunOptions options;
    options.arguments = {"--help"};
    const RunResult run = testing_support::runProgram(programPath(c.program), dir.path(), options);
    EXPECT_EQ(run.exitStatus, 0);
    const std::size_t section = run.output.find("Environment:\n");
    ASSERT_NE(section, std::string::npos) << run.output;
    std::size_t at = section;
    for (const std::string& variable : c.variables) {
      const std::size_t found = run.output.find(variable, at);
      ASSERT_NE(found, std::string::npos) << variable << " after " << run.output.substr(at);
      at = found + variable.size();
    }
    // The first name of the section is the first variable.
    const std::string firstLine = run.output.substr(section + 13, run.output.find('\n', section + 13) - section - 13);
    EXPECT_EQ(firstLine.substr(firstLine.find_first_not_of(' '), c.variables[0].size()), c.variables[0]);
  }
}

TEST(HelpAndVersion, LogmendHelpSaysWhatItDoesAndListsTheOptions) {
  ScratchDir dir;
  RunOptions options;
  options.arguments = {"--help"};
  const RunResult run = testing_support::runProgram(programPath("logmend"), dir.path(), options);
  for (const char* text : {"HUBMAIL.DL3", "DL3.BAK", "DL3.TMP", "--help", "--version"}) {
    EXPECT_NE(run.output.find(text), std::string::npos) << text;
  }
}

// Only the exact words are the options: any other spelling is a command
// word of mtally as before.
TEST(HelpAndVersion, OtherSpellingsKeepTheirMeaning) {
  for (const char* word : {"--HELP", "-help", "--Version"}) {
    SCOPED_TRACE(word);
    ScratchDir dir;
    writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
    RunOptions options;
    options.arguments = {word};
    const RunResult run = testing_support::runProgram(programPath("mtally"), dir.path(), options);
    EXPECT_EQ(run.exitStatus, 1);
    std::string upper = word;
    upper.erase(0, upper.find_first_not_of('-'));
    for (char& ch : upper) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
    EXPECT_EQ(run.output, "Initializing...\n" + upper + " is not a defined command!\n");
  }
}

// --------------------------------------------------------------------------
// logmend's arguments

TEST(LogmendArguments, AnyOtherArgumentIsRefusedAndNothingIsTouched) {
  const std::vector<std::vector<std::string>> refused = {
      {"x"}, {"?"}, {"-h"}, {"/?"}, {"--repair"}, {""}, {"HUBMAIL.DL3", "DL3.BAK"}};
  const std::string log = "junk" + recordString(RecordFields{}) + "tail";
  for (const std::vector<std::string>& arguments : refused) {
    SCOPED_TRACE(arguments[0]);
    ScratchDir dir;
    writeFile(dir / "HUBMAIL.DL3", log);
    RunOptions options;
    options.arguments = arguments;
    const RunResult run = testing_support::runProgram(programPath("logmend"), dir.path(), options);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.output, "");
    EXPECT_TRUE(startsWith(run.errors, "logmend takes no arguments: it repairs HUBMAIL.DL3")) << run.errors;
    EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), log);
    EXPECT_EQ(directoryNames(dir.path()), std::vector<std::string>{"HUBMAIL.DL3"});
  }
}

// --------------------------------------------------------------------------
// The error report on standard error

struct PipedRun {
  int exitStatus = -1;
  std::string output;  // what came through the pipe
  std::string errors;  // standard error, when it was a file of its own
};

// Runs a program with standard output a pipe, as in `program | mail` or a
// crontab line, and standard error a file of its own, or the same pipe
// (`2>&1 |`) when `errorsIntoThePipe`.
PipedRun runWithOutputPiped(const std::string& program, const fs::path& directory, bool errorsIntoThePipe) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) std::abort();
  const int err = ::memfd_create("stderr", 0);
  std::string path = programPath(program).string();
  std::vector<std::string> environment = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/tmp", "TZ=UTC"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeEnds[0]);
    ::dup2(pipeEnds[1], 1);
    ::dup2(errorsIntoThePipe ? pipeEnds[1] : err, 2);
    ::close(pipeEnds[1]);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    char* argv[] = {path.data(), nullptr};
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ::close(pipeEnds[1]);
  PipedRun run;
  run.output = testing_support::readAllFd(pipeEnds[0]);
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ::lseek(err, 0, SEEK_SET);
  run.errors = testing_support::readAllFd(err);
  ::close(err);
  return run;
}

struct ErrorCase {
  const char* program;
  std::string reportLine;
};

// mtally without hubmail.aut; logmend while DL3.BAK exists.
void prepareFailure(const ScratchDir& dir, const std::string& program) {
  if (program == "logmend") {
    writeFile(dir / "HUBMAIL.DL3", recordString(RecordFields{}));
    writeFile(dir / "DL3.BAK", "old backup");
  }
}

TEST(ErrorOnStandardError, ReportLineAlsoOnStandardErrorWhenOutputIsAPipe) {
  const ErrorCase cases[] = {
      {"mtally", "Error 53 opening hubmail.aut: file not found\n"},
      {"logmend", "Error 58 renaming HUBMAIL.DL3 to DL3.BAK: file already exists\n"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.program);
    ScratchDir dir;
    prepareFailure(dir, c.program);
    const PipedRun run = runWithOutputPiped(c.program, dir.path(), false);
    EXPECT_NE(run.exitStatus, 0);
    // The screen's transcript keeps the report, and standard error has it
    // once, alone.
    EXPECT_NE(run.output.find(c.reportLine), std::string::npos) << run.output;
    EXPECT_EQ(run.errors, c.reportLine);
  }
}

TEST(ErrorOnStandardError, ShownOnceWhenStandardErrorGoesIntoTheSamePipe) {
  const ErrorCase cases[] = {
      {"mtally", "Error 53 opening hubmail.aut: file not found\n"},
      {"logmend", "Error 58 renaming HUBMAIL.DL3 to DL3.BAK: file already exists\n"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.program);
    ScratchDir dir;
    prepareFailure(dir, c.program);
    const PipedRun run = runWithOutputPiped(c.program, dir.path(), true);
    const std::size_t first = run.output.find(c.reportLine);
    ASSERT_NE(first, std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(c.reportLine, first + 1), std::string::npos) << run.output;
  }
}

TEST(ErrorOnStandardError, NothingOnStandardErrorWithoutAnError) {
  ScratchDir dir;
  writeFile(dir / "HUBMAIL.DL3", recordString(RecordFields{}));
  const PipedRun run = runWithOutputPiped("logmend", dir.path(), false);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.errors, "");
}

// --------------------------------------------------------------------------
// A terminal without cursor sequences

std::string withoutCarriageReturns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// Runs a program on a pseudo-terminal with TERM set to `term`, or with no
// TERM at all when `term` is null.
testing_support::PtyResult runOnTerminal(const std::string& program, const ScratchDir& dir, const char* term,
                                         std::vector<std::string> arguments,
                                         std::vector<testing_support::PtyStep> steps = {}) {
  testing_support::PtyOptions options;
  options.steps = std::move(steps);
  options.timeoutMs = 20000;
  if (term != nullptr) {
    options.environment["TERM"] = term;
    options.arguments = std::move(arguments);
    return testing_support::runOnPty(programPath(program), dir.path(), options);
  }
  options.arguments = {"-u", "TERM", programPath(program).string()};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  return testing_support::runOnPty("/usr/bin/env", dir.path(), options);
}

struct TermCase {
  const char* name;
  const char* term;  // null: no TERM
};

const TermCase kDumbTerminals[] = {{"dumb", "dumb"}, {"no TERM", nullptr}, {"empty TERM", ""}};

TEST(DumbTerminal, OptionListAsPlainTranscriptWithoutAnEscapeByte) {
  for (const TermCase& c : kDumbTerminals) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
    const testing_support::PtyResult run = runOnTerminal("mtally", dir, c.term, {"?"});
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
    EXPECT_EQ(withoutCarriageReturns(run.output), "Initializing...\n" + testing_support::kUsageScreen);
  }
}

// The same run on a terminal that knows the sequences draws the screen
// with them: the tests above would see an escape byte if one were sent.
TEST(DumbTerminal, ATerminalWithSequencesStillGetsThem) {
  ScratchDir dir;
  writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
  const testing_support::PtyResult run = runOnTerminal("mtally", dir, "xterm", {"?"});
  ASSERT_FALSE(run.timedOut);
  EXPECT_NE(run.output.find('\x1b'), std::string::npos);
}

TEST(DumbTerminal, LogmendRepairsWithAPlainTranscript) {
  for (const TermCase& c : kDumbTerminals) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string record = recordString(RecordFields{});
    writeFile(dir / "HUBMAIL.DL3", "abcde" + record);
    const testing_support::PtyResult run = runOnTerminal("logmend", dir, c.term, {});
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
    // Exactly the transcript that a pipe gets.
    ScratchDir piped;
    writeFile(piped / "HUBMAIL.DL3", "abcde" + record);
    const RunResult transcript = testing_support::runProgram(programPath("logmend"), piped.path());
    EXPECT_EQ(withoutCarriageReturns(run.output), transcript.output);
    EXPECT_NE(transcript.output.find("5 bytes rejected\n"), std::string::npos) << transcript.output;
    EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), record);
  }
}

// The dialogue: each question is shown before its answer is awaited, the
// terminal echoes the typed keys, and nothing is shown twice.
TEST(DumbTerminal, DialogueShowsEachQuestionOnceBeforeItsAnswer) {
  const std::string start = "What is the Starting Date (YYMMDD) for this report? ";
  const std::string end = "What is the Ending Date (YYMMDD) for this report? ";
  const std::string format = "What report format, (S)ummary or (D)etailed? ";
  ScratchDir dir;
  writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
  std::string log;
  for (const char* date : {"910101", "910102", "910103"}) log += recordString({.date = date});
  writeFile(dir / "HUBMAIL.DL3", log);
  // The question asked again stands on the row below the refused answer
  // (the pseudo-terminal's rows are searched as 80 columns wide).
  const std::string askedAgain = format + "x" + std::string(80 - format.size() - 1, ' ') + "\n" + format;
  const testing_support::PtyResult run =
      runOnTerminal("mtally", dir, "dumb", {},
                    {{start, 0, "910101\r"}, {end, 0, "910103\r"}, {format, 0, "x\r"}, {askedAgain, 0, "s\r"}});
  ASSERT_FALSE(run.timedOut) << run.output;
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
  const std::string shown = withoutCarriageReturns(run.output);
  const std::string dialogue =
      "Initializing...\n"
      "HUBMAIL.DL3 contains records from 910101 through 910103.\n"
      "\n" +
      start + "910101\n" + end + "910103\n" + format + "x\n" + format + "s\n";
  EXPECT_TRUE(startsWith(shown, dialogue)) << shown;
  EXPECT_EQ(shown.find(start, dialogue.size()), std::string::npos) << shown;
  EXPECT_TRUE(fs::exists(dir / "DL3.TST"));
}

}  // namespace
