// The report modules killed at random moments, by SIGKILL (no handler) and
// by SIGTERM (their clean-up): the report file is either not there or
// whole, no work file stays after SIGTERM, and none stays after the next
// run whatever ended the one before; with unnamed work files and with
// named ones, as on a file system that has no unnamed files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "spawn_support.h"
#include "test_support.h"

namespace {

using testing_support::directoryNames;
using testing_support::programPath;
using testing_support::readFile;
using testing_support::RecordFields;
using testing_support::ScratchDir;
using testing_support::SpawnOptions;
using testing_support::writeFile;

namespace fs = std::filesystem;

// A sorted extract large enough that a report takes a while: addresses in
// ascending order, each with its areas in ascending order.
std::string sortedExtract() {
  std::string bytes;
  for (int node = 1; node <= 400; ++node) {
    for (int area = 0; area < 150; ++area) {
      RecordFields f;
      f.date = "9502" + std::string(area % 28 < 9 ? "0" : "") + std::to_string(area % 28 + 1);
      f.area = "AREA" + std::to_string(1000 + area);
      f.zone = 2;
      f.net = 250;
      f.node = static_cast<std::int16_t>(node);
      f.traffic_count = static_cast<std::int16_t>(1 + area % 7);
      bytes += testing_support::extractRecordOf(f);
    }
  }
  return bytes;
}

SpawnOptions februaryReport() {
  SpawnOptions options;
  options.arguments = {"02-01-1995", "02-28-1995", "2", "250", "1", "FEB_SUM.069"};
  testing_support::fakeDateByPreload(options, "1995-03-10");
  return options;
}

class ReportKilled : public ::testing::TestWithParam<bool> {};

TEST_P(ReportKilled, LeavesNoWorkFileAndNoPieceOfAReport) {
  const bool named = GetParam();
  const std::string extract = sortedExtract();
  const fs::path module = programPath("SUMMARY2");
  SpawnOptions options = februaryReport();
  if (named) options.environment["MTALLY_TEST_NO_TMPFILE"] = "1";

  // The whole report, and how long a run takes (the middle of five).
  std::string report;
  std::vector<std::chrono::microseconds> runs;
  for (int i = 0; i < 5; ++i) {
    ScratchDir timing;
    writeFile(timing / "DL3.TST", extract);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(testing_support::runWith(module, timing.path(), options).exitStatus, 0);
    runs.push_back(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
    report = readFile(timing / "FEB_SUM.069");
  }
  ASSERT_FALSE(report.empty());
  std::sort(runs.begin(), runs.end());
  std::mt19937 random(named ? 19 : 91);
  std::uniform_int_distribution<long> anyMoment(0, runs[2].count() * 11 / 10);

  int reportsWhole = 0;
  int reportsMissing = 0;
  for (int kill = 0; kill < 60; ++kill) {
    const int signalNumber = kill % 2 ? SIGKILL : SIGTERM;
    ScratchDir dir;
    writeFile(dir / "DL3.TST", extract);
    testing_support::Spawned running = testing_support::spawnProgram(module, dir.path(), options);
    std::this_thread::sleep_for(std::chrono::microseconds(anyMoment(random)));
    ::kill(running.pid, signalNumber);
    testing_support::waitForProgram(running);

    std::vector<std::string> names = directoryNames(dir.path());
    const bool whole = fs::exists(dir / "FEB_SUM.069");
    if (whole) {
      EXPECT_EQ(readFile(dir / "FEB_SUM.069"), report) << "kill " << kill;
      ++reportsWhole;
    } else {
      ++reportsMissing;
    }
    std::vector<std::string> expected = {"DL3.TST"};
    if (whole) expected.push_back("FEB_SUM.069");
    if (signalNumber == SIGTERM || !named) {
      EXPECT_EQ(names, expected) << "kill " << kill << " signal " << signalNumber;
    }

    // The next run removes what a killed run left and puts its own report
    // in place.
    ASSERT_EQ(testing_support::runWith(module, dir.path(), options).exitStatus, 0) << "kill " << kill;
    EXPECT_EQ(directoryNames(dir.path()), (std::vector<std::string>{"DL3.TST", "FEB_SUM.069"})) << "kill " << kill;
    EXPECT_EQ(readFile(dir / "FEB_SUM.069"), report);
  }
  // The kills fell both before and after the report was in place.
  EXPECT_GT(reportsWhole, 0);
  EXPECT_GT(reportsMissing, 0);
}

// A killed run's work file is removed by the next run that makes a report,
// not by one refused for its arguments; a kept report and another run's
// live work file stay.
TEST(ReportWorkFiles, StaleOnesGoWithTheNextReportOnly) {
  ScratchDir dir;
  writeFile(dir / "DL3.TST", sortedExtract());
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const std::string ended = std::to_string(child);
  const std::string stale = "JAN_DET.032.report-" + ended + "-0";
  const std::string kept = "JAN_DET.032.part-" + ended + "-0";
  const std::string live = "JAN_DET.032.report-" + std::to_string(::getpid()) + "-0";
  for (const std::string& name : {stale, kept, live}) writeFile(dir / name, "x");
  SpawnOptions refused = februaryReport();
  refused.arguments.pop_back();
  EXPECT_EQ(testing_support::runWith(programPath("DETAIL2"), dir.path(), refused).exitStatus, 2);
  EXPECT_TRUE(fs::exists(dir / stale));
  ASSERT_EQ(testing_support::runWith(programPath("DETAIL2"), dir.path(), februaryReport()).exitStatus, 0);
  std::vector<std::string> expected = {"DL3.TST", "FEB_SUM.069", kept, live};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(directoryNames(dir.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(UnnamedAndNamed, ReportKilled, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& named) {
                           return named.param ? std::string("NamedWorkFiles") : std::string("UnnamedWorkFiles");
                         });

}  // namespace
