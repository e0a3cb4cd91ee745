// Posting as the sysop does it: mpost on a text file under a fixed clock,
// the packets read back by the tests' own reader and their first bytes
// compared with a fixture written by hand.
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

RunResult runMpost(const fs::path& directory, RunOptions options, const std::vector<std::string>& arguments) {
  options.arguments = arguments;
  return testing_support::runProgram(programPath("mpost"), directory, options);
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
  const RunResult run =
      runMpost(dir.path(), frozenAt("1995-02-14"),
               {"--area", "STATS", "--dir", "in", "--address", "2:250/17.3", "--to-address=2:250/1", "--password",
                "SECRET", "--from", "Ann Example", "--subject", "Net news", "news.txt"});
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  // 02-14-1995 12:00:00 UTC is 792763200 seconds after 1970: 0x2f409b40.
  EXPECT_EQ(run.output, "Posted news.txt to STATS: 1 message in in/2f409b40.pkt\n");
  ASSERT_EQ(packetNames(dir / "in"), std::vector<std::string>{"2f409b40.pkt"});
  const std::string packet = readFile(dir / "in" / "2f409b40.pkt");

  const std::string header = bytesOf({
      0x11, 0x00,                                    //  0 origNode 17
      0x01, 0x00,                                    //  2 destNode 1
      0xCB, 0x07,                                    //  4 year 1995
      0x01, 0x00,                                    //  6 month: February
      0x0E, 0x00,                                    //  8 day 14
      0x0C, 0x00,                                    // 10 hour 12
      0x00, 0x00,                                    // 12 minute
      0x00, 0x00,                                    // 14 second
      0x00, 0x00,                                    // 16 baud
      0x02, 0x00,                                    // 18 packet type 2
      0xFF, 0xFF,                                    // 20 origNet: -1, the origin is a point
      0xFA, 0x00,                                    // 22 destNet 250
      0xFE, 0x01,                                    // 24 product code (low), revision major 1
      'S',  'E',  'C',  'R',  'E', 'T', 0x00, 0x00,  // 26 password
      0x02, 0x00,                                    // 34 qOrigZone
      0x02, 0x00,                                    // 36 qDestZone
      0xFA, 0x00,                                    // 38 auxNet: the point's net
      0x00, 0x01,                                    // 40 capability word, validation copy
      0x00, 0x01,                                    // 42 product code (high), revision minor 1
      0x01, 0x00,                                    // 44 capability word
      0x02, 0x00,                                    // 46 origZone
      0x02, 0x00,                                    // 48 destZone
      0x03, 0x00,                                    // 50 origPoint
      0x00, 0x00,                                    // 52 destPoint
      0x00, 0x00, 0x00, 0x00,                        // 54 product data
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
                              "\x01"
                              "CHRS: CP437 2\r"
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
  options.environment = {{"FAKETIME", "1995-02-14 12:00:00"}, {"POSTAREA", "STATS"}, {"POSTDIR", "in"},
                         {"POSTADDRESS", "2:250/1"},          {"POSTSPLIT", "2048"}, {"POSTSUBJECT", "Long"}};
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
    EXPECT_EQ(bodies,
              (std::vector<std::string>{utf8 ? "K\xC3\xB6ln" : "K\x94ln", utf8 ? "M\xC3\xBCnchen" : "M\x81nchen"}));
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
  const RunResult run =
      runMpost(dir.path(), options, {"--area", "STATS", "--dir", "in", "--address", "2:250/1", "big.txt"});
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
  for (const char* setting : {"POSTAREA", "POSTDIR", "POSTFROM", "POSTTO", "POSTSUBJECT", "POSTORIGIN", "POSTADDRESS",
                              "POSTTOADDRESS", "POSTPASSWORD", "POSTCHARSET", "POSTSPLIT"}) {
    EXPECT_NE(run.output.find(setting), std::string::npos) << setting;
  }
  run = runMpost(dir.path(), {}, {"--version"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output, std::string("mpost ") + kSystemVersion + "\n");
  EXPECT_TRUE(directoryNames(dir.path()).empty());
}

}  // namespace
