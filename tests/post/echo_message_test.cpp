// A text made into echomail: the message text with its control lines,
// the parts at the split size, the character sets, the origin line and
// the subjects of the parts.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "echo_message.h"
#include "packet_reader.h"

namespace {

using testing_support::messageLines;

EchoPost samplePost() {
  EchoPost post;
  post.area = "STATS";
  post.from = FtnAddress{2, 250, 1, 0};
  post.to = FtnAddress{2, 250, 1, 0};
  post.subject = "Echomail traffic, summary, 11-01-2026 through 11-30-2026";
  post.origin = "2:250/1";
  post.program = "SUMMARY2 1.1.0";
  return post;
}

// Numbered lines of `width` characters each, LF ended.
std::string numberedText(int lines, std::size_t width) {
  std::string text;
  for (int n = 1; n <= lines; ++n) {
    std::string line = "line " + std::to_string(n) + " ";
    line.resize(width, '.');
    text += line + "\n";
  }
  return text;
}

std::vector<std::string> lfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = text.find('\n', from);
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

TEST(EchoMessageText, ControlLinesAroundTheBodyInTheirOrder) {
  EchoPost post = samplePost();
  post.from = FtnAddress{2, 250, 1, 7};
  const std::string text = echoMessageText(post, "first\rsecond\r", 0x2f603f40, 60);
  EXPECT_EQ(text,
            "AREA:STATS\r"
            "\x01MSGID: 2:250/1.7 2f603f40\r"
            "\x01PID: SUMMARY2 1.1.0\r"
            "\x01"
            "CHRS: CP437 2\r"
            "\x01TZUTC: 0100\r"
            "first\r"
            "second\r"
            "---\r"
            " * Origin: 2:250/1 (2:250/1.7)\r"
            "SEEN-BY: 250/1\r"
            "\x01PATH: 250/1\r");
  post.charset = PostCharset::Utf8;
  EXPECT_NE(echoMessageText(post, "", 1, 0)
                .find("\r\x01"
                      "CHRS: UTF-8 4\r"),
            std::string::npos);
  EXPECT_NE(echoMessageText(post, "", 1, 0).find(" 00000001\r"), std::string::npos);
}

TEST(Tzutc, OffsetsEastAndWestOfUtc) {
  struct Case {
    int minutes;
    const char* text;
  };
  const Case cases[] = {{0, "0000"}, {60, "0100"}, {-300, "-0500"}, {330, "0530"}, {-570, "-0930"}, {840, "1400"}};
  for (const Case& c : cases) EXPECT_EQ(tzutcText(c.minutes), c.text) << c.minutes;
}

TEST(MessageBodies, LineEndsBecomeCarriageReturns) {
  EXPECT_EQ(messageBodies("a\nb\r\nc\rd", PostCharset::Cp437, 12288), std::vector<std::string>{"a\rb\rc\rd\r"});
  EXPECT_EQ(messageBodies("a\n\nb\n", PostCharset::Cp437, 12288), std::vector<std::string>{"a\r\rb\r"});
}

TEST(MessageBodies, ATextOfExactlyTheSplitIsOnePartAndOneByteMoreTwo) {
  const std::size_t split = 1024;
  std::string text = numberedText(16, 63);  // 16 lines of 64 bytes: 1024
  ASSERT_EQ(text.size(), split);
  std::vector<std::string> bodies = messageBodies(text, PostCharset::Cp437, split);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0].size(), split);
  EXPECT_EQ(bodies[0].find("continued"), std::string::npos);

  text.back() = 'x';
  text += "\n";  // one byte more
  bodies = messageBodies(text, PostCharset::Cp437, split);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(messageLines(bodies[0]).back(), "(continued in part 2/2)");
  EXPECT_EQ(messageLines(bodies[1]).back(), lfLines(text).back());
  EXPECT_EQ(lfLines(text).back().size(), 64u);
}

TEST(MessageBodies, ManyPartsEachWithinTheSplitTheLinesInOrder) {
  struct Case {
    int lines;
    std::size_t width;
    std::size_t split;
  };
  const Case cases[] = {{400, 79, 1024}, {2000, 40, 1024}, {300, 79, 2000}, {5000, 10, 1500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lines) + " lines of " + std::to_string(c.width) + ", split " +
                 std::to_string(c.split));
    const std::string text = numberedText(c.lines, c.width);
    const std::vector<std::string> bodies = messageBodies(text, PostCharset::Cp437, c.split);
    ASSERT_GT(bodies.size(), 2u);
    std::vector<std::string> joined;
    for (std::size_t k = 0; k < bodies.size(); ++k) {
      EXPECT_LE(bodies[k].size(), c.split) << "part " << k + 1;
      std::vector<std::string> lines = messageLines(bodies[k]);
      if (k + 1 < bodies.size()) {
        EXPECT_EQ(lines.back(),
                  "(continued in part " + std::to_string(k + 2) + "/" + std::to_string(bodies.size()) + ")");
        lines.pop_back();
      }
      joined.insert(joined.end(), lines.begin(), lines.end());
    }
    EXPECT_EQ(joined, lfLines(text));
  }
}

TEST(MessageBodies, ALineLongerThanAPartIsCutNeverInsideAUtf8Character) {
  // 0xC4 is the box line, three bytes in UTF-8; 0x82 is e acute, two.
  std::string line;
  for (int i = 0; i < 1500; ++i) line += i % 2 == 0 ? '\xC4' : '\x82';
  const std::vector<std::string> bodies = messageBodies(line + "\n", PostCharset::Utf8, 1024);
  ASSERT_GE(bodies.size(), 3u);
  std::string rejoined;
  for (std::size_t k = 0; k < bodies.size(); ++k) {
    EXPECT_LE(bodies[k].size(), 1024u);
    std::vector<std::string> lines = messageLines(bodies[k]);
    if (k + 1 < bodies.size()) lines.pop_back();
    for (const std::string& piece : lines) {
      ASSERT_FALSE(piece.empty());
      // A piece starts with a lead byte and ends with a whole character.
      EXPECT_NE(static_cast<unsigned char>(piece.front()) & 0xC0, 0x80);
      const std::string tail = piece.substr(piece.size() - 2);
      EXPECT_TRUE(piece.size() >= 3 && (piece.substr(piece.size() - 3) == "\xE2\x94\x80" || tail == "\xC3\xA9"));
      rejoined += piece;
    }
  }
  EXPECT_EQ(rejoined, inCharset(line, PostCharset::Utf8));
}

TEST(MessageBodies, AreaNamesOfCodePage437InEitherCharacterSet) {
  // An area name of the log with code page 437 letters, as a report line.
  const std::string line = "    1 K\x99LN_\x84RGER        3      120       0   0.0% 100.0% ###";
  EXPECT_EQ(messageBodies(line + "\n", PostCharset::Cp437, 12288), std::vector<std::string>{line + "\r"});
  const std::string utf8 = "    1 K\xC3\x96LN_\xC3\xA4RGER        3      120       0   0.0% 100.0% ###";
  EXPECT_EQ(messageBodies(line + "\n", PostCharset::Utf8, 12288), std::vector<std::string>{utf8 + "\r"});
  // The limit counts the bytes as written: two letters of two bytes each
  // make the UTF-8 form two bytes longer.
  std::string exact = line;
  exact.resize(1023, '.');
  EXPECT_EQ(messageBodies(exact + "\n", PostCharset::Cp437, 1024).size(), 1u);
  EXPECT_EQ(messageBodies(exact + "\n", PostCharset::Utf8, 1024).size(), 2u);
}

TEST(OriginLine, CutToSeventyNineCharacters) {
  const FtnAddress address{2, 250, 1, 0};
  EXPECT_EQ(originLine("Example Hub", address, PostCharset::Cp437), " * Origin: Example Hub (2:250/1)");
  const std::string longText(100, 'x');
  const std::string cut = originLine(longText, address, PostCharset::Cp437);
  EXPECT_EQ(cut.size(), 79u);
  EXPECT_EQ(cut, " * Origin: " + std::string(58, 'x') + " (2:250/1)");
  // Exactly 79 stays whole; blanks before a cut go.
  EXPECT_EQ(originLine(std::string(58, 'y'), address, PostCharset::Cp437).size(), 79u);
  EXPECT_EQ(originLine(std::string(57, 'y') + "  zz", address, PostCharset::Cp437),
            " * Origin: " + std::string(57, 'y') + " (2:250/1)");
  // In UTF-8 the line counts characters: 79 of them, more bytes.
  const std::string letters(100, '\x84');  // a umlaut
  const std::string utf8 = originLine(letters, FtnAddress{2, 250, 1, 5}, PostCharset::Utf8);
  std::string expectedText;
  for (int i = 0; i < 56; ++i) expectedText += "\xC3\xA4";
  EXPECT_EQ(utf8, " * Origin: " + expectedText + " (2:250/1.5)");
}

TEST(PartSubject, NumberedPartsWithinSeventyOneBytes) {
  const std::string subject = "Echomail traffic, summary, 11-01-2026 through 11-30-2026";
  EXPECT_EQ(partSubject(subject, PostCharset::Cp437, 1, 1), subject);
  EXPECT_EQ(partSubject(subject, PostCharset::Cp437, 2, 3), subject + " (2/3)");
  const std::string longest(71, 's');
  EXPECT_EQ(partSubject(longest, PostCharset::Cp437, 1, 1), longest);
  EXPECT_EQ(partSubject(longest, PostCharset::Cp437, 12, 12), std::string(63, 's') + " (12/12)");
  // A UTF-8 subject is cut before a whole character.
  const std::string letters(40, '\x81');  // u umlaut, two bytes each
  const std::string cut = partSubject(letters, PostCharset::Utf8, 1, 2);
  EXPECT_LE(cut.size(), 71u);
  std::string expected;
  for (int i = 0; i < 32; ++i) expected += "\xC3\xBC";
  EXPECT_EQ(cut, expected + " (1/2)");
}

TEST(EchoPacket, OneMessagePerPartWithSerialsCountingUp) {
  EchoPost post = samplePost();
  post.split = 1024;
  const std::vector<std::string> bodies = messageBodies(numberedText(100, 79), post.charset, post.split);
  ASSERT_GT(bodies.size(), 5u);
  const std::string bytes = echoPacket(post, bodies, 0xfffffffe, PacketTime{2026, 12, 1, 0, 5, 0}, 0);
  const testing_support::ReadPacket packet = testing_support::readPacketBytes(bytes);
  ASSERT_EQ(packet.problem, "");
  ASSERT_EQ(packet.messages.size(), bodies.size());
  std::set<std::string> msgids;
  for (std::size_t k = 0; k < bodies.size(); ++k) {
    const testing_support::ReadMessage& m = packet.messages[k];
    EXPECT_EQ(m.subject, post.subject + " (" + std::to_string(k + 1) + "/" + std::to_string(bodies.size()) + ")");
    EXPECT_EQ(m.dateTime, "01 Dec 26  00:05:00");
    const std::vector<std::string> lines = messageLines(m.text);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "AREA:STATS");
    msgids.insert(lines[1]);
  }
  EXPECT_EQ(msgids.size(), bodies.size());
  // The serials go on past 0xFFFFFFFF from 0.
  EXPECT_EQ(messageLines(packet.messages[2].text)[1], "\x01MSGID: 2:250/1 00000000");
  EXPECT_EQ(packet.header.revisionMajor, 1u);
}

}  // namespace
