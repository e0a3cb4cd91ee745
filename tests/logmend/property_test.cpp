// Whole repairs of many randomly damaged logs, each compared with the plain
// statement of what a repair must give (reference_scan.h). Every log comes
// from its own seed, printed on failure, so a failing case can be replayed.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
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
  fields.date = "9" + std::to_string(pick(random, 10000, 99999));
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
std::string damagedLog(Random& random) {
  std::string log;
  const int records = pick(random, 0, 40);
  for (int i = 0; i < records; ++i) log += randomRecord(random);
  const int damages = pick(random, 0, 12);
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

TEST(RepairPropertyTest, RepairedLogIsTheSoundRecordsInOrder) {
  const std::filesystem::path previous = std::filesystem::current_path();
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Random random(seed);
    const std::string log = damagedLog(random);
    const reference::Repair expected = reference::repairLog(log);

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
    if (HasFailure()) break;
  }
}

}  // namespace
