// cmake --install into a scratch prefix: the six programs land in one
// bin/, the man pages in share/man/man1, and a report runs from there with
// nothing of the build tree on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testing_support::directoryNames;
using testing_support::readFile;
using testing_support::recordString;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::sampleMailerConfiguration;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace fs = std::filesystem;

TEST(Install, ProgramsAndManPagesUnderThePrefixAndAReportRunsFromThere) {
  ScratchDir prefix;
  RunOptions install;
  install.arguments = {"--install", MTALLY_BUILD_DIR, "--prefix", prefix.path().string()};
  const RunResult installed = testing_support::runProgram(MTALLY_CMAKE, prefix.path(), install);
  ASSERT_EQ(installed.exitStatus, 0) << installed.output << installed.errors;

  const fs::path bin = prefix / "bin";
  ASSERT_TRUE(fs::is_directory(bin)) << installed.output;
  EXPECT_EQ(directoryNames(bin),
            (std::vector<std::string>{"DETAIL2", "LSORT", "SUMMARY2", "logmend", "mhistory", "mpost", "mtally"}));
  EXPECT_EQ(directoryNames(prefix.path()), (std::vector<std::string>{"bin", "share"}));
  for (const char* page : {"mtally.1", "logmend.1", "mpost.1", "mhistory.1"}) {
    SCOPED_TRACE(page);
    const std::string text = readFile(prefix / "share" / "man" / "man1" / page);
    EXPECT_EQ(text.rfind(".TH ", 0), 0u);
    for (const char* section : {".SH OPTIONS", ".SH ENVIRONMENT", ".SH FILES", ".SH EXIT STATUS", ".SH EXAMPLES"}) {
      EXPECT_NE(text.find(section), std::string::npos) << section;
    }
  }
  // The files' page, beside the programs' pages.
  const std::string files = readFile(prefix / "share" / "man" / "man5" / "hubmail.dl3.5");
  EXPECT_NE(files.find("\n.TH HUBMAIL.DL3 5 "), std::string::npos);
  EXPECT_NE(files.find(".SS hubmail.aut"), std::string::npos);

  // Yesterday's summary, from the installed mtally: the build's programs
  // are on no path the run sees, so the sort and the module that made the
  // report are the ones installed beside it.
  ScratchDir mailer;
  writeFile(mailer / "hubmail.aut", sampleMailerConfiguration());
  std::string log;
  for (const char* date : {"950212", "950213", "950213", "950214"}) log += recordString({.date = date});
  writeFile(mailer / "HUBMAIL.DL3", log);
  RunOptions run;
  run.arguments = {"s", "y"};
  run.fakeDate = "1995-02-14";
  const RunResult report = testing_support::runProgram(bin / "mtally", mailer.path(), run);
  ASSERT_EQ(report.exitStatus, 0) << report.output << report.errors;
  EXPECT_EQ(readFile(mailer / "DL3.TST").size(), 2u * 41);
  ASSERT_TRUE(fs::exists(mailer / "Y_SUM.045")) << report.output;
  const std::string text = readFile(mailer / "Y_SUM.045");
  ASSERT_FALSE(text.empty());
  ASSERT_GE(report.output.size(), text.size());
  EXPECT_EQ(report.output.substr(report.output.size() - text.size()), text);
}

}  // namespace
