// Whole repairs of many randomly damaged logs, each compared with the plain
// statement of what a repair must give (reference_scan.h), and with the
// same repair showing every progress update as it comes. Every log comes
// from its own seed, printed on failure, so a failing case can be replayed.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "century.h"
#include "console.h"
#include "failure.h"
#include "files.h"
#include "percent.h"
#include "reference_scan.h"
#include "repair.h"
#include "test_support.h"
#include "text_number.h"

namespace {

using testing_support::readFile;
using testing_support::RecordFields;
using testing_support::recordString;
using testing_support::ScratchDir;
using testing_support::writeFile;

using Random = std::mt19937;

int pick(Random& random, int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

// A byte that is likely to matter to the scan: a marker, a "9", a digit, a
// byte with its top bit set, or anything.
char strayByte(Random& random) {
  switch (pick(random, 0, 5)) {
    case 0: return '\x06';
    case 1: return '9';
    case 2: return static_cast<char>('0' + pick(random, 0, 9));
    case 3: return static_cast<char>(pick(random, 0x7F, 0xFF));
    default: return static_cast<char>(pick(random, 0, 255));
  }
}

// A record as the mailer writes it, now and then with a field out of the
// sound range.
std::string randomRecord(Random& random) {
  RecordFields fields;
  fields.date = std::to_string(pick(random, 10000, 99999) + 900000);
  if (pick(random, 0, 9) == 0) fields.date = pick(random, 0, 1) ? "991232" : "000101";
  const int length = pick(random, 0, 16);
  fields.area.clear();
  for (int i = 0; i < length; ++i) fields.area.push_back(static_cast<char>(pick(random, 'A', 'Z')));
  if (pick(random, 0, 9) == 0 && length > 0)
    fields.area[static_cast<std::size_t>(pick(random, 0, length - 1))] = '\xE9';
  fields.filler = static_cast<unsigned char>(pick(random, 0, 255));
  fields.zone = static_cast<std::int16_t>(pick(random, 0, 7));
  fields.net = static_cast<std::int16_t>(pick(random, 0, 32767));
  fields.node = static_cast<std::int16_t>(pick(random, 0, 32767));
  fields.point = static_cast<std::int16_t>(pick(random, 0, 9) == 0 ? 0x2020 : pick(random, 0, 30));
  fields.dup_count = static_cast<std::int16_t>(pick(random, 0, 20));
  fields.traffic_count =
      static_cast<std::int16_t>(pick(random, 0, 9) == 0 ? -pick(random, 1, 5) : pick(random, 0, 9000));
  return recordString(fields);
}

// Records back to back, then stray bytes and torn records put in, bytes
// dropped and bytes flipped at random places.
std::string damagedLog(Random& random, int mostRecords = 40) {
  std::string log;
  const int records = pick(random, 0, mostRecords);
  for (int i = 0; i < records; ++i) log += randomRecord(random);
  const int damages = pick(random, 0, 12 + mostRecords / 20);
  for (int i = 0; i < damages; ++i) {
    const auto at = static_cast<std::size_t>(pick(random, 0, static_cast<int>(log.size())));
    switch (pick(random, 0, 3)) {
      case 0: {
        std::string stray(static_cast<std::size_t>(pick(random, 1, 50)), ' ');
        for (char& c : stray) c = strayByte(random);
        log.insert(at, stray);
        break;
      }
      case 1: log.erase(at, static_cast<std::size_t>(pick(random, 1, 45))); break;
      case 2: log.insert(at, randomRecord(random).substr(0, static_cast<std::size_t>(pick(random, 1, 40)))); break;
      default:
        if (at < log.size()) log[at] = static_cast<char>(log[at] ^ (1 << pick(random, 0, 7)));
    }
  }
  return log;
}

// Repairs the log in a scratch directory and compares the outcome with the
// plain statement.
// `pivot` is the century window's NN the repair runs under (0: unset).
void checkRepair(const std::string& log, int pivot = 0) {
  const reference::Repair expected = reference::repairLog(log, false, pivot);
  const std::filesystem::path previous = std::filesystem::current_path();
  ScratchDir dir;
  writeFile(dir / "HUBMAIL.DL3", log);
  std::filesystem::current_path(dir.path());
  startMemoryConsole(25, 80);
  RepairRun run;
  startRepair(run);
  scanLog(run);
  // Every byte was read: the bytes not copied are the rejected ones.
  EXPECT_EQ(run.log.position, static_cast<std::int64_t>(log.size()));
  EXPECT_EQ(run.copy.position, static_cast<std::int64_t>(expected.copy.size()));
  std::string row3 = screenRowBytes(3);
  row3.erase(row3.find_last_not_of(' ') + 1);
  if (expected.lastRejected >= 0) {
    EXPECT_EQ(row3, std::to_string(expected.lastRejected) + " bytes rejected");
  } else {
    EXPECT_EQ(row3.find("bytes rejected"), std::string::npos);
  }
  finishRepair(run);
  std::filesystem::current_path(previous);

  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), expected.copy);
  EXPECT_EQ(readFile(dir / "DL3.BAK"), log);
  EXPECT_FALSE(std::filesystem::exists(dir / "DL3.TMP"));
}

void checkRepairs(std::uint32_t firstSeed, std::uint32_t lastSeed, int mostRecords) {
  for (std::uint32_t seed = firstSeed; seed <= lastSeed && !::testing::Test::HasFailure(); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Random random(seed);
    checkRepair(damagedLog(random, mostRecords));
  }
}

TEST(RepairPropertyTest, RepairedLogIsTheSoundRecordsInOrder) { checkRepairs(1, 400, 40); }

// Logs of several read buffers: candidates straddle a
// buffer's end, and rejected ones send the read position back across it.
TEST(RepairPropertyTest, LogsLongerThanTheReadBuffer) { checkRepairs(1001, 1012, 6000); }

// The same run of units after 0 to (unit length - 1) stray bytes: for some
// shift each part of a unit meets the end of a read buffer.
void checkEveryShift(const std::function<std::string(Random&)>& unit, std::size_t unitLength) {
  Random random(77);
  std::string units;
  while (units.size() < 140 * 1024) units += unit(random);
  for (std::size_t shift = 0; shift < unitLength && !::testing::Test::HasFailure(); ++shift) {
    SCOPED_TRACE("shift " + std::to_string(shift));
    checkRepair(std::string(shift, 'x') + units);
  }
}

std::string soundRecord(Random& random) {
  RecordFields fields;
  fields.date = std::to_string(pick(random, 10101, 91231) + 900000);
  fields.traffic_count = static_cast<std::int16_t>(pick(random, 0, 9000));
  return recordString(fields);
}

// Sound records back to back: a record starts on the first byte after a
// buffer, or runs across its end.
TEST(RepairPropertyTest, RecordsAtEveryShiftAgainstTheReadBuffer) { checkEveryShift(soundRecord, kLogRecordSize); }

// The first 20 bytes of a record whose area is bad, then a sound record: the
// torn candidate reads into the sound one and is rejected, and the scan goes
// back to one byte after its marker, before the start of the buffer read for
// it.
TEST(RepairPropertyTest, RejectedCandidatesAtEveryShiftAgainstTheReadBuffer) {
  const auto tornThenSound = [](Random& random) {
    RecordFields torn;
    torn.area =
        "\xE9"
        "ABCDEFG";
    return recordString(torn).substr(0, 20) + soundRecord(random);
  };
  checkEveryShift(tornThenSound, 20 + kLogRecordSize);
}

// ---- the century window ----

// A record of any year from 1900 to 2099 as the window reads it, now and
// then with a date that is not all digits or a field out of the sound
// range.
std::string windowRecord(Random& random) {
  std::string record = randomRecord(random);
  std::string date =
      std::to_string(1000000 + pick(random, 0, 99) * 10000 + pick(random, 1, 12) * 100 + pick(random, 1, 31)).substr(1);
  if (pick(random, 0, 9) == 0) date[static_cast<std::size_t>(pick(random, 1, 5))] = strayByte(random);
  record.replace(1, 6, date);
  return record;
}

std::string windowLog(Random& random, int mostRecords) {
  std::string log;
  const int records = pick(random, 0, mostRecords);
  for (int i = 0; i < records; ++i) {
    log += windowRecord(random);
    if (pick(random, 0, 4) == 0) {
      std::string stray(static_cast<std::size_t>(pick(random, 1, 30)), ' ');
      for (char& c : stray) c = strayByte(random);
      log += stray;
    }
    if (pick(random, 0, 9) == 0) log += windowRecord(random).substr(0, static_cast<std::size_t>(pick(random, 1, 40)));
  }
  return log;
}

// With the window set, every marker followed by a digit starts a candidate
// and its date is tested in calendar order; the repair is still the sound
// records in order.
TEST(RepairPropertyTest, RepairedLogUnderTheCenturyWindow) {
  for (int pivot : {80, 1, 99, 27}) {
    setCenturyWindow(CenturyWindow{pivot});
    for (std::uint32_t seed = 1; seed <= 100 && !::testing::Test::HasFailure(); ++seed) {
      SCOPED_TRACE("pivot " + std::to_string(pivot) + ", seed " + std::to_string(seed));
      Random random(seed);
      checkRepair(pick(random, 0, 1) ? windowLog(random, 40) : damagedLog(random), pivot);
    }
    setCenturyWindow(CenturyWindow{});
  }
}

// A log that is whole today (records of 2024 to 2026) stays byte for byte
// the same under the window, and loses every record without it.
TEST(RepairPropertyTest, WholeLogOfTodayIsKeptUnderTheWindow) {
  Random random(3);
  std::string log;
  for (int i = 0; i < 500; ++i) {
    RecordFields fields;
    fields.date = std::to_string(240101 + pick(random, 0, 2) * 10000 + pick(random, 0, 11) * 100 + pick(random, 0, 27));
    fields.traffic_count = static_cast<std::int16_t>(pick(random, 1, 9000));
    log += recordString(fields);
  }
  setCenturyWindow(CenturyWindow{80});
  checkRepair(log, 80);
  EXPECT_EQ(reference::repairLog(log, false, 80).copy, log);
  setCenturyWindow(CenturyWindow{});
  checkRepair(log);
  EXPECT_EQ(reference::repairLog(log).copy, "");
}

// ---- progress updates kept back ----
//
// The console lets the scan skip progress updates (progressDue); what it
// shows afterwards must be exactly what every update shown one by one
// leaves. Each log is repaired with every update shown, step by step (the
// reference), and with updates kept back in three ways; the screens, the
// cursor, the transcript and the copy must be the same.

enum class Updates {
  EveryStep,     // scanStep, each update shown at once: the reference
  EveryScanLog,  // scanLog, the console saying yes every time
  NoneScanLog,   // scanLog, the console saying no until the end
  RandomSteps,   // scanStep, the console saying yes now and then
};

struct Screen {
  std::vector<std::string> rows;  // every row's bytes
  int row = 0;
  int column = 0;
  bool operator==(const Screen&) const = default;
};

Screen screenNow() {
  Screen screen;
  for (int r = 1; r <= screenRows(); ++r) screen.rows.push_back(screenRowBytes(r));
  screen.row = cursorRow();
  screen.column = cursorColumn();
  return screen;
}

struct Outcome {
  Screen afterScan;
  Screen atEnd;
  std::string transcript;
  std::string copy;
  int error = 0;         // the RunError the repair stopped with
  bool scanned = false;  // the scan came to its end
};

// Rows already on the screen where the progress rows go: a shorter row 1
// leaves them partly visible, the 18 blanks of a skipped byte wipe them.
void fillScreen(int rows, int columns) {
  for (int r = 1; r <= rows; ++r) {
    locate(r, 1);
    printText(std::string(static_cast<std::size_t>(columns - 1), static_cast<char>('A' + r % 26)));
  }
  locate(1, 1);
}

// Rows 1 to 3 as the scan writes them, update by update, from the plain
// statement of the repair: the screen the repair must leave.
Screen replayedScreen(const std::string& log, int rows, int columns) {
  startMemoryConsole(rows, columns);
  fillScreen(rows, columns);
  for (const reference::Update& update : reference::repairLog(log, true).updates) {
    if (update.kind == reference::Update::Copied) {
      printText(std::to_string(update.number) + " bytes rejected");
      endLine();
      continue;
    }
    locate(1, 1);
    printText("Testing data at byte");
    printNumber(update.number);
    if (update.kind == reference::Update::SkippedByte) printText(std::string(18, ' '));
    endLine();
    printText(percentText(update.number, static_cast<std::int64_t>(log.size()), "###.##") + "% complete");
    endLine();
  }
  return screenNow();
}

// Repairs the log as the program does, a failure ending in its report;
// `fileLimit` bounds the size of the files written (0: none).
Outcome repairWith(const std::string& log, Updates updates, int rows, int columns, std::uint32_t seed,
                   rlim_t fileLimit = 0) {
  const std::filesystem::path previous = std::filesystem::current_path();
  ScratchDir dir;
  writeFile(dir / "HUBMAIL.DL3", log);
  std::filesystem::current_path(dir.path());
  startMemoryConsole(rows, columns);
  rlimit unlimited{};
  ::getrlimit(RLIMIT_FSIZE, &unlimited);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  Outcome outcome;
  RepairRun run;
  try {
    startRepair(run);
    fillScreen(rows, columns);
    if (fileLimit != 0) {
      const rlimit limit{fileLimit, unlimited.rlim_max};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    Random random(seed);
    switch (updates) {
      case Updates::EveryStep:
        try {
          while (scanStep(run)) {
          }
        } catch (const RunError&) {
          showProgress(run);  // the update of the failing step, as scanLog shows it
          throw;
        }
        break;
      case Updates::EveryScanLog: scanLog(run); break;
      case Updates::NoneScanLog:
        setMemoryConsoleProgress(false);
        scanLog(run);
        break;
      case Updates::RandomSteps:
        // A failing step leaves its updates kept, as scanLog shows them.
        try {
          do {
            setMemoryConsoleProgress(pick(random, 0, 9) == 0);
          } while (scanStep(run));
        } catch (const RunError&) {
          showProgress(run);
          throw;
        }
        showProgress(run);
        break;
    }
    outcome.afterScan = screenNow();
    outcome.scanned = true;
    finishRepair(run);
  } catch (const RunError& error) {
    outcome.error = error.number;
    showErrorReport(error);
  }
  ::setrlimit(RLIMIT_FSIZE, &unlimited);
  std::signal(SIGXFSZ, oldHandler);
  closeByteStream(run.log);
  closeByteStream(run.copy);
  outcome.atEnd = screenNow();
  stopConsole();
  outcome.transcript = consoleTranscript();
  std::filesystem::current_path(previous);
  const bool renamed = std::filesystem::exists(dir / "DL3.BAK");
  outcome.copy = readFile(dir / (renamed ? "HUBMAIL.DL3" : "DL3.TMP"));
  return outcome;
}

void expectSameScreens(const std::string& log, int rows, int columns, std::uint32_t seed, rlim_t fileLimit = 0) {
  const Outcome reference = repairWith(log, Updates::EveryStep, rows, columns, seed, fileLimit);
  if (fileLimit == 0) {
    EXPECT_TRUE(reference.afterScan == replayedScreen(log, rows, columns)) << screenText();
  }
  for (Updates updates : {Updates::EveryScanLog, Updates::NoneScanLog, Updates::RandomSteps}) {
    SCOPED_TRACE("updates " + std::to_string(static_cast<int>(updates)) + ", screen " + std::to_string(rows) + " x " +
                 std::to_string(columns));
    const Outcome kept = repairWith(log, updates, rows, columns, seed, fileLimit);
    EXPECT_EQ(kept.error, reference.error);
    EXPECT_TRUE(kept.afterScan == reference.afterScan) << screenText();
    EXPECT_TRUE(kept.atEnd == reference.atEnd) << screenText();
    EXPECT_EQ(kept.transcript, reference.transcript);
    EXPECT_EQ(kept.copy, reference.copy);
  }
}

// The screens the program can meet: the usual one, the smallest that holds
// the rows, and three that do not (the rows scroll, the blanks of row 1
// move to the next row, its text wraps), where every update is shown.
constexpr int kScreens[][2] = {{25, 80}, {4, 60}, {3, 80}, {25, 40}, {25, 21}};

TEST(RepairProgressTest, KeptBackUpdatesShowWhatEveryUpdateShows) {
  for (std::uint32_t seed = 1; seed <= 150 && !::testing::Test::HasFailure(); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Random random(seed);
    const std::string log = damagedLog(random);
    const auto& screen = kScreens[seed % std::size(kScreens)];
    expectSameScreens(log, screen[0], screen[1], seed);
  }
}

TEST(RepairProgressTest, KeptBackUpdatesAtTheEndsOfALog) {
  Random random(5);
  RecordFields badArea;
  badArea.area = "AB\xE9";
  const std::string record = soundRecord(random);
  const std::string bad = recordString(badArea);
  const struct {
    const char* name;
    std::string log;
  } cases[] = {
      {"empty", ""},
      {"records only", record + soundRecord(random) + soundRecord(random)},
      {"stray bytes first", "abcde" + record},
      {"garbage after the last record", record + record +
                                            "\x06"
                                            "x"
                                            "junk"
                                            "\x06"
                                            "9"
                                            "12"},
      {"a rejected candidate last", record + bad},
      {"a rejected candidate, then a marker pair", record + bad.substr(0, 40) +
                                                       "\x06"
                                                       "x"},
      {"a torn candidate last", record + "ab" + record.substr(0, 40)},
      {"a marker last", record + "\x06"},
      {"stray bytes only", std::string(70000, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& screen : kScreens) expectSameScreens(c.log, screen[0], screen[1], 9);
  }
}

// Logs of several read buffers, where stray runs are skipped a buffer at a
// time.
TEST(RepairProgressTest, KeptBackUpdatesOverLongLogs) {
  for (std::uint32_t seed = 2001; seed <= 2004 && !::testing::Test::HasFailure(); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Random random(seed);
    expectSameScreens(damagedLog(random, 6000), 25, 80, seed);
  }
}

// A copy the disk cannot take stops the scan in the middle (the copy
// outgrows its write buffer there), or the finish: the error report lands
// below the rows as every update would have left them.
TEST(RepairProgressTest, KeptBackUpdatesAreShownBeforeAFailure) {
  Random random(11);
  std::string log;
  while (log.size() < 2'000'000)
    log += std::string(static_cast<std::size_t>(pick(random, 0, 3)), 'x') + soundRecord(random);
  const rlim_t copySize = reference::repairLog(log).copy.size();
  for (rlim_t limit : {rlim_t{4096}, copySize / 2, copySize - 1000}) {
    SCOPED_TRACE(limit);
    expectSameScreens(log, 25, 80, 3, limit);
    const Outcome outcome = repairWith(log, Updates::NoneScanLog, 25, 80, 3, limit);
    EXPECT_EQ(outcome.error, 61);
    if (limit == 4096) {
      EXPECT_FALSE(outcome.scanned) << "the copy fails only after the scan: make the log longer";
    }
  }
}

// A copy the disk cannot take, gathered: the outcome is that of writing
// every record at once, where the scan stops at the record that does not
// fit whole. The limit falls inside the first write buffer, on the end of
// the first, inside a later one, and where the last buffer is handed on at
// the end of the scan.
TEST(RepairProgressTest, FailedWritesMeetTheOutcomeOfRecordByRecordWriting) {
  Random random(12);
  std::string log;
  while (log.size() < 600'000) log += damagedLog(random, 200);
  const rlim_t copySize = reference::repairLog(log).copy.size();
  ASSERT_GT(copySize, 200'000u);
  for (rlim_t limit : {rlim_t{4096}, rlim_t{65559}, rlim_t{65559 * 2 + 1000}, copySize - 500}) {
    for (const auto& screen : {kScreens[0], kScreens[1], kScreens[2]}) {
      SCOPED_TRACE("limit " + std::to_string(limit) + ", screen " + std::to_string(screen[0]) + " x " +
                   std::to_string(screen[1]));
      setWritesEachRecordAtOnce(true);
      const Outcome single = repairWith(log, Updates::EveryStep, screen[0], screen[1], 4, limit);
      setWritesEachRecordAtOnce(false);
      EXPECT_EQ(single.error, 61);
      EXPECT_FALSE(single.scanned);
      EXPECT_EQ(single.copy.size(), limit - limit % 41);
      for (Updates updates : {Updates::EveryStep, Updates::EveryScanLog, Updates::NoneScanLog, Updates::RandomSteps}) {
        SCOPED_TRACE("updates " + std::to_string(static_cast<int>(updates)));
        const Outcome gathered = repairWith(log, updates, screen[0], screen[1], 4, limit);
        EXPECT_EQ(gathered.error, single.error);
        EXPECT_EQ(gathered.scanned, single.scanned);
        EXPECT_TRUE(gathered.atEnd == single.atEnd) << screenText();
        EXPECT_EQ(gathered.transcript, single.transcript);
        EXPECT_TRUE(gathered.copy == single.copy);
      }
    }
  }
}

}  // namespace
