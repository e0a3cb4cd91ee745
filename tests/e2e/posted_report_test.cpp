// Posting a report: mtally with POSTAREA set, under a fixed clock, the
// report file kept and its packet read back by the tests' own reader.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "packet_reader.h"
#include "post_support.h"
#include "pty_support.h"
#include "reachable_program.h"
#include "spawn_support.h"
#include "test_support.h"
#include "version.h"

namespace {

using testing_support::directoryNames;
using testing_support::programPath;
using testing_support::readFile;
using testing_support::ReadPacket;
using testing_support::recordString;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::sampleMailerConfiguration;
using testing_support::ScratchDir;
using testing_support::writeFile;

using post_testing::frozenAt;
using post_testing::packetNames;

namespace fs = std::filesystem;

// A mailer directory with some January traffic, as of 02-14-1995.
void januaryMailer(const ScratchDir& dir) {
  writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
  std::string log;
  for (const char* date : {"950101", "950110", "950117", "950131", "950201"}) {
    log += recordString({.date = date, .area = "FIDONEWS", .traffic_count = 12});
    log += recordString({.date = date, .area = "K\x99LN", .node = 7, .dup_count = 1, .traffic_count = 5});
  }
  writeFile(dir / "HUBMAIL.DL3", log);
  fs::create_directory(dir / "in");
}

TEST(PostedReport, MtallyLeavesTheReportFileAndOnePacketThatHoldsIt) {
  for (const char* charset : {"CP437", "UTF-8"}) {
    SCOPED_TRACE(charset);
    ScratchDir dir;
    januaryMailer(dir);
    RunOptions options = frozenAt("1995-02-14");
    options.arguments = {"s", "m"};
    options.environment["POSTAREA"] = "STATS";
    options.environment["POSTDIR"] = "in";
    options.environment["POSTCHARSET"] = charset;
    const RunResult run = testing_support::runProgram(programPath("mtally"), dir.path(), options);
    ASSERT_EQ(run.exitStatus, 0) << run.output << run.errors;
    ASSERT_TRUE(fs::exists(dir / "JAN_SUM.045")) << run.output;
    const std::string report = readFile(dir / "JAN_SUM.045");
    const std::vector<std::string> packets = packetNames(dir / "in");
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(directoryNames(dir / "in"), (std::vector<std::string>{".mpost-serial", packets[0]}));
    const ReadPacket read = testing_support::readPacketBytes(readFile(dir / "in" / packets[0]));
    ASSERT_EQ(read.problem, "");
    ASSERT_EQ(read.messages.size(), 1u);
    const auto& m = read.messages[0];
    EXPECT_EQ(m.subject, "Echomail traffic, summary, 01-01-1995 through 01-31-1995");
    EXPECT_EQ(m.fromName, "mtally");
    EXPECT_EQ(m.toName, "All");
    EXPECT_EQ(m.dateTime, "14 Feb 95  12:00:00");
    std::vector<std::string> reportLines = testing_support::splitLines(report);
    ASSERT_NE(report.find("K\x99LN"), std::string::npos);
    const bool utf8 = std::string(charset) == "UTF-8";
    if (utf8) {
      for (std::string& line : reportLines) {
        const std::size_t at = line.find("K\x99LN");
        if (at != std::string::npos) line.replace(at, 2, "K\xC3\x96");  // O umlaut
      }
    }
    EXPECT_EQ(testing_support::bodyLines(m.text), reportLines);
    const std::vector<std::string> lines = testing_support::messageLines(m.text);
    EXPECT_EQ(lines.at(0), "AREA:STATS");
    EXPECT_EQ(lines.at(1), "\x01MSGID: 1:100/1 2f409b40");
    EXPECT_EQ(lines.at(2), std::string("\x01PID: SUMMARY2 ") + kSystemVersion);
    EXPECT_EQ(lines.at(3), utf8 ? "\x01"
                                  "CHRS: UTF-8 4"
                                : "\x01"
                                  "CHRS: CP437 2");
    EXPECT_EQ(lines.at(lines.size() - 3), " * Origin: 1:100/1 (1:100/1)");
    EXPECT_EQ(lines.at(lines.size() - 2), "SEEN-BY: 100/1");
    EXPECT_EQ(lines.at(lines.size() - 1), "\x01PATH: 100/1");
    // Off a terminal the output is the report alone, as without posting.
    EXPECT_EQ(run.output.substr(run.output.size() - report.size()), report);
  }
}

TEST(PostedReport, TheDetailedReportInPartsWithTheSettingsGiven) {
  ScratchDir dir;
  januaryMailer(dir);
  RunOptions options = frozenAt("1995-02-14");
  options.arguments = {"d", "m"};
  options.environment.insert({{"POSTAREA", "N100_STATS"},
                              {"POSTDIR", "in"},
                              {"POSTSPLIT", "1024"},
                              {"POSTFROM", "Ann Example"},
                              {"POSTTO", "Net 100"},
                              {"POSTADDRESS", "1:100/1.2"},
                              {"POSTTOADDRESS", "1:100/0"},
                              {"POSTORIGIN", "Example Hub, where the links meet"},
                              {"POSTPASSWORD", "PW"}});
  const RunResult run = testing_support::runProgram(programPath("mtally"), dir.path(), options);
  ASSERT_EQ(run.exitStatus, 0) << run.output << run.errors;
  const std::vector<std::string> reportLines = testing_support::splitLines(readFile(dir / "JAN_DET.045"));
  const std::vector<std::string> packets = packetNames(dir / "in");
  ASSERT_EQ(packets.size(), 1u);
  const ReadPacket read = testing_support::readPacketBytes(readFile(dir / "in" / packets[0]));
  ASSERT_EQ(read.problem, "");
  EXPECT_EQ(read.header.password, "PW");
  EXPECT_EQ(read.header.origNet, 0xFFFFu);
  EXPECT_EQ(read.header.auxNet, 100u);
  EXPECT_EQ(read.header.origPoint, 2u);
  EXPECT_EQ(read.header.destNode, 0u);
  const std::size_t parts = read.messages.size();
  ASSERT_GE(parts, 2u);
  std::vector<std::string> joined;
  for (std::size_t k = 0; k < parts; ++k) {
    const auto& m = read.messages[k];
    EXPECT_EQ(m.subject, "Echomail traffic, detailed, 01-01-1995 through 01-31-1995 (" + std::to_string(k + 1) + "/" +
                             std::to_string(parts) + ")");
    EXPECT_EQ(m.fromName, "Ann Example");
    EXPECT_EQ(m.toName, "Net 100");
    const std::vector<std::string> lines = testing_support::messageLines(m.text);
    EXPECT_EQ(lines.at(0), "AREA:N100_STATS");
    EXPECT_EQ(lines.at(2), std::string("\x01PID: DETAIL2 ") + kSystemVersion);
    EXPECT_EQ(lines.at(lines.size() - 3), " * Origin: Example Hub, where the links meet (1:100/1.2)");
    std::vector<std::string> body = testing_support::bodyLines(m.text);
    if (k + 1 < parts) body.pop_back();
    joined.insert(joined.end(), body.begin(), body.end());
  }
  EXPECT_EQ(joined, reportLines);
}

TEST(PostedReport, AFullDiskWhilePostingKeepsTheReportAndLeavesNoPacket) {
  // The sorted extract and the report's size from a run that does not
  // post; the module is then run by itself (standard output, a file here,
  // takes the report alone) under a limit that lets the report be written
  // and not the packet, which holds it and more.
  ScratchDir sizing;
  januaryMailer(sizing);
  RunOptions options = frozenAt("1995-02-14");
  options.arguments = {"s", "m"};
  ASSERT_EQ(testing_support::runProgram(programPath("mtally"), sizing.path(), options).exitStatus, 0);
  const std::string report = readFile(sizing / "JAN_SUM.045");
  ASSERT_FALSE(report.empty());

  ScratchDir dir;
  writeFile(dir / "DL3.TST", readFile(sizing / "DL3.TST"));
  fs::create_directory(dir / "in");
  options.arguments = {"01-01-1995", "01-31-1995", "1", "100", "1", "JAN_SUM.045"};
  options.environment["POSTAREA"] = "STATS";
  options.environment["POSTDIR"] = "in";
  // The fixture's area K\x99LN is no sound area name, so mtally told the
  // module the log looked damaged; the module run by hand is told the same.
  options.environment["MTALLY_LOG_DAMAGED_FROM"] = "41";
  options.fileSizeLimit = report.size() + 50;
  const RunResult run = testing_support::runProgram(programPath("SUMMARY2"), dir.path(), options);
  EXPECT_EQ(run.exitStatus, 61) << run.errors;
  EXPECT_NE(run.errors.find("SUMMARY2: Error 61 writing the packet in in (the report stays in JAN_SUM.045): "
                            "disk full"),
            std::string::npos)
      << run.errors;
  EXPECT_EQ(run.output, report);
  EXPECT_EQ(readFile(dir / "JAN_SUM.045"), report);
  EXPECT_EQ(directoryNames(dir / "in"), std::vector<std::string>{".mpost-serial"});
}

TEST(PostedReport, OnATerminalTheModuleNamesThePacketAfterTheReport) {
  ScratchDir sizing;
  januaryMailer(sizing);
  RunOptions sort = frozenAt("1995-02-14");
  sort.arguments = {"s", "m"};
  ASSERT_EQ(testing_support::runProgram(programPath("mtally"), sizing.path(), sort).exitStatus, 0);
  ScratchDir dir;
  writeFile(dir / "DL3.TST", readFile(sizing / "DL3.TST"));
  fs::create_directory(dir / "in");
  testing_support::PtyOptions options;
  options.arguments = {"01-01-1995", "01-31-1995", "1", "100", "1", "JAN_SUM.045"};
  options.fakeDate = "1995-02-14";
  options.environment = {{"FAKETIME", "1995-02-14 12:00:00"}, {"POSTAREA", "STATS"}, {"POSTDIR", "in"}};
  const testing_support::PtyResult shown = testing_support::runOnPty(programPath("SUMMARY2"), dir.path(), options);
  ASSERT_FALSE(shown.timedOut);
  EXPECT_EQ(shown.exitStatus, 0);
  EXPECT_NE(shown.output.find("Report written to JAN_SUM.045\r\nPosted to STATS: 1 message in in/2f409b40.pkt\r\n"),
            std::string::npos)
      << shown.output;
  EXPECT_EQ(packetNames(dir / "in"), std::vector<std::string>{"2f409b40.pkt"});
}

TEST(PostedReport, ABadSettingStopsMtallyBeforeItTouchesAFile) {
  ScratchDir dir;
  januaryMailer(dir);
  const std::vector<std::string> before = directoryNames(dir.path());
  RunOptions options = frozenAt("1995-02-14");
  options.arguments = {"s", "m"};
  options.environment["POSTAREA"] = "STATS";
  options.environment["POSTDIR"] = "in";
  options.environment["POSTTOADDRESS"] = "somewhere";
  const RunResult run = testing_support::runProgram(programPath("mtally"), dir.path(), options);
  EXPECT_EQ(run.exitStatus, 2) << run.output << run.errors;
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.errors,
            "mtally: POSTTOADDRESS: \"somewhere\" is no address; it takes an FTN address z:n/f or "
            "z:n/f.p (zone 1 to 32767, the rest 0 to 32767)\n");
  EXPECT_EQ(directoryNames(dir.path()), before);
  EXPECT_TRUE(directoryNames(dir / "in").empty());
}

TEST(PostedReport, ABadSettingStopsTheModuleBeforeTheReportIsWritten) {
  // The system's address of hubmail.aut is known to the module only; a
  // configuration that gives none needs POSTADDRESS.
  ScratchDir dir;
  januaryMailer(dir);
  writeFile(dir / "hubmail.aut", "HUBMAIL\r\nSysop\r\nSystem\r\nCity\r\nZone  1\r\nNet   100\r\nNode  x\r\nEnd\r\n");
  RunOptions options = frozenAt("1995-02-14");
  options.arguments = {"s", "m"};
  options.environment["POSTAREA"] = "STATS";
  options.environment["POSTDIR"] = "in";
  const RunResult run = testing_support::runProgram(programPath("mtally"), dir.path(), options);
  EXPECT_EQ(run.exitStatus, 2) << run.output << run.errors;
  EXPECT_NE(run.errors.find("SUMMARY2: POSTADDRESS: not set, and there is no system address to take"),
            std::string::npos)
      << run.errors;
  EXPECT_FALSE(fs::exists(dir / "JAN_SUM.045"));
  EXPECT_TRUE(directoryNames(dir / "in").empty());
}

TEST(PostedReport, WithoutPostAreaTheOtherSettingsAreNotLookedAt) {
  ScratchDir dir;
  januaryMailer(dir);
  RunOptions options = frozenAt("1995-02-14");
  options.arguments = {"d", "m"};
  options.environment["POSTDIR"] = "in";
  options.environment["POSTCHARSET"] = "EBCDIC";
  const RunResult run = testing_support::runProgram(programPath("mtally"), dir.path(), options);
  EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
  // Only the damage line of the fixture's unsound area name, no setting.
  EXPECT_EQ(run.errors, "HUBMAIL.DL3 looks damaged from byte 41: run logmend\n");
  EXPECT_TRUE(fs::exists(dir / "JAN_DET.045"));
  EXPECT_TRUE(directoryNames(dir / "in").empty());
}

}  // namespace
