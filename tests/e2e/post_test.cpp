// Posting as the sysop does it: mpost on a text file, and mtally with
// POSTAREA set, under a fixed clock, the packets read back by the tests'
// own reader and their first bytes compared with a fixture written by hand.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "packet_reader.h"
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

namespace fs = std::filesystem;

// A clock that stands still at noon of the day, so that two runs fall in
// one second and the packet's time is known to the byte.
RunOptions frozenAt(const std::string& day) {
  RunOptions options;
  options.fakeDate = day;
  options.environment["FAKETIME"] = day + " 12:00:00";
  return options;
}

RunResult runMpost(const fs::path& directory, RunOptions options, const std::vector<std::string>& arguments) {
  options.arguments = arguments;
  return testing_support::runProgram(programPath("mpost"), directory, options);
}

// The packets in a directory, by name.
std::vector<std::string> packetNames(const fs::path& directory) {
  std::vector<std::string> packets;
  for (const std::string& name : directoryNames(directory)) {
    if (name.size() == 12 && name.substr(8) == ".pkt") packets.push_back(name);
  }
  return packets;
}

std::string bytesOf(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

TEST(Mpost, HeaderAndFirstMessageByteByByte) {
  ScratchDir dir;
  fs::create_directory(dir / "in");
  writeFile(dir / "news.txt", "Hello\r\nWorld\r\n");
  const RunResult run = runMpost(dir.path(), frozenAt("1995-02-14"),
                                 {"--area", "STATS", "--dir", "in", "--address", "2:250/17.3", "--to-address=2:250/1",
                                  "--password", "SECRET", "--from", "Ann Example", "--subject", "Net news",
                                  "news.txt"});
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  // 02-14-1995 12:00:00 UTC is 792763200 seconds after 1970: 0x2f409b40.
  EXPECT_EQ(run.output, "Posted news.txt to STATS: 1 message in in/2f409b40.pkt\n");
  ASSERT_EQ(packetNames(dir / "in"), std::vector<std::string>{"2f409b40.pkt"});
  const std::string packet = readFile(dir / "in" / "2f409b40.pkt");

  const std::string header = bytesOf({
      0x11, 0x00,  //  0 origNode 17
      0x01, 0x00,  //  2 destNode 1
      0xCB, 0x07,  //  4 year 1995
      0x01, 0x00,  //  6 month: February
      0x0E, 0x00,  //  8 day 14
      0x0C, 0x00,  // 10 hour 12
      0x00, 0x00,  // 12 minute
      0x00, 0x00,  // 14 second
      0x00, 0x00,  // 16 baud
      0x02, 0x00,  // 18 packet type 2
      0xFF, 0xFF,  // 20 origNet: -1, the origin is a point
      0xFA, 0x00,  // 22 destNet 250
      0xFE, 0x01,  // 24 product code (low), revision major 1
      'S', 'E', 'C', 'R', 'E', 'T', 0x00, 0x00,  // 26 password
      0x02, 0x00,  // 34 qOrigZone
      0x02, 0x00,  // 36 qDestZone
      0xFA, 0x00,  // 38 auxNet: the point's net
      0x00, 0x01,  // 40 capability word, validation copy
      0x00, 0x01,  // 42 product code (high), revision minor 1
      0x01, 0x00,  // 44 capability word
      0x02, 0x00,  // 46 origZone
      0x02, 0x00,  // 48 destZone
      0x03, 0x00,  // 50 origPoint
      0x00, 0x00,  // 52 destPoint
      0x00, 0x00, 0x00, 0x00,  // 54 product data
  });
  const std::string message = bytesOf({
                                  0x02, 0x00,  // message type 2
                                  0x11, 0x00,  // origNode 17
                                  0x01, 0x00,  // destNode 1
                                  0xFA, 0x00,  // origNet 250
                                  0xFA, 0x00,  // destNet 250
                                  0x00, 0x00,  // attribute
                                  0x00, 0x00,  // cost
                              }) +
                              std::string("14 Feb 95  12:00:00\0", 20) + std::string("All\0", 4) +
                              std::string("Ann Example\0", 12) + std::string("Net news\0", 9) +
                              "AREA:STATS\r"
                              "\x01MSGID: 2:250/17.3 2f409b40\r"
                              "\x01PID: mpost " +
                              kSystemVersion +
                              "\r"
                              "\x01" "CHRS: CP437 2\r"
                              "\x01TZUTC: 0000\r"
                              "Hello\r"
                              "World\r"
                              "---\r"
                              " * Origin: 2:250/17.3 (2:250/17.3)\r"
                              "SEEN-BY: 250/17\r"
                              "\x01PATH: 250/17\r" +
                              std::string(1, '\0');
  ASSERT_EQ(packet.size(), 58 + message.size() + 2);
  EXPECT_EQ(packet.substr(0, 58), header);
  EXPECT_EQ(packet.substr(58, message.size()), message);
  EXPECT_EQ(packet.substr(58 + message.size()), std::string(2, '\0'));

  const ReadPacket read = testing_support::readPacketBytes(packet);
  ASSERT_EQ(read.problem, "");
  EXPECT_EQ(read.header.capabilityWord, 1u);
  EXPECT_EQ(read.header.capabilityCopy, 0x0100u);
  ASSERT_EQ(read.messages.size(), 1u);
  EXPECT_EQ(testing_support::bodyLines(read.messages[0].text), (std::vector<std::string>{"Hello", "World"}));
}

TEST(Mpost, ThePacketsTimeIsLocalTimeAndTzutcItsOffset) {
  struct Case {
    const char* tz;
    const char* tzutc;
    const char* msgid;  // the serial counts the seconds since 1970 UTC
  };
  // POSIX time zone texts, which need no zone files: EST5 is five hours
  // west of UTC, IST-5:30 five and a half east. The frozen clock stands at
  // noon local time, 17:00 and 06:30 UTC.
  const Case cases[] = {{"EST5", "\x01TZUTC: -0500", "\x01MSGID: 2:250/1 2f40e190"},
                        {"IST-5:30", "\x01TZUTC: 0530", "\x01MSGID: 2:250/1 2f404de8"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    ScratchDir dir;
    fs::create_directory(dir / "in");
    writeFile(dir / "a.txt", "text\n");
    RunOptions options = frozenAt("1995-02-14");
    options.environment["TZ"] = c.tz;
    const RunResult run =
        runMpost(dir.path(), options, {"--area", "STATS", "--dir", "in", "--address", "2:250/1", "a.txt"});
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    const std::vector<std::string> packets = packetNames(dir / "in");
    ASSERT_EQ(packets.size(), 1u);
    const ReadPacket read = testing_support::readPacketBytes(readFile(dir / "in" / packets[0]));
    ASSERT_EQ(read.messages.size(), 1u);
    EXPECT_EQ(read.header.hour, 12u);
    EXPECT_EQ(read.messages[0].dateTime, "14 Feb 95  12:00:00");
    const std::vector<std::string> lines = testing_support::messageLines(read.messages[0].text);
    EXPECT_EQ(lines.at(1), c.msgid);
    EXPECT_EQ(lines.at(4), c.tzutc);
  }
}

TEST(Mpost, ALongTextInNumberedPartsEachWithinTheSplitWithSerialsOfTheirOwn) {
  ScratchDir dir;
  fs::create_directory(dir / "in");
  std::string text;
  std::vector<std::string> lines;
  for (int n = 1; n <= 300; ++n) {
    lines.push_back(" line " + std::to_string(n) + " of the report, with some more words to fill it");
    text += lines.back() + "\n";
  }
  writeFile(dir / "report.txt", text);
  RunOptions options = frozenAt("1995-02-14");
  options.environment = {{"FAKETIME", "1995-02-14 12:00:00"},
                         {"POSTAREA", "STATS"},
                         {"POSTDIR", "in"},
                         {"POSTADDRESS", "2:250/1"},
                         {"POSTSPLIT", "2048"},
                         {"POSTSUBJECT", "Long"}};
  const RunResult run = runMpost(dir.path(), options, {"report.txt"});
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  const std::vector<std::string> packets = packetNames(dir / "in");
  ASSERT_EQ(packets.size(), 1u);
  const ReadPacket read = testing_support::readPacketBytes(readFile(dir / "in" / packets[0]));
  ASSERT_EQ(read.problem, "");
  const std::size_t parts = read.messages.size();
  ASSERT_GT(parts, 5u);
  EXPECT_NE(run.output.find(std::to_string(parts) + " messages"), std::string::npos) << run.output;
  std::vector<std::string> joined;
  std::set<std::string> msgids;
  for (std::size_t k = 0; k < parts; ++k) {
    SCOPED_TRACE(k + 1);
    const auto& m = read.messages[k];
    EXPECT_EQ(m.subject, "Long (" + std::to_string(k + 1) + "/" + std::to_string(parts) + ")");
    std::vector<std::string> body = testing_support::bodyLines(m.text);
    std::size_t bodySize = 0;
    for (const std::string& line : body) bodySize += line.size() + 1;
    EXPECT_LE(bodySize, 2048u);
    if (k + 1 < parts) {
      EXPECT_EQ(body.back(), "(continued in part " + std::to_string(k + 2) + "/" + std::to_string(parts) + ")");
      body.pop_back();
    }
    joined.insert(joined.end(), body.begin(), body.end());
    msgids.insert(testing_support::messageLines(m.text).at(1));
  }
  EXPECT_EQ(joined, lines);
  EXPECT_EQ(msgids.size(), parts);
}

TEST(Mpost, TextAndNamesTypedInUtf8AreTakenInCodePage437) {
  for (const char* charset : {"CP437", "UTF-8"}) {
    SCOPED_TRACE(charset);
    ScratchDir dir;
    fs::create_directory(dir / "in");
    // A file in UTF-8 (K\u00F6ln) and one in code page 437 (M\u00FCnchen,
    // 0x81), whose bytes are no UTF-8.
    writeFile(dir / "utf8.txt", "K\xC3\xB6ln\n");
    writeFile(dir / "cp437.txt", "M\x81nchen\n");
    const bool utf8 = std::string(charset) == "UTF-8";
    for (const char* file : {"utf8.txt", "cp437.txt"}) {
      const RunResult run = runMpost(dir.path(), frozenAt("1995-02-14"),
                                     {"--area", "STATS", "--dir", "in", "--address", "2:250/1", "--charset", charset,
                                      "--from", "J\xC3\xB6rg", "--origin", "Caf\xC3\xA9 Hub", file});
      ASSERT_EQ(run.exitStatus, 0) << run.errors;
    }
    const std::vector<std::string> packets = packetNames(dir / "in");
    ASSERT_EQ(packets.size(), 2u);
    std::vector<std::string> bodies;
    for (const std::string& name : packets) {
      const ReadPacket read = testing_support::readPacketBytes(readFile(dir / "in" / name));
      ASSERT_EQ(read.messages.size(), 1u);
      EXPECT_EQ(read.messages[0].fromName, utf8 ? "J\xC3\xB6rg" : "J\x94rg");
      EXPECT_NE(read.messages[0].text.find(utf8 ? " * Origin: Caf\xC3\xA9 Hub" : " * Origin: Caf\x82 Hub"),
                std::string::npos);
      bodies.push_back(testing_support::bodyLines(read.messages[0].text).at(0));
    }
    EXPECT_EQ(bodies, (std::vector<std::string>{utf8 ? "K\xC3\xB6ln" : "K\x94ln",
                                                utf8 ? "M\xC3\xBCnchen" : "M\x81nchen"}));
  }
}

TEST(Mpost, TwoRunsInOneSecondAndARunAfterTheClockWentBackGetSerialsOfTheirOwn) {
  ScratchDir dir;
  fs::create_directory(dir / "in");
  writeFile(dir / "a.txt", "text\n");
  const std::vector<std::string> arguments = {"--area", "STATS", "--dir", "in", "--address", "2:250/1", "a.txt"};
  std::vector<std::string> msgids;
  for (const char* day : {"1995-02-14", "1995-02-14", "1995-02-13"}) {
    const RunResult run = runMpost(dir.path(), frozenAt(day), arguments);
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
  }
  for (const std::string& name : packetNames(dir / "in")) {
    const ReadPacket read = testing_support::readPacketBytes(readFile(dir / "in" / name));
    ASSERT_EQ(read.messages.size(), 1u);
    msgids.push_back(testing_support::messageLines(read.messages[0].text).at(1));
  }
  EXPECT_EQ(msgids, (std::vector<std::string>{"\x01MSGID: 2:250/1 2f409b40", "\x01MSGID: 2:250/1 2f409b41",
                                              "\x01MSGID: 2:250/1 2f409b42"}));
  EXPECT_EQ(readFile(dir / "in" / ".mpost-serial"), "2f409b42\n");
}

TEST(Mpost, RunsAtTheSameTimeInOneSecondEachGetSerialsAndAPacketOfTheirOwn) {
  ScratchDir dir;
  fs::create_directory(dir / "in");
  std::string text;
  for (int n = 0; n < 100; ++n) text += "a line of the report, number " + std::to_string(n) + "\n";
  writeFile(dir / "a.txt", text);
  testing_support::SpawnOptions options;
  options.fakeDate = "1995-02-14";
  options.environment = {{"FAKETIME", "1995-02-14 12:00:00"}, {"POSTSPLIT", "1024"}};
  options.arguments = {"--area", "STATS", "--dir", "in", "--address", "2:250/1", "a.txt"};
  std::vector<testing_support::Spawned> runs;
  for (int k = 0; k < 8; ++k) runs.push_back(testing_support::spawnProgram(programPath("mpost"), dir.path(), options));
  for (testing_support::Spawned& run : runs) {
    const RunResult result = testing_support::waitForProgram(run);
    EXPECT_EQ(result.exitStatus, 0) << result.output;
  }
  const std::vector<std::string> packets = packetNames(dir / "in");
  ASSERT_EQ(packets.size(), 8u);
  std::set<std::string> msgids;
  std::size_t messages = 0;
  for (const std::string& name : packets) {
    const ReadPacket read = testing_support::readPacketBytes(readFile(dir / "in" / name));
    ASSERT_EQ(read.problem, "") << name;
    for (const auto& m : read.messages) msgids.insert(testing_support::messageLines(m.text).at(1));
    messages += read.messages.size();
  }
  EXPECT_GT(messages, 8u);
  EXPECT_EQ(msgids.size(), messages);
  EXPECT_EQ(directoryNames(dir / "in").size(), 9u);  // the packets and the serial file
}

TEST(Mpost, EveryBadSettingIsRefusedBeforeAnythingIsWritten) {
  ScratchDir dir;
  fs::create_directory(dir / "in");
  writeFile(dir / "in" / "file", "x");
  writeFile(dir / "a.txt", "text\n");
  struct Case {
    std::map<std::string, std::string> environment;
    std::vector<std::string> options;
    const char* names;  // what standard error names
  };
  const Case cases[] = {
      {{{"POSTCHARSET", "EBCDIC"}}, {}, "POSTCHARSET (--charset): \"EBCDIC\""},
      {{}, {"--charset", "latin1"}, "POSTCHARSET (--charset): \"latin1\""},
      {{}, {"--area", "MY ECHO"}, "POSTAREA (--area): \"MY ECHO\" is no echo tag"},
      {{{"POSTAREA", ""}}, {"--area="}, "POSTAREA (--area): not set"},
      {{}, {"--address", "2:250"}, "POSTADDRESS (--address): \"2:250\" is no address"},
      {{}, {"--to-address", "2/250:1"}, "POSTTOADDRESS (--to-address): \"2/250:1\""},
      {{}, {"--dir", "missing"}, "POSTDIR (--dir): \"missing\" does not exist"},
      {{}, {"--dir", "in/file"}, "POSTDIR (--dir): \"in/file\" is no directory"},
      {{{"POSTFROM", std::string(36, 'n')}}, {}, "POSTFROM (--from): "},
      {{}, {"--to", std::string(36, 'n')}, "POSTTO (--to): "},
      {{}, {"--subject", std::string(72, 's')}, "POSTSUBJECT (--subject): "},
      {{}, {"--password", "TOOLONGPW"}, "POSTPASSWORD (--password): "},
      {{{"POSTSPLIT", "100"}}, {}, "POSTSPLIT (--split): \"100\""},
      {{}, {"--split", "lots"}, "POSTSPLIT (--split): \"lots\""},
      {{}, {"--speed", "9600"}, "unknown option --speed"},
      {{}, {"--dir"}, "the option --dir needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    RunOptions options = frozenAt("1995-02-14");
    options.environment.insert({"POSTAREA", "STATS"});
    options.environment.insert({"POSTDIR", "in"});
    options.environment.insert({"POSTADDRESS", "2:250/1"});
    for (const auto& [name, value] : c.environment) options.environment[name] = value;
    // The file first: options may follow it, and a last one has no value.
    std::vector<std::string> arguments = {"a.txt"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const RunResult run = runMpost(dir.path(), options, arguments);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.output, "");
    EXPECT_NE(run.errors.find("mpost: " + std::string(c.names)), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("usage: mpost"), std::string::npos) << run.errors;
    EXPECT_EQ(directoryNames(dir / "in"), std::vector<std::string>{"file"});
  }
}

TEST(Mpost, ADirectoryThisUserMayNotWriteIntoIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as nobody";
  ScratchDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  fs::create_directory(dir / "in");
  fs::permissions(dir / "in", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  writeFile(dir / "a.txt", "text\n");
  fs::permissions(dir / "a.txt", fs::perms::all);
  const testing_support::ReachableProgram mpost("mpost");
  RunOptions options = frozenAt("1995-02-14");
  options.asNobody = true;
  options.arguments = {"--area", "STATS", "--dir", "in", "--address", "2:250/1", "a.txt"};
  const RunResult run = testing_support::runProgram(mpost.path(), dir.path(), options);
  EXPECT_EQ(run.exitStatus, 2) << run.errors;
  EXPECT_NE(run.errors.find("POSTDIR (--dir): \"in\" is not writable"), std::string::npos) << run.errors;
  EXPECT_TRUE(directoryNames(dir / "in").empty());
}

TEST(Mpost, AFullDiskLeavesNoPacketAndNoWorkFile) {
  ScratchDir dir;
  fs::create_directory(dir / "in");
  std::string text;
  for (int n = 0; n < 200; ++n) text += "a line of the report, number " + std::to_string(n) + "\n";
  writeFile(dir / "big.txt", text);
  RunOptions options = frozenAt("1995-02-14");
  options.fileSizeLimit = 2000;
  const RunResult run = runMpost(dir.path(), options,
                                 {"--area", "STATS", "--dir", "in", "--address", "2:250/1", "big.txt"});
  EXPECT_EQ(run.exitStatus, 61) << run.errors;
  EXPECT_NE(run.errors.find("mpost: Error 61 writing the packet in in: disk full"), std::string::npos) << run.errors;
  EXPECT_EQ(directoryNames(dir / "in"), std::vector<std::string>{".mpost-serial"});
  EXPECT_EQ(readFile(dir / "big.txt"), text);
}

TEST(Mpost, AnEmptyFileOrAMissingOneIsSaidAndNothingPosted) {
  ScratchDir dir;
  fs::create_directory(dir / "in");
  writeFile(dir / "empty.txt", "");
  const std::vector<std::string> common = {"--area", "STATS", "--dir", "in", "--address", "2:250/1"};
  std::vector<std::string> arguments = common;
  arguments.push_back("empty.txt");
  RunResult run = runMpost(dir.path(), frozenAt("1995-02-14"), arguments);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.errors.find("mpost: empty.txt is empty"), std::string::npos) << run.errors;
  arguments.back() = "missing.txt";
  run = runMpost(dir.path(), frozenAt("1995-02-14"), arguments);
  EXPECT_EQ(run.exitStatus, 53);
  EXPECT_NE(run.errors.find("Error 53 opening missing.txt: file not found"), std::string::npos) << run.errors;
  EXPECT_TRUE(packetNames(dir / "in").empty());
}

TEST(Mpost, HelpAndVersionTouchNothing) {
  ScratchDir dir;
  RunResult run = runMpost(dir.path(), {}, {"--help"});
  EXPECT_EQ(run.exitStatus, 0);
  for (const char* setting : {"POSTAREA", "POSTDIR", "POSTFROM", "POSTTO", "POSTSUBJECT", "POSTORIGIN",
                              "POSTADDRESS", "POSTTOADDRESS", "POSTPASSWORD", "POSTCHARSET", "POSTSPLIT"}) {
    EXPECT_NE(run.output.find(setting), std::string::npos) << setting;
  }
  run = runMpost(dir.path(), {}, {"--version"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output, std::string("mpost ") + kSystemVersion + "\n");
  EXPECT_TRUE(directoryNames(dir.path()).empty());
}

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
    EXPECT_EQ(lines.at(3), utf8 ? "\x01" "CHRS: UTF-8 4" : "\x01" "CHRS: CP437 2");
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
    EXPECT_EQ(m.subject, "Echomail traffic, detailed, 01-01-1995 through 01-31-1995 (" + std::to_string(k + 1) +
                             "/" + std::to_string(parts) + ")");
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
  EXPECT_EQ(run.errors, "mtally: POSTTOADDRESS: \"somewhere\" is no address; it takes an FTN address z:n/f or "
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
