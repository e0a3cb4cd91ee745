// A log the mailer appends to while the repair scans it: the appended
// records are in no copy, so the log keeps its name and DL3.TMP stays as
// the copy so far.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "console.h"
#include "failure.h"
#include "repair.h"
#include "test_support.h"

namespace {

using testing_support::readFile;
using testing_support::RecordFields;
using testing_support::recordString;
using testing_support::ScratchDir;
using testing_support::writeFile;

class GrownLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    startMemoryConsole(25, 80);
  }
  void TearDown() override {
    closeByteStream(run_.log);
    closeByteStream(run_.copy);
    std::filesystem::current_path(previous_);
  }

  ScratchDir dir_;
  std::filesystem::path previous_;
  RepairRun run_;
};

std::string sound(const std::string& date) {
  RecordFields fields;
  fields.date = date;
  return recordString(fields);
}

TEST_F(GrownLogTest, RecordsAppendedDuringTheScanStopTheRepairBeforeTheRenames) {
  const std::string log = "xx" + sound("950101") + sound("950102");
  writeFile(dir_ / "HUBMAIL.DL3", log);
  startRepair(run_);
  scanLog(run_);
  // The mailer appends a record of its own.
  {
    std::ofstream append(dir_ / "HUBMAIL.DL3", std::ios::binary | std::ios::app);
    append << sound("950103");
  }
  int exitCode = -1;
  try {
    finishRepair(run_);
  } catch (const ProgramStop& stop) {
    exitCode = stop.exitCode;
  }
  EXPECT_NE(exitCode, 0);
  EXPECT_NE(exitCode, -1);
  EXPECT_NE(screenText().find("HUBMAIL.DL3 grew during the repair; run logmend again when the mailer is idle\n"),
            std::string::npos)
      << screenText();
  EXPECT_EQ(screenText().find("Renaming"), std::string::npos);
  EXPECT_EQ(readFile(dir_ / "HUBMAIL.DL3"), log + sound("950103"));
  EXPECT_EQ(readFile(dir_ / "DL3.TMP"), sound("950101") + sound("950102"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "DL3.BAK"));
}

TEST_F(GrownLogTest, ALogOfTheSameLengthIsRepairedAsEver) {
  const std::string log = "xx" + sound("950101");
  writeFile(dir_ / "HUBMAIL.DL3", log);
  startRepair(run_);
  scanLog(run_);
  finishRepair(run_);
  EXPECT_EQ(readFile(dir_ / "HUBMAIL.DL3"), sound("950101"));
  EXPECT_EQ(readFile(dir_ / "DL3.BAK"), log);
}

}  // namespace
