// logmend as a program on the damage it exists for: a mailer that stopped
// inside a record and went on appending.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "test_support.h"

namespace {

using testing_support::programPath;
using testing_support::readFile;
using testing_support::recordString;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::writeFile;

std::string record(int i, const char* yymm) {
  char date[32];
  std::snprintf(date, sizeof date, "%s%02d", yymm, 1 + i);
  return recordString(
      {.date = date, .node = static_cast<std::int16_t>(i), .traffic_count = static_cast<std::int16_t>(5 + i)});
}

RunResult runLogmend(const ScratchDir& dir, const std::string& pivot) {
  RunOptions options;
  options.fakeDate = "2026-12-24";
  if (!pivot.empty()) options.environment["PIVOTYEAR"] = pivot;
  return testing_support::runProgram(programPath("logmend"), dir.path(), options);
}

// Ten records, the fifth cut to its first 20 bytes: the nine whole ones
// are kept, and nothing else.
TEST(LogmendTorn, TheFifthOfTenTornKeepsTheNineWholeOnes) {
  for (const char* pivot : {"", "80"}) {
    SCOPED_TRACE(std::string("PIVOTYEAR=") + pivot);
    ScratchDir dir;
    std::string log, whole;
    for (int i = 0; i < 10; ++i) {
      const std::string r = record(i, "9511");
      log += i == 4 ? r.substr(0, 20) : r;
      if (i != 4) whole += r;
    }
    writeFile(dir / "HUBMAIL.DL3", log);
    const RunResult result = runLogmend(dir, pivot);
    ASSERT_EQ(result.exitStatus, 0) << result.output << result.errors;
    EXPECT_TRUE(readFile(dir / "HUBMAIL.DL3") == whole);
    EXPECT_NE(result.output.find("\n20 bytes rejected\n"), std::string::npos) << result.output;
  }
}

// Under PIVOTYEAR=80 a stray marker and "9" before a record of the 2000s
// make a candidate whose date, "9", a marker and "2612", is no day: the
// record after them is kept.
TEST(LogmendTorn, AStrayMarkerAndNineBeforeARecordOfThe2000s) {
  ScratchDir dir;
  const std::string first = record(0, "2612"), second = record(1, "2612"), third = record(2, "2612");
  writeFile(dir / "HUBMAIL.DL3", first +
                                     "\x06"
                                     "9" +
                                     second + third);
  const RunResult result = runLogmend(dir, "80");
  ASSERT_EQ(result.exitStatus, 0) << result.output << result.errors;
  EXPECT_TRUE(readFile(dir / "HUBMAIL.DL3") == first + second + third);
}

}  // namespace
