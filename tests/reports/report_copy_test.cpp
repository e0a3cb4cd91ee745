// A report that standard output takes as the file's bytes (a pipe or a
// file outside a UTF-8 locale) is handed over by the kernel from the
// finished file: every byte arrives, in order, however many buffers and
// pipefuls it spans, and a reader that goes away spoils nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report.h"
#include "test_support.h"

namespace {

using testing_support::extractRecordOf;
using testing_support::programPath;
using testing_support::readFile;
using testing_support::RecordFields;
using testing_support::RunOptions;
using testing_support::ScratchDir;
using testing_support::writeFile;

// Some 600 addresses in 40 areas: a detailed report of several times both
// the module's buffer and a pipe's.
std::string manyLinks() {
  std::string bytes;
  RecordFields f;
  f.date = "950210";
  f.zone = 2;
  f.net = 250;
  for (std::int16_t node = 1; node <= 600; ++node) {
    for (int area = 0; area < 40; ++area) {
      f.node = node;
      f.area = "AREA\x82" + std::to_string(100 + area);
      f.traffic_count = static_cast<std::int16_t>(1 + (node * 7 + area) % 300);
      f.dup_count = static_cast<std::int16_t>(area % 3);
      bytes += extractRecordOf(f);
    }
  }
  return bytes;
}

TEST(ReportCopy, OutsideUtf8StandardOutputGetsTheFilesBytes) {
  const std::vector<std::string> arguments = {"02-01-1995", "02-28-1995", "2", "250", "1", "FEB_DET.059"};
  struct Case {
    const char* what;
    std::string shell;  // how standard output is given; "" for the test's pipe
  } const cases[] = {
      {"a pipe", ""},
      {"a file", "\"$0\" \"$@\" > shown"},
      {"a file opened to append", "\"$0\" \"$@\" >> shown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    writeFile(dir / "DL3.TST", manyLinks());
    RunOptions options;
    options.environment = {{"LC_ALL", "C"}};
    options.fakeDate = "1995-03-01";
    testing_support::RunResult result;
    if (c.shell.empty()) {
      options.arguments = arguments;
      result = testing_support::runProgram(programPath("DETAIL2"), dir.path(), options);
    } else {
      writeFile(dir / "shown", "before\n");
      options.arguments = {"-c", c.shell, programPath("DETAIL2").string()};
      options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
      result = testing_support::runProgram("/bin/sh", dir.path(), options);
    }
    ASSERT_EQ(result.exitStatus, 0) << result.errors;
    const std::string file = readFile(dir / "FEB_DET.059");
    ASSERT_GT(file.size(), 2 * kReportBufferSize);
    const std::string shown = c.shell.empty() ? result.output : readFile(dir / "shown");
    const std::string before = c.shell.find(">>") != std::string::npos ? "before\n" : "";
    EXPECT_EQ(shown.size(), before.size() + file.size());
    EXPECT_TRUE(shown == before + file);
  }
}

TEST(ReportCopy, AReaderThatGoesAwayLeavesTheReportWhole) {
  ScratchDir dir;
  writeFile(dir / "DL3.TST", manyLinks());
  RunOptions options;
  options.environment = {{"LC_ALL", "C"}};
  options.fakeDate = "1995-03-01";
  options.arguments = {"-c", "\"$0\" 02-01-1995 02-28-1995 2 250 1 FEB_DET.059 | head -c 100 > /dev/null",
                       programPath("DETAIL2").string()};
  const testing_support::RunResult result = testing_support::runProgram("/bin/sh", dir.path(), options);
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  const std::string file = readFile(dir / "FEB_DET.059");
  EXPECT_GT(file.size(), 2 * kReportBufferSize);
  EXPECT_EQ(file.substr(file.rfind('\n', file.size() - 2) + 1, 6), " Made ");
}

}  // namespace
