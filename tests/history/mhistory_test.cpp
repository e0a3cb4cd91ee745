// mhistory, mtally and SUMMARY2 run in scratch mailer directories: the
// store made once and then kept up to date by mtally, the trend report's
// file, the change against the period before in the summary, and the
// ways a run stops.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "log_builder.h"
#include "sqlite_store.h"
#include "store_model.h"
#include "store_schema.h"
#include "test_support.h"

namespace {

using namespace history_testing;
using testing_support::directoryNames;
using testing_support::programPath;
using testing_support::readFile;
using testing_support::RunOptions;
using testing_support::runProgram;
using testing_support::RunResult;
using testing_support::sampleMailerConfiguration;
using testing_support::ScratchDir;
using testing_support::splitLines;
using testing_support::splitWords;
using testing_support::writeFile;

namespace fs = std::filesystem;

RunResult mhistory(const fs::path& dir, std::vector<std::string> arguments, RunOptions options = {}) {
  options.arguments = std::move(arguments);
  return runProgram(programPath("mhistory"), dir, options);
}

std::int64_t storedOffset(const fs::path& store) {
  Database db = openStore(store.string(), StoreAccess::Read);
  Statement query = prepare(db, "SELECT byte_offset FROM log_position");
  return step(query) ? columnInt(query, 0) : -1;
}

// January and February 1995, two areas, three links.
std::string twoMonthsLog() {
  return planLog(
      {.firstDate = "01-01-1995", .days = 59, .areas = {"FIDONEWS", "LINUX"}, .nodes = {1, 2, 3}, .seed = 21});
}

TEST(Mhistory, MadeOnceThenMtallyKeepsItUpToDate) {
  ScratchDir dir;
  writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
  const std::string log = twoMonthsLog();
  writeFile(dir / "HUBMAIL.DL3", log.substr(0, log.size() / 41 / 2 * 41));
  const RunResult made = mhistory(dir.path(), {"update"});
  ASSERT_EQ(made.exitStatus, 0) << made.errors;
  EXPECT_NE(made.output.find("mtally.db made: "), std::string::npos) << made.output;
  EXPECT_EQ(storedOffset(dir / "mtally.db"), static_cast<std::int64_t>(log.size() / 41 / 2 * 41));

  // The log grows; mtally's run brings the store up to date by itself.
  writeFile(dir / "HUBMAIL.DL3", log);
  RunOptions run;
  run.arguments = {"s", "m"};
  run.fakeDate = "1995-03-05";
  const RunResult report = runProgram(programPath("mtally"), dir.path(), run);
  ASSERT_EQ(report.exitStatus, 0) << report.output << report.errors;
  EXPECT_EQ(storedOffset(dir / "mtally.db"), static_cast<std::int64_t>(log.size()));
  Database db = openStore((dir / "mtally.db").string(), StoreAccess::Read);
  EXPECT_EQ(readTallies(db), talliesOf(countLog(log).days));
  const RunResult again = mhistory(dir.path(), {"update"});
  EXPECT_NE(again.output.find("up to date"), std::string::npos) << again.output;
}

TEST(Mhistory, WithoutAStoreMtallyMakesNone) {
  ScratchDir with, without;
  for (const ScratchDir* dir : {&with, &without}) {
    writeFile(*dir / "hubmail.aut", sampleMailerConfiguration());
    writeFile(*dir / "HUBMAIL.DL3", twoMonthsLog());
  }
  ASSERT_EQ(mhistory(with.path(), {"update"}).exitStatus, 0);
  RunOptions run;
  run.arguments = {"d", "m"};
  run.fakeDate = "1995-03-05";
  const RunResult plain = runProgram(programPath("mtally"), without.path(), run);
  ASSERT_EQ(plain.exitStatus, 0) << plain.output;
  EXPECT_EQ(directoryNames(without.path()),
            (std::vector<std::string>{"DL3.TMP", "DL3.TST", "FEB_DET.064", "HUBMAIL.DL3", "hubmail.aut"}));
  EXPECT_EQ(plain.output.find("store"), std::string::npos);
  // With the store, the same report and the table against the days before.
  const RunResult stored = runProgram(programPath("mtally"), with.path(), run);
  ASSERT_EQ(stored.exitStatus, 0) << stored.output;
  const std::string plainReport = readFile(without / "FEB_DET.064");
  const std::string storedReport = readFile(with / "FEB_DET.064");
  const std::size_t table = storedReport.find("\n Against the 28 days before");
  ASSERT_NE(table, std::string::npos) << storedReport;
  EXPECT_EQ(storedReport.substr(0, table), plainReport.substr(0, table));
}

// The summary's table against the days before, against the test's own
// count of the two periods.
TEST(Mhistory, TheSummaryGivesEachAreaAgainstThePeriodBefore) {
  ScratchDir dir;
  writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
  const std::string log = twoMonthsLog();
  writeFile(dir / "HUBMAIL.DL3", log);
  ASSERT_EQ(mhistory(dir.path(), {"update"}).exitStatus, 0);
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::vector<std::string> words;
    const char* file;
    bool dupsOnly;
  };
  const Case cases[] = {
      {"all traffic", {}, {"s", "m"}, "FEB_SUM.064", false},
      {"dups", {}, {"s", "dups", "m"}, "FEB_DUP.064", true},
  };
  const std::int32_t firstNow = dayNumberOf("02-01-1995"), lastNow = dayNumberOf("02-28-1995");
  const std::int32_t firstBefore = dayNumberOf("01-04-1995"), lastBefore = dayNumberOf("01-31-1995");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions run;
    run.arguments = c.words;
    run.environment = c.environment;
    run.fakeDate = "1995-03-05";
    const RunResult result = runProgram(programPath("mtally"), dir.path(), run);
    ASSERT_EQ(result.exitStatus, 0) << result.output << result.errors;
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> areas;  // now, before
    std::int64_t totalNow = 0, totalBefore = 0;
    for (const auto& [key, sums] : countLog(log).days) {
      const std::int32_t day = std::get<0>(key);
      const std::int64_t traffic = c.dupsOnly ? sums.dupTraffic : sums.traffic;
      if (day >= firstNow && day <= lastNow) {
        areas[std::get<1>(key)].first += traffic;
        totalNow += traffic;
      }
      if (day >= firstBefore && day <= lastBefore) {
        areas[std::get<1>(key)].second += traffic;
        totalBefore += traffic;
      }
    }
    const std::vector<std::string> lines = splitLines(readFile(dir / c.file));
    std::size_t at = 0;
    while (at < lines.size() && lines[at] != " Against the 28 days before, 01-04-1995 through 01-31-1995") ++at;
    ASSERT_LT(at, lines.size()) << readFile(dir / c.file);
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> shown;
    for (std::size_t k = at + 3; k < lines.size() && lines[k][1] != '-'; ++k) {
      const std::vector<std::string> words = splitWords(lines[k]);
      ASSERT_EQ(words.size(), 4u) << lines[k];
      shown[words[0]] = {std::stoll(words[1]), std::stoll(words[2])};
    }
    EXPECT_EQ(shown, areas);
    bool totalSeen = false;
    for (const std::string& line : lines) {
      if (line.rfind(" Total traffic", 0) != 0) continue;
      totalSeen = true;
      const std::vector<std::string> words = splitWords(line);
      ASSERT_EQ(words.size(), 5u) << line;
      EXPECT_EQ(std::stoll(words[2]), totalNow);
      EXPECT_EQ(std::stoll(words[3]), totalBefore);
    }
    EXPECT_TRUE(totalSeen);
  }
}

// A store that cannot be updated does not stop the report: mtally says why
// and goes on; the summary says the store was not read.
TEST(Mhistory, AStoreThatIsNoStoreLeavesTheReportAsItIs) {
  ScratchDir dir;
  writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
  writeFile(dir / "HUBMAIL.DL3", twoMonthsLog());
  const std::string junk(8192, 'x');
  writeFile(dir / "mtally.db", junk);
  RunOptions run;
  run.arguments = {"s", "m"};
  run.fakeDate = "1995-03-05";
  const RunResult result = runProgram(programPath("mtally"), dir.path(), run);
  ASSERT_EQ(result.exitStatus, 0) << result.output << result.errors;
  EXPECT_NE(result.output.find("Traffic store not updated: "), std::string::npos) << result.output;
  const std::string report = readFile(dir / "FEB_SUM.064");
  EXPECT_NE(report.find(" The traffic store was not read: "), std::string::npos) << report;
  EXPECT_NE(report.find(" Made 03-05-1995"), std::string::npos);
  EXPECT_EQ(readFile(dir / "mtally.db"), junk);
}

TEST(Mhistory, TheTrendReportGoesToItsFileAndStandardOutput) {
  ScratchDir dir;
  writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
  writeFile(dir / "HUBMAIL.DL3", twoMonthsLog());
  ASSERT_EQ(mhistory(dir.path(), {"update"}).exitStatus, 0);
  RunOptions options;
  options.fakeDate = "1995-03-05";
  const RunResult report = mhistory(dir.path(), {"report", "3"}, options);
  ASSERT_EQ(report.exitStatus, 0) << report.errors;
  const std::string text = readFile(dir / "TRENDS.064");
  EXPECT_EQ(report.output, text);
  const std::vector<std::string> lines = splitLines(text);
  ASSERT_GT(lines.size(), 10u);
  EXPECT_EQ(lines[1].rfind(" Echomail traffic, trends", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], " System   1:100/1");
  EXPECT_EQ(lines[3], " Period   Jan 1995 through Mar 1995, 3 months, to 03-05-1995");
  EXPECT_NE(text.find("\n Feb 1995 "), std::string::npos);
  EXPECT_NE(text.find("Made 03-05-1995 12:00 by mhistory"), std::string::npos);
  // The filters are named in the header.
  options.environment = {{"MAXZONE", "1"}, {"MINZONE", "1"}};
  const RunResult filtered = mhistory(dir.path(), {"report", "dups"}, options);
  ASSERT_EQ(filtered.exitStatus, 0) << filtered.errors;
  EXPECT_NE(filtered.output.find(" Filters  Zone 1 only, areas with duplicates only"), std::string::npos)
      << filtered.output.substr(0, 600);
}

TEST(Mhistory, StopsWithAMessageAndTouchesNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::map<std::string, std::string> environment;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"no command", {}, {}, 2, "a command is needed"},
      {"unknown command", {"purge"}, {}, 2, "\"purge\" is no command"},
      {"months out of range", {"report", "0"}, {}, 2, "no number of months"},
      {"too many months", {"report", "241"}, {}, 2, "no number of months"},
      {"bad QUIETDAYS", {"report"}, {{"QUIETDAYS", "soon"}}, 2, "QUIETDAYS"},
      {"bad PIVOTYEAR", {"update"}, {{"PIVOTYEAR", "1999"}}, 2, "PIVOTYEAR"},
      {"no store to report", {"report"}, {}, 1, "make it once with: mhistory update"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    writeFile(dir / "HUBMAIL.DL3", twoMonthsLog());
    RunOptions options;
    options.environment = c.environment;
    const RunResult result = mhistory(dir.path(), c.words, options);
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
    EXPECT_EQ(directoryNames(dir.path()), std::vector<std::string>{"HUBMAIL.DL3"});
  }
  for (const char* word : {"--help", "--version"}) {
    ScratchDir dir;
    const RunResult result = mhistory(dir.path(), {word});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_NE(result.output.find("mhistory"), std::string::npos);
    EXPECT_TRUE(directoryNames(dir.path()).empty());
  }
}

TEST(Mhistory, TheUpdateWaitsForNoOtherRunOfTheDirectory) {
  ScratchDir dir;
  writeFile(dir / "HUBMAIL.DL3", twoMonthsLog());
  const int held = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const RunResult result = mhistory(dir.path(), {"update"});
  ::close(held);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.errors.find("another mtally or logmend run is using this directory"), std::string::npos)
      << result.errors;
  EXPECT_EQ(directoryNames(dir.path()), std::vector<std::string>{"HUBMAIL.DL3"});
}

}  // namespace
