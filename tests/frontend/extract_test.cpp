// The extract builder: which records of the period are kept, how they are
// written, and the progress the user sees.
#include "extract.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "failure.h"
#include "test_support.h"
#include "text_number.h"

namespace {

using testing_support::readFile;
using testing_support::RecordFields;
using testing_support::recordString;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace fs = std::filesystem;

// A run context on a log written into a scratch directory, with a fresh
// DL3.TMP and the run's zero pad byte.
struct ExtractRun {
  ScratchDir dir;
  RunContext context;
  ReportRequest request;

  explicit ExtractRun(const std::string& log) {
    writeFile(dir / "HUBMAIL.DL3", log);
    context.padByte = 0x00;
    context.logFile = openRecordFileForReading((dir / "HUBMAIL.DL3").string(), kLogRecordSize);
    context.extractFile = createRecordFile((dir / "DL3.TMP").string(), kLogRecordSize);
    startMemoryConsole(25, 80);
  }
  ~ExtractRun() {
    closeRecordFile(context.logFile);
    closeRecordFile(context.extractFile);
  }
  // Builds the extract of records start to end and gives DL3.TMP as it is
  // on disk at the return, the file still open.
  std::string build(std::int64_t start, std::int64_t end) {
    PeriodRecords period;
    period.startRecord = start;
    period.endRecord = end;
    buildExtract(context, request, period);
    return readFile(dir / "DL3.TMP");
  }
};

std::string row(const std::string& text) { return text + std::string(80 - text.size(), ' '); }

// The progress row: the number with its sign place and trailing blank,
// blanks through column 30, then the percent from column 31.
std::string progressRow(const std::string& head, const std::string& percent) {
  return row(head + std::string(30 - head.size(), ' ') + percent + " % completed.");
}

TEST(BuildExtract, NormalisesAreaAndPoint) {
  struct Case {
    const char* what;
    RecordFields log;
    RecordFields extract;
  } cases[] = {
      {"area_len 0", {.area = "FIDONEWS", .area_len = 0}, {.area = "", .area_len = 0}},
      {"area_len 5", {.area = "ABCDEFGHIJKLMNOP", .area_len = 5}, {.area = "ABCDE", .area_len = 5}},
      {"area_len 5, filler after it",
       {.area = "ABCDE", .area_len = 5, .filler = 0xAA},
       {.area = "ABCDE", .area_len = 5}},
      {"area_len 16", {.area = "ABCDEFGHIJKLMNOP"}, {.area = "ABCDEFGHIJKLMNOP"}},
      {"area_len 200", {.area = "ABCDEFGHIJKLMNOP", .area_len = 200}, {.area = "ABCDEFGHIJKLMNOP", .area_len = 200}},
      {"point 20 20", {.point = 0x2020}, {.point = 0}},
      {"point 20 00", {.point = 0x0020}, {.point = 0x0020}},
      {"point 00 20", {.point = 0x2000}, {.point = 0x2000}},
      {"undated record", {.date = "000101"}, {.date = "000101"}},
      {"other fields",
       {.date = "951224",
        .zone = 2,
        .net = 250,
        .node = 7,
        .point = 3,
        .dup_count = 4,
        .traffic_count = 12,
        .date_len = 9},
       {.date = "951224",
        .zone = 2,
        .net = 250,
        .node = 7,
        .point = 3,
        .dup_count = 4,
        .traffic_count = 12,
        .date_len = 9}},
  };
  for (const Case& c : cases) {
    // Between two plain records, so nothing of one record leaks into the next.
    ExtractRun run(recordString({}) + recordString(c.log) + recordString({}));
    EXPECT_EQ(run.build(1, 3), recordString({}) + recordString(c.extract) + recordString({})) << c.what;
  }
}

TEST(BuildExtract, CopiesText4AndItsLengthAsTheyAre) {
  std::string record = recordString({});
  record[kOffsetText4Len] = 9;
  record.replace(kOffsetText4, 4, "\x01\xFF\x00Z", 4);
  ExtractRun run(record + record);
  EXPECT_EQ(run.build(1, 2), record + record);
}

TEST(BuildExtract, SkipsByTrafficDuplicatesZoneAndNet) {
  struct Case {
    const char* what;
    RecordFields record;
    AddressFilter filter;
    bool dupsOnly;
    bool kept;
  } cases[] = {
      {"traffic 0", {.traffic_count = 0}, {}, false, false},
      {"traffic 0 with DUPS", {.dup_count = 3, .traffic_count = 0}, {}, true, false},
      {"traffic -1", {.traffic_count = -1}, {}, false, true},
      {"no duplicates", {.dup_count = 0}, {}, false, true},
      {"no duplicates with DUPS", {.dup_count = 0}, {}, true, false},
      {"duplicates with DUPS", {.dup_count = 1}, {}, true, true},
      {"zone -1", {.zone = -1}, {}, false, false},
      {"zone 0", {.zone = 0}, {}, false, true},
      {"zone 999", {.zone = 999}, {}, false, true},
      {"zone 1000", {.zone = 1000}, {}, false, false},
      {"zone below MINZONE", {.zone = 1}, {.minZone = 2}, false, false},
      {"zone above MAXZONE", {.zone = 3}, {.maxZone = 2}, false, false},
      {"onlyNet 0", {.net = 5}, {.onlyNet = 0}, false, true},
      {"onlyNet negative", {.net = 5}, {.onlyNet = -5}, false, true},
      {"onlyNet positive, same net", {.net = 250}, {.onlyNet = 250}, false, true},
      {"onlyNet positive, other net", {.net = 251}, {.onlyNet = 250}, false, false},
      {"onlyNet positive, net -250", {.net = -250}, {.onlyNet = 250}, false, false},
  };
  for (const Case& c : cases) {
    ExtractRun run(recordString(c.record));
    run.context.addressFilter = c.filter;
    run.request.dupsOnly = c.dupsOnly;
    const std::string extract = run.build(1, 1);
    EXPECT_EQ(extract, c.kept ? recordString(c.record) : "") << c.what;
  }
}

TEST(BuildExtract, KeepsLogOrderAndHasWrittenEverythingOnReturn) {
  // More records than one write buffer holds, every fourth one dropped.
  std::string log, expected;
  for (int i = 1; i <= 5000; ++i) {
    const RecordFields fields{.node = static_cast<std::int16_t>(i), .traffic_count = static_cast<std::int16_t>(i % 4)};
    log += recordString(fields);
    if (i % 4 != 0) expected += recordString(fields);
  }
  ExtractRun run(log);
  EXPECT_EQ(run.build(1, 5000), expected);
  EXPECT_EQ(readFile(run.dir / "HUBMAIL.DL3"), log);
}

TEST(BuildExtract, CopiesOnlyThePeriod) {
  std::string log;
  for (int i = 1; i <= 10; ++i) log += recordString({.node = static_cast<std::int16_t>(i)});
  ExtractRun run(log);
  EXPECT_EQ(run.build(4, 6), log.substr(3 * 41, 3 * 41));
}

TEST(BuildExtract, PeriodPastTheEndReadsZeroRecordsAndDropsThem) {
  ExtractRun run(recordString({}) + recordString({}).substr(0, 10));
  EXPECT_EQ(run.build(2, 5), "");
  EXPECT_EQ(screenRowBytes(1), progressRow("Reading record # 5 ", "100.0"));
}

TEST(BuildExtract, EmptyPeriodShowsOnlyTheBuildingLine) {
  ExtractRun run(recordString({}) + recordString({}));
  EXPECT_EQ(run.build(3, 2), "");
  EXPECT_EQ(screenRowBytes(1), row(""));
  EXPECT_EQ(screenRowBytes(2), row("Building DL3.TMP from valid HUBMAIL.DL3 records."));
  EXPECT_EQ(cursorRow(), 3);
}

TEST(BuildExtract, ScreenAfterTheLastRecord) {
  ExtractRun run(recordString({}) + recordString({}));
  run.build(1, 2);
  EXPECT_EQ(screenRowBytes(1), progressRow("Reading record # 2 ", "100.0"));
  EXPECT_EQ(screenRowBytes(2), row("Building DL3.TMP from valid HUBMAIL.DL3 records."));
  EXPECT_EQ(screenRowBytes(3), row(""));
}

// What can go wrong while an extract is built.
struct Trouble {
  bool logLost = false;  // the log cannot be read once its first window is in
  rlim_t fileLimit = 0;  // files may grow to this many bytes (0: no limit); only in a child process
};

// Builds the extract of records start to end with progressDue saying `due`
// throughout, and gives everything the user can meet afterwards, as main
// leaves it: the error report where a failure stopped the extract, every
// row of the screen as held, the cursor, and the transcript with the last
// screen written out.
std::string extractScreens(const std::string& log, std::int64_t start, std::int64_t end, bool due,
                           Trouble trouble = {}) {
  ExtractRun run(log);
  setMemoryConsoleProgress(due);
  Descriptor heldLog;
  if (trouble.logLost) {
    RecordBytes first{};
    readRecordAhead(run.context.logFile, 1, first.data());
    heldLog = std::move(run.context.logFile.descriptor);
  }
  rlimit unlimited{};
  ::getrlimit(RLIMIT_FSIZE, &unlimited);
  if (trouble.fileLimit != 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit files{trouble.fileLimit, unlimited.rlim_max};
    if (::setrlimit(RLIMIT_FSIZE, &files) != 0) return "no file limit";
  }
  PeriodRecords period;
  period.startRecord = start;
  period.endRecord = end;
  std::optional<RunError> error;
  try {
    buildExtract(run.context, run.request, period);
  } catch (const RunError& failure) {
    error = failure;
    showErrorReport(failure);
  }
  if (trouble.logLost) run.context.logFile.descriptor = std::move(heldLog);
  if (trouble.fileLimit != 0) ::setrlimit(RLIMIT_FSIZE, &unlimited);
  stopConsole();
  std::string screens = "error " + std::to_string(error ? error->number : 0) + ", cursor " +
                        std::to_string(cursorRow()) + "," + std::to_string(cursorColumn()) + "\n";
  for (int r = 1; r <= screenRows(); ++r) screens += screenRowBytes(r) + "\n";
  screens += "transcript:\n" + consoleTranscript();
  // The error reports name the scratch directory, which differs from run
  // to run.
  const std::string dir = run.dir.path().string();
  for (std::size_t at = screens.find(dir); at != std::string::npos; at = screens.find(dir, at)) {
    screens.replace(at, dir.size(), std::string(dir.size(), '#'));
  }
  return screens;
}

// The same in a child process, for a trouble that must not touch the tests.
std::string extractScreensInChild(const std::string& log, std::int64_t start, std::int64_t end, bool due,
                                  Trouble trouble) {
  ScratchDir out;
  const fs::path result = out / "screens";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string screens = extractScreens(log, start, end, due, trouble);
    writeFile(result, screens);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child stopped with status " + std::to_string(status);
  return readFile(result);
}

std::string numberedLog(int records) {
  std::string log;
  for (int i = 1; i <= records; ++i) {
    log += recordString({.node = static_cast<std::int16_t>(i), .traffic_count = static_cast<std::int16_t>(i % 5)});
  }
  return log;
}

TEST(BuildExtract, SkippedProgressUpdatesLeaveTheScreensOfEveryUpdate) {
  struct Case {
    const char* what;
    std::string log;
    std::int64_t start, end;
  } cases[] = {
      {"several read windows", numberedLog(7000), 3, 6990},
      {"two records", numberedLog(2), 1, 2},
      {"past the end of the log", numberedLog(3) + "partial", 2, 9},
      {"empty period", numberedLog(3), 3, 2},
  };
  for (const Case& c : cases) {
    const std::string everyUpdate = extractScreens(c.log, c.start, c.end, true);
    EXPECT_EQ(extractScreens(c.log, c.start, c.end, false), everyUpdate) << c.what;
  }
}

TEST(BuildExtract, AFailureMidwayMeetsTheScreenOfEveryUpdate) {
  // More records than the write buffer holds.
  const int records = 60000;
  const std::string log = numberedLog(records);
  // The log becomes unreadable after its first window: the error report
  // follows the line of the last record read, not of one shown earlier.
  const std::string lost = extractScreens(log, 1, records, true, {.logLost = true});
  EXPECT_NE(lost.find("Error 75 reading"), std::string::npos) << lost;
  EXPECT_EQ(lost.find("100.0 % completed."), std::string::npos) << lost;
  EXPECT_EQ(extractScreens(log, 1, records, false, {.logLost = true}), lost);

  // DL3.TMP cannot grow past 100,000 bytes.
  const std::string full = extractScreensInChild(log, 1, records, true, {.fileLimit = 100000});
  EXPECT_NE(full.find("Error 61 writing"), std::string::npos) << full;
  EXPECT_EQ(full.find("100.0 % completed."), std::string::npos) << full;
  EXPECT_EQ(extractScreensInChild(log, 1, records, false, {.fileLimit = 100000}), full);
}

TEST(BuildExtract, RecordsKeptBeforeAReadFailureStayInTheExtract) {
  const int records = 60000;
  const std::string log = numberedLog(records);
  const std::string whole = ExtractRun(log).build(1, records);

  ExtractRun run(log);
  RecordBytes first{};
  readRecordAhead(run.context.logFile, 1, first.data());
  // Unreadable once its first window is in.
  Descriptor heldLog = std::move(run.context.logFile.descriptor);
  PeriodRecords period;
  period.startRecord = 1;
  period.endRecord = records;
  EXPECT_THROW(buildExtract(run.context, run.request, period), RunError);
  run.context.logFile.descriptor = std::move(heldLog);
  const std::string kept = readFile(run.dir / "DL3.TMP");
  ASSERT_FALSE(kept.empty());
  EXPECT_LT(kept.size(), whole.size());
  EXPECT_EQ(kept, whole.substr(0, kept.size()));
}

TEST(ExtractProgress, PercentOfThePeriodFromColumn31) {
  struct Case {
    std::int64_t n, start, end;
    const char* head;
    const char* percent;
  } cases[] = {
      {1, 1, 2, "Reading record # 1 ", "  0.0"},
      {2, 1, 2, "Reading record # 2 ", "100.0"},
      // 1/16 of the period is exactly 6.25, which the mask rounds up.
      {2, 1, 17, "Reading record # 2 ", "  6.3"},
      // 21/80 of the period is exactly 26.25: up, however the division falls.
      {22, 1, 81, "Reading record # 22 ", " 26.3"},
      {121, 100, 180, "Reading record # 121 ", " 26.3"},
      {101, 100, 103, "Reading record # 101 ", " 33.3"},
      {1234, 1, 2467, "Reading record # 1234 ", " 50.0"},
      {2400000, 1, 2400000, "Reading record # 2400000 ", "100.0"},
      {3000000000, 1, 3000000001, "Reading record # 3000000000 ", "100.0"},
  };
  for (const Case& c : cases) {
    startMemoryConsole(25, 80);
    PeriodRecords period;
    period.startRecord = c.start;
    period.endRecord = c.end;
    showExtractProgress(c.n, period);
    EXPECT_EQ(screenRowBytes(1), progressRow(c.head, c.percent)) << c.n << " of " << c.start << " to " << c.end;
    EXPECT_EQ(cursorRow(), 2);
  }
}

// The row as the gathered build shows it, record by record through the
// cache, is the exact share of every record of the period.
TEST(ExtractProgress, RowOfEveryRecordIsItsExactShare) {
  for (const std::int64_t start : {1, 1000}) {
    for (const std::int64_t span : {1, 2, 3, 7, 16, 17, 80, 999, 1000, 1001, 2047, 12345}) {
      PeriodRecords period;
      period.startRecord = start;
      period.endRecord = start + span;
      for (std::int64_t n = period.startRecord; n <= period.endRecord; ++n) {
        const std::string text = percentDoneText(n, period);
        if (text != percentText(n - start, span, "###.#")) {
          ADD_FAILURE() << "record " << n << " of " << start << " to " << period.endRecord << ": " << text;
          break;
        }
      }
    }
  }
}

}  // namespace
