// DETAIL2 and SUMMARY2 on DL3.TST fixtures written here from dated
// records: the extracts they refuse or read all the same, the report file
// they will not replace, the century window, help, version and closed
// standard descriptors.
#include "report_tables_support.h"

namespace {

using namespace report_tables;

TEST_F(ReportTables, AnUnsortedExtractIsRefusedAndWritesNothing) {
  std::vector<Rec> fixture = februaryFixture();
  std::string bytes = sortedExtract(fixture);
  // Record 3 moved to the end: its key now comes after greater ones.
  bytes = bytes.substr(0, 2 * 41) + bytes.substr(3 * 41) + bytes.substr(2 * 41, 41);
  writeFile(dir_ / "DL3.TST", bytes);
  writeFile(dir_ / "FEB_SUM.069", "last year's report");
  for (const char* module : {"SUMMARY2", "DETAIL2"}) {
    const RunResult result = runFebruary(module, "FEB_SUM.069");
    EXPECT_EQ(result.exitStatus, 1) << module;
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors.rfind(std::string(module) + ": DL3.TST is not sorted: record ", 0), 0u) << result.errors;
    EXPECT_NE(result.errors.find("must be sorted by address and area"), std::string::npos) << result.errors;
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TST", "FEB_SUM.069"}));
  EXPECT_EQ(readFile(dir_ / "FEB_SUM.069"), "last year's report");
}

// The message names the two records by their areas as the report shows
// area names: code page 437 as UTF-8, a control byte as "?".
TEST_F(ReportTables, TheUnsortedMessageShowsAreaNamesAsTheReportDoes) {
  const Address link{2, 250, 1, 0};
  const std::string bytes = sortedExtract({{link, "\x84RGER\x01", compact(1995, 2, 1), 1, 0}}) +
                            sortedExtract({{link, "\x82T\xE9", compact(1995, 2, 2), 1, 0}});
  writeFile(dir_ / "DL3.TST", bytes);
  const RunResult result = runFebruary("SUMMARY2", "FEB_SUM.069");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.errors,
            "SUMMARY2: DL3.TST is not sorted: record 2 (2:250/1 \xC3\xA9T\xCE\x98) comes after record 1 "
            "(2:250/1 \xC3\xA4RGER?); it must be sorted by address and area, as mtally has LSORT do\n");
}

TEST_F(ReportTables, ATruncatedLastRecordIsNamedInTheReport) {
  const std::vector<Rec> fixture = {{{2, 250, 1, 0}, "FIDONEWS", compact(1995, 2, 1), 10, 1},
                                    {{2, 250, 1, 0}, "FIDONEWS", compact(1995, 2, 2), 5, 0}};
  writeFile(dir_ / "DL3.TST", sortedExtract(fixture) + sortedExtract(fixture).substr(0, 30));
  const RunResult result = runFebruary("SUMMARY2", "FEB_SUM.069");
  EXPECT_EQ(result.exitStatus, 0);
  const std::vector<std::string> report = splitLines(result.output);
  ASSERT_GE(report.size(), 3u);
  EXPECT_EQ(report[report.size() - 3],
            " DL3.TST ends in 30 bytes after record 2 that are no whole record (a truncated");
  EXPECT_EQ(report[report.size() - 2], " last record); they are left out.");
  EXPECT_EQ(splitWords(lineStarting(report, " Total "))[2], "15");
}

// DL3.TST that cannot be mapped (a FIFO here) is read in chunks: the same
// report, the truncated last record named as well.
TEST_F(ReportTables, AnExtractThatIsNoRegularFileIsReadAllTheSame) {
  const std::vector<Rec> fixture = februaryFixture();
  const std::string bytes = sortedExtract(fixture);
  writeFile(dir_ / "DL3.TST", bytes + bytes.substr(0, 7));
  const RunResult fromFile = runFebruary("SUMMARY2", "FEB_SUM.069");
  ASSERT_EQ(fromFile.exitStatus, 0) << fromFile.errors;
  fs::remove(dir_ / "DL3.TST");
  ASSERT_EQ(::mkfifo((dir_ / "DL3.TST").c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = ::open((dir_ / "DL3.TST").c_str(), O_WRONLY);
    if (fd < 0) return;
    // In pieces that cut records, as a pipe may deliver them.
    const std::string all = bytes + bytes.substr(0, 7);
    for (std::size_t at = 0; at < all.size(); at += 1000) {
      const std::size_t n = std::min<std::size_t>(1000, all.size() - at);
      if (::write(fd, all.data() + at, n) != static_cast<ssize_t>(n)) break;
    }
    ::close(fd);
  });
  const RunResult fromFifo = runFebruary("SUMMARY2", "FEB_SUM.069");
  writer.join();
  EXPECT_EQ(fromFifo.exitStatus, 0) << fromFifo.errors;
  EXPECT_EQ(fromFifo.output, fromFile.output);
  EXPECT_EQ(fromFifo.errors, "SUMMARY2: DL3.TST ends in 7 bytes that are no whole record; they are left out\n");
  EXPECT_NE(fromFifo.output.find(" DL3.TST ends in 7 bytes after record " + std::to_string(fixture.size())),
            std::string::npos);
}

TEST_F(ReportTables, AReadOnlyReportOfTheSameNameIsNotReplaced) {
  writeFile(dir_ / "DL3.TST", sortedExtract(februaryFixture()));
  writeFile(dir_ / "FEB_SUM.069", "last year's report");
  ::chmod((dir_ / "FEB_SUM.069").c_str(), 0444);
  const RunResult result = runFebruary("SUMMARY2", "FEB_SUM.069");
  EXPECT_EQ(result.exitStatus, 75);
  const std::string prefix =
      "SUMMARY2: FEB_SUM.069 exists and is read-only, so it is not replaced; the new report is in ";
  ASSERT_EQ(result.errors.rfind(prefix, 0), 0u) << result.errors;
  const std::string kept = result.errors.substr(prefix.size(), result.errors.size() - prefix.size() - 1);
  EXPECT_EQ(kept.rfind("FEB_SUM.069.part-", 0), 0u) << kept;
  EXPECT_EQ(readFile(dir_ / kept), result.output);
  EXPECT_NE(result.output.find(" Traffic by day"), std::string::npos);
  EXPECT_EQ(readFile(dir_ / "FEB_SUM.069"), "last year's report");
  struct stat status {};
  ASSERT_EQ(::stat((dir_ / "FEB_SUM.069").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0444u);

  // A report its owner may write is replaced and keeps its mode.
  writeFile(dir_ / "FEB_DET.069", "last year's report");
  ::chmod((dir_ / "FEB_DET.069").c_str(), 0600);
  const RunResult replaced = runFebruary("DETAIL2", "FEB_DET.069");
  EXPECT_EQ(replaced.exitStatus, 0) << replaced.errors;
  EXPECT_EQ(readFile(dir_ / "FEB_DET.069"), replaced.output);
  ASSERT_EQ(::stat((dir_ / "FEB_DET.069").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST_F(ReportTables, HelpAndVersionTouchNothing) {
  for (const char* module : {"SUMMARY2", "DETAIL2"}) {
    RunResult result = run(module, {"--help"}, {{"PIVOTYEAR", "bad"}});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output.rfind(std::string("usage: ") + module + " FIRST-DATE LAST-DATE", 0), 0u) << result.output;
    EXPECT_NE(result.output.find("--version"), std::string::npos);
    result = run(module, {"--version"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, std::string(module) + " " + kSystemVersion + "\n");
    EXPECT_EQ(result.errors, "");
  }
  EXPECT_TRUE(names().empty());
}

TEST_F(ReportTables, ABadCenturyWindowIsRefusedBeforeAnyFile) {
  writeFile(dir_ / "DL3.TST", sortedExtract(februaryFixture()));
  for (const char* value : {"abc", "0", "100", "7x", " 80"}) {
    for (const char* module : {"SUMMARY2", "DETAIL2"}) {
      const RunResult result = runFebruary(module, "FEB_SUM.069", {{"PIVOTYEAR", value}});
      EXPECT_EQ(result.exitStatus, 2) << value;
      EXPECT_EQ(result.output, "");
      EXPECT_EQ(result.errors.rfind(std::string(module) + ": PIVOTYEAR=", 0), 0u) << result.errors;
    }
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TST"}));
}

TEST_F(ReportTables, TheCenturyWindowPlacesDatesOfThisCentury) {
  std::vector<Rec> fixture;
  std::int64_t total = 0;
  for (int day = 1; day <= 31; day += 2) {
    fixture.push_back({{2, 250, 1, 0}, "FIDONEWS", compact(2026, 12, day), static_cast<std::int16_t>(day), 0});
    total += day;
  }
  writeFile(dir_ / "DL3.TST", sortedExtract(fixture));
  const std::vector<std::string> arguments = {"12-01-2026", "12-31-2026", "2", "250", "1", "DEC_SUM.022"};
  RunResult result = run("SUMMARY2", arguments, {{"PIVOTYEAR", "80"}});
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  std::vector<std::string> report = splitLines(result.output);
  EXPECT_EQ(report[3], " Period   12-01-2026 through 12-31-2026, 31 days");
  std::vector<std::string> rows = tableRows(report, " Traffic by day");
  ASSERT_EQ(rows.size(), 31u);
  for (int day = 1; day <= 31; ++day) {
    const std::vector<std::string> w = splitWords(rows[static_cast<std::size_t>(day - 1)]);
    EXPECT_EQ(w[0], "12-" + twoDigits(day) + "-2026");
    EXPECT_EQ(w[1], kWeekdays[weekdayOf(2026, 12, day)]);
    EXPECT_EQ(w[2], std::to_string(day % 2 == 1 ? day : 0));
  }
  EXPECT_EQ(result.output.find("on no day of the period"), std::string::npos);

  // Without the window the same dates are of 1926, on no day of the period.
  result = run("SUMMARY2", arguments);
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  report = splitLines(result.output);
  EXPECT_EQ(lineStarting(report, " 16 records"),
            " 16 records, traffic " + std::to_string(total) + ", dups 0, on no day of the period (undated, or dated");
}

TEST_F(ReportTables, ClosedStandardDescriptorsGiveOneReportInItsFile) {
  writeFile(dir_ / "DL3.TST", sortedExtract(februaryFixture()));
  RunOptions options;
  options.arguments = {
      "-c", "exec '" + programPath("DETAIL2").string() + "' 02-01-1995 02-28-1995 2 250 1 FEB_DET.069 <&- >&- 2>&-"};
  const RunResult result = testing_support::runProgram("/bin/sh", dir_.path(), options);
  EXPECT_EQ(result.exitStatus, 0);
  const std::string file = readFile(dir_ / "FEB_DET.069");
  std::size_t titles = 0;
  for (std::size_t at = file.find("Echomail traffic, detailed report"); at != std::string::npos;
       at = file.find("Echomail traffic, detailed report", at + 1)) {
    ++titles;
  }
  EXPECT_EQ(titles, 1u);
  EXPECT_EQ(splitLines(file).back().rfind(" Made ", 0), 0u);
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TST", "FEB_DET.069"}));
}

}  // namespace
