// A century window that does not place this year in it is a mistake, not
// a setting: on 12-24-2026 PIVOTYEAR=26 would read 26 as 1926. Every
// program that reads the window refuses it before it touches a file, with
// the variable, the year and the values that place it, and exit status 2.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testing_support::directoryNames;
using testing_support::programPath;
using testing_support::readFile;
using testing_support::recordString;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::sampleMailerConfiguration;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace fs = std::filesystem;

struct Program {
  const char* name;
  std::vector<std::string> arguments;
};

const Program kPrograms[] = {
    {"mtally", {"s", "y"}},
    {"logmend", {}},
    {"DETAIL2", {"12-01-2026", "12-23-2026", "1", "100", "1", "USER_DET.358"}},
    {"SUMMARY2", {"12-01-2026", "12-23-2026", "1", "100", "1", "USER_SUM.358"}},
};

// A mailer directory with every file a program might touch.
void fillDirectory(const ScratchDir& dir) {
  writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
  writeFile(dir / "HUBMAIL.DL3", "xy" + recordString({.date = "261223"}));
  writeFile(dir / "DL3.TMP", "an old extract");
  writeFile(dir / "DL3.TST", recordString({.date = "261223"}));
}

RunResult runOn(const Program& program, const ScratchDir& dir, const std::string& today, const std::string& pivot) {
  RunOptions options;
  options.arguments = program.arguments;
  options.fakeDate = today;
  options.environment["PIVOTYEAR"] = pivot;
  return testing_support::runProgram(programPath(program.name), dir.path(), options);
}

TEST(WindowOfThisYear, EveryProgramRefusesAWindowWithoutThisYear) {
  const struct {
    const char* today;
    const char* pivot;
    const char* year;
    const char* values;
  } cases[] = {
      {"2026-12-24", "26", "2026, as 1926", "27 to 99"},
      {"2026-12-24", "01", "2026, as 1926", "27 to 99"},
      {"1995-02-14", "96", "1995, as 2095", "01 to 95"},
  };
  for (const Program& program : kPrograms) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(program.name) + " with PIVOTYEAR=" + c.pivot + " on " + c.today);
      ScratchDir dir;
      fillDirectory(dir);
      const std::vector<std::string> before = directoryNames(dir.path());
      const std::string log = readFile(dir / "HUBMAIL.DL3");
      const auto logTime = fs::last_write_time(dir / "HUBMAIL.DL3");
      const auto tmpTime = fs::last_write_time(dir / "DL3.TMP");
      const RunResult result = runOn(program, dir, c.today, c.pivot);
      EXPECT_EQ(result.exitStatus, 2) << result.output << result.errors;
      EXPECT_EQ(result.output, "");
      EXPECT_EQ(result.errors, std::string(program.name) + ": PIVOTYEAR=" + c.pivot + " reads this year, " + c.year +
                                   ": give a two-digit year from " + c.values + ", or leave it unset\n");
      EXPECT_EQ(directoryNames(dir.path()), before);
      EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), log);
      EXPECT_EQ(readFile(dir / "DL3.TMP"), "an old extract");
      EXPECT_EQ(fs::last_write_time(dir / "HUBMAIL.DL3"), logTime);
      EXPECT_EQ(fs::last_write_time(dir / "DL3.TMP"), tmpTime);
    }
  }
}

// The first value that places the year runs as any window does.
TEST(WindowOfThisYear, TheFirstValueThatPlacesTheYearIsTaken) {
  ScratchDir dir;
  const std::string record = recordString({.date = "261223"});
  writeFile(dir / "HUBMAIL.DL3", record);
  const RunResult result = runOn({"logmend", {}}, dir, "2026-12-24", "27");
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), record);
}

}  // namespace
