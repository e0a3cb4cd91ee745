// Whole repairs of many randomly damaged logs, each compared with the plain
// statement of what a repair must give (reference_scan.h). Every log comes
// from its own seed, printed on failure, so a failing case can be replayed.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "console.h"
#include "reference_scan.h"
#include "repair.h"
#include "test_support.h"

namespace {

using testing_support::readFile;
using testing_support::recordString;
using testing_support::RecordFields;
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
  if (pick(random, 0, 9) == 0 && length > 0) fields.area[static_cast<std::size_t>(pick(random, 0, length - 1))] = '\xE9';
  fields.filler = static_cast<unsigned char>(pick(random, 0, 255));
  fields.zone = static_cast<std::int16_t>(pick(random, 0, 7));
  fields.net = static_cast<std::int16_t>(pick(random, 0, 32767));
  fields.node = static_cast<std::int16_t>(pick(random, 0, 32767));
  fields.point = static_cast<std::int16_t>(pick(random, 0, 9) == 0 ? 0x2020 : pick(random, 0, 30));
  fields.dup_count = static_cast<std::int16_t>(pick(random, 0, 20));
  fields.traffic_count = static_cast<std::int16_t>(pick(random, 0, 9) == 0 ? -pick(random, 1, 5) : pick(random, 0, 9000));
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
void checkRepair(const std::string& log) {
  const reference::Repair expected = reference::repairLog(log);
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

// Logs of several read buffers (64 KiB each): candidates straddle a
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
TEST(RepairPropertyTest, RecordsAtEveryShiftAgainstTheReadBuffer) {
  checkEveryShift(soundRecord, kLogRecordSize);
}

// The first 20 bytes of a record whose area is bad, then a sound record: the
// torn candidate reads into the sound one and is rejected, and the scan goes
// back to one byte after its marker, before the start of the buffer read for
// it.
TEST(RepairPropertyTest, RejectedCandidatesAtEveryShiftAgainstTheReadBuffer) {
  const auto tornThenSound = [](Random& random) {
    RecordFields torn;
    torn.area = "\xE9" "ABCDEFG";
    return recordString(torn).substr(0, 20) + soundRecord(random);
  };
  checkEveryShift(tornThenSound, 20 + kLogRecordSize);
}

}  // namespace
