// The scripts a newcomer runs first: the summary that scripts/test.sh
// makes of a ctest run, over a small ctest project made here, and
// scripts/example.sh, which says each command and leaves nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testing_support::directoryNames;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::splitLines;
using testing_support::writeFile;

namespace fs = std::filesystem;

const fs::path kSource = MTALLY_SOURCE_DIR;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

RunResult run(const fs::path& program, const fs::path& directory, std::vector<std::string> arguments,
              std::map<std::string, std::string> environment = {}) {
  RunOptions options;
  options.arguments = std::move(arguments);
  options.environment = std::move(environment);
  return testing_support::runProgram(program, directory, options);
}

void writeScript(const fs::path& path, const std::string& body) {
  writeFile(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all);
}

// A ctest project of two test programs, `good` and `mixed`; `mixed` fails
// its second test, with output, and skips its third.
struct SmallProject {
  explicit SmallProject(bool withFailure) {
    writeScript(dir / "good", "echo all good");
    writeScript(dir / "mixed",
                withFailure ? "case \"$1\" in two) echo 'first line of the reason'; echo 'second line'; exit 1;; "
                              "three) exit 77;; esac"
                            : "case \"$1\" in three) exit 77;; esac");
    writeFile(dir / "CMakeLists.txt",
              "cmake_minimum_required(VERSION 3.16)\nproject(small NONE)\nenable_testing()\n"
              "add_test(NAME Good.One COMMAND ${CMAKE_SOURCE_DIR}/good)\n"
              "add_test(NAME Mixed.One COMMAND ${CMAKE_SOURCE_DIR}/mixed one)\n"
              "add_test(NAME Mixed.Two COMMAND ${CMAKE_SOURCE_DIR}/mixed two)\n"
              "add_test(NAME Mixed.Three COMMAND ${CMAKE_SOURCE_DIR}/mixed three)\n"
              "set_tests_properties(Mixed.Three PROPERTIES SKIP_RETURN_CODE 77)\n");
    const RunResult configured = run(MTALLY_CMAKE, dir.path(), {"-S", ".", "-B", "build"});
    EXPECT_EQ(configured.exitStatus, 0) << configured.output << configured.errors;
    const RunResult listing = run(MTALLY_CTEST, dir.path(), {"--test-dir", "build", "-N", "-V"});
    writeFile(dir / "listing", listing.output);
    const RunResult tests = run(MTALLY_CTEST, dir.path(), {"--test-dir", "build", "--output-on-failure", "-j2"});
    writeFile(dir / "log", tests.output);
    ctestStatus = tests.exitStatus;
  }
  RunResult summary() const {
    return run("/usr/bin/awk", dir.path(),
               {"-v", "run_log=log", "-v", "ctest_status=" + std::to_string(ctestStatus), "-f",
                (kSource / "scripts" / "ctest_summary.awk").string(), "listing", "log"});
  }
  ScratchDir dir;
  int ctestStatus = -1;
};

TEST(TestSummary, OneLinePerProgramTheFailuresInFullAndTheTotalsLast) {
  const SmallProject project(true);
  EXPECT_NE(project.ctestStatus, 0);
  const RunResult summary = project.summary();
  EXPECT_EQ(summary.exitStatus, 1) << summary.output << summary.errors;
  const std::vector<std::string> lines = splitLines(summary.output);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "2 passed, 1 failed, 1 skipped");
  EXPECT_TRUE(contains(summary.output, "  good                                     1 passed\n")) << summary.output;
  EXPECT_TRUE(contains(summary.output, "  mixed                                    1 passed, 1 failed, 1 skipped\n"))
      << summary.output;
  EXPECT_TRUE(contains(summary.output, "==== FAILED: Mixed.Two (mixed)\n")) << summary.output;
  EXPECT_TRUE(contains(summary.output, "first line of the reason\nsecond line\n")) << summary.output;
  EXPECT_FALSE(contains(summary.output, "all good")) << summary.output;  // a passed test's output is not shown
  for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
}

TEST(TestSummary, AllPassedEndsInZero) {
  const SmallProject project(false);
  EXPECT_EQ(project.ctestStatus, 0);
  const RunResult summary = project.summary();
  EXPECT_EQ(summary.exitStatus, 0) << summary.output;
  EXPECT_EQ(splitLines(summary.output).back(), "3 passed, 0 failed, 1 skipped");
  EXPECT_FALSE(contains(summary.output, "FAILED"));
}

// A test that ctest listed but never reported (ctest stopped) is no pass.
TEST(TestSummary, ATestWithoutAResultIsAFailure) {
  const SmallProject project(false);
  writeFile(project.dir / "log", "");
  const RunResult summary = project.summary();
  EXPECT_EQ(summary.exitStatus, 1);
  EXPECT_EQ(splitLines(summary.output).back(), "0 passed, 4 failed, 0 skipped");
}

TEST(Example, SaysEachCommandAndLeavesNothingBehind) {
  ScratchDir temporary;
  const RunResult result = run("/bin/bash", kSource, {"scripts/example.sh"},
                               {{"TMPDIR", temporary.path().string()}, {"EXAMPLE_BIN_DIR", MTALLY_BIN_DIR}});
  ASSERT_EQ(result.exitStatus, 0) << result.output << result.errors;
  for (const char* command : {"$ cp examples/hubmail.aut ", "$ examples/make_log ", "$ cd ", "$ PIVOTYEAR=80 "}) {
    EXPECT_TRUE(contains(result.output, command)) << command << "\n" << result.output.substr(0, 1000);
  }
  EXPECT_TRUE(contains(result.output, " Echomail traffic, summary report"));
  EXPECT_TRUE(contains(result.output, "Removed the sample mailer directory "));
  EXPECT_EQ(directoryNames(temporary.path()), std::vector<std::string>{});
}

TEST(Example, KeepsItsDirectoryWhenAskedAndSaysWhere) {
  ScratchDir temporary;
  const RunResult result = run("/bin/bash", kSource, {"scripts/example.sh", "--keep"},
                               {{"TMPDIR", temporary.path().string()}, {"EXAMPLE_BIN_DIR", MTALLY_BIN_DIR}});
  ASSERT_EQ(result.exitStatus, 0) << result.output << result.errors;
  const std::vector<std::string> kept = directoryNames(temporary.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(contains(result.output, (temporary / kept[0]).string() + " (kept"));
  EXPECT_FALSE(directoryNames(temporary / kept[0]).empty());
}

}  // namespace
