// Posting into a directory: serials unique across parts and runs, the
// packet under a fresh name that replaces nothing, and nothing left
// behind when the posting cannot be made.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "failure.h"
#include "packet_reader.h"
#include "post.h"
#include "post_settings.h"
#include "test_support.h"

namespace {

using testing_support::directoryNames;
using testing_support::readFile;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace fs = std::filesystem;

EchoPost postInto(const ScratchDir& inbound) {
  EchoPost post;
  post.area = "STATS";
  post.directory = inbound.path().string();
  post.from = FtnAddress{2, 250, 1, 0};
  post.to = post.from;
  post.subject = "Test";
  post.origin = "Example Hub";
  post.program = "mpost 1.1.0";
  post.split = 1024;
  return post;
}

std::string msgidOf(const testing_support::ReadMessage& message) {
  return testing_support::messageLines(message.text).at(1);
}

constexpr std::time_t kNoon = 792763200;  // 02-14-1995 12:00:00 UTC

TEST(FirstFreeSerial, AfterTheLastAndNeverBelowTheClock) {
  struct Case {
    std::optional<std::uint32_t> last;
    std::int64_t now;
    std::uint32_t first;
  };
  const Case cases[] = {
      {std::nullopt, 1000, 1000},  // a first run starts at the clock
      {999, 1000, 1000},           // the clock has moved on
      {1000, 1000, 1001},          // a second run in the same second
      {5000, 1000, 5001},          // the clock was set back
      {0xFFFFFFFFu, 1000, 1000},   // past the largest serial the clock goes on
      {std::nullopt, -5, 0},       // a clock before 1970
  };
  for (const Case& c : cases) {
    EXPECT_EQ(firstFreeSerial(c.last, c.now), c.first) << (c.last ? *c.last : 0) << " " << c.now;
  }
}

TEST(PostText, ThePacketHoldsTheTextAndTheSerialFileItsLastSerial) {
  ScratchDir inbound;
  const PostResult result = postText(postInto(inbound), "one\ntwo\n", "report", kNoon);
  EXPECT_EQ(result.messages, 1u);
  EXPECT_EQ(result.firstSerial, static_cast<std::uint32_t>(kNoon));
  EXPECT_EQ(result.packetPath, inbound.path().string() + "/2f409b40.pkt");
  EXPECT_EQ(directoryNames(inbound.path()), (std::vector<std::string>{".mpost-serial", "2f409b40.pkt"}));
  EXPECT_EQ(readFile(inbound / ".mpost-serial"), "2f409b40\n");
  const testing_support::ReadPacket packet = testing_support::readPacketBytes(readFile(result.packetPath));
  ASSERT_EQ(packet.problem, "");
  ASSERT_EQ(packet.messages.size(), 1u);
  EXPECT_EQ(testing_support::bodyLines(packet.messages[0].text), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(msgidOf(packet.messages[0]), "\x01MSGID: 2:250/1 2f409b40");
}

TEST(PostText, SerialsAllDifferentAcrossPartsAndRunsInOneSecondAndAfterTheClockWentBack) {
  ScratchDir inbound;
  std::string text;
  for (int n = 0; n < 60; ++n) text += "a line of the report, number " + std::to_string(n) + "\n";
  std::set<std::string> msgids;
  std::size_t messages = 0;
  for (std::time_t now : {kNoon, kNoon, kNoon, kNoon - 86400, kNoon + 1}) {
    const PostResult result = postText(postInto(inbound), text, "report", now);
    ASSERT_GT(result.messages, 1u);
    const auto packet = testing_support::readPacketBytes(readFile(result.packetPath));
    ASSERT_EQ(packet.problem, "");
    for (const auto& message : packet.messages) msgids.insert(msgidOf(message));
    messages += packet.messages.size();
  }
  EXPECT_EQ(msgids.size(), messages);
  // Five packets and the serial file, nothing else.
  EXPECT_EQ(directoryNames(inbound.path()).size(), 6u);
}

TEST(PostText, AnExistingPacketNameIsNotReplaced) {
  ScratchDir inbound;
  writeFile(inbound / "2f409b40.pkt", "the tosser's own");
  writeFile(inbound / "2f409b41.pkt", "another");
  const PostResult result = postText(postInto(inbound), "text\n", "report", kNoon);
  EXPECT_EQ(result.packetPath, inbound.path().string() + "/2f409b42.pkt");
  EXPECT_EQ(readFile(inbound / "2f409b40.pkt"), "the tosser's own");
  EXPECT_EQ(readFile(inbound / "2f409b41.pkt"), "another");
  // The MSGID is still the serial handed out, not the name.
  const auto packet = testing_support::readPacketBytes(readFile(result.packetPath));
  ASSERT_EQ(packet.messages.size(), 1u);
  EXPECT_EQ(msgidOf(packet.messages[0]), "\x01MSGID: 2:250/1 2f409b40");
}

TEST(PostText, AWorkFileABrokenRunLeftIsRemoved) {
  ScratchDir inbound;
  writeFile(inbound / ".mpost-4242.tmp", "half a packet");
  writeFile(inbound / "keep.tmp", "not ours");
  (void)postText(postInto(inbound), "text\n", "report", kNoon);
  EXPECT_EQ(directoryNames(inbound.path()), (std::vector<std::string>{".mpost-serial", "2f409b40.pkt", "keep.tmp"}));
}

TEST(PostText, NothingIsWrittenForAnEmptyTextOrOneWithAZeroByteOrAGarbledSerialFile) {
  struct Case {
    std::string text;
    std::string serialFile;  // "" for none
    const char* says;
  };
  const Case cases[] = {
      {"", "", "is empty"},
      {std::string("a\0b\n", 4), "", "zero byte"},
      {"text\n", "not a serial\n", "holds no serial"},
      {"text\n", "2f409b4\n", "holds no serial"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    ScratchDir dir;
    if (!c.serialFile.empty()) writeFile(dir / ".mpost-serial", c.serialFile);
    const std::vector<std::string> before = directoryNames(dir.path());
    try {
      (void)postText(postInto(dir), c.text, "REPORT.TXT", kNoon);
      ADD_FAILURE() << "posted";
    } catch (const PostStop& stop) {
      EXPECT_EQ(stop.exitStatus, 1);
      EXPECT_NE(stop.message.find(c.says), std::string::npos) << stop.message;
    }
    EXPECT_EQ(directoryNames(dir.path()), before);
    if (!c.serialFile.empty()) {
      EXPECT_EQ(readFile(dir / ".mpost-serial"), c.serialFile);
    }
  }
}

}  // namespace
