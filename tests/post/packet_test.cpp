// The packet header and the packed message byte by byte against fixtures
// written from the tables of the type 2+ header and of the packed message:
// every offset and value below is written out by hand.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "packet.h"
#include "packet_reader.h"

namespace {

std::string bytesOf(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

struct Field {
  std::size_t offset;
  std::string bytes;
  const char* name;
};

void expectFields(const std::string& actual, std::initializer_list<Field> fields) {
  for (const Field& field : fields) {
    SCOPED_TRACE(field.name);
    ASSERT_LE(field.offset + field.bytes.size(), actual.size());
    EXPECT_EQ(actual.substr(field.offset, field.bytes.size()), field.bytes) << "at offset " << field.offset;
  }
}

PacketTime valentinesNoon() { return PacketTime{1995, 2, 14, 12, 34, 56}; }

TEST(PacketHeader, FromAPointEveryFieldAtItsOffset) {
  PacketHeader header;
  header.from = FtnAddress{2, 250, 17, 3};
  header.to = FtnAddress{2, 250, 1, 0};
  header.time = valentinesNoon();
  header.password = "SECRET";
  header.revisionMajor = 1;
  header.revisionMinor = 1;
  const std::string bytes = packetHeaderBytes(header);
  ASSERT_EQ(bytes.size(), 58u);
  expectFields(bytes, {
                          {0, bytesOf({0x11, 0x00}), "origNode 17"},
                          {2, bytesOf({0x01, 0x00}), "destNode 1"},
                          {4, bytesOf({0xCB, 0x07}), "year 1995"},
                          {6, bytesOf({0x01, 0x00}), "month 1 is February"},
                          {8, bytesOf({0x0E, 0x00}), "day 14"},
                          {10, bytesOf({0x0C, 0x00}), "hour 12"},
                          {12, bytesOf({0x22, 0x00}), "minute 34"},
                          {14, bytesOf({0x38, 0x00}), "second 56"},
                          {16, bytesOf({0x00, 0x00}), "baud"},
                          {18, bytesOf({0x02, 0x00}), "packet type 2"},
                          {20, bytesOf({0xFF, 0xFF}), "origNet -1 for a point"},
                          {22, bytesOf({0xFA, 0x00}), "destNet 250"},
                          {24, bytesOf({0xFE}), "product code, low byte"},
                          {25, bytesOf({0x01}), "revision, major"},
                          {26, std::string("SECRET\0\0", 8), "password, zero bytes after it"},
                          {34, bytesOf({0x02, 0x00}), "qOrigZone"},
                          {36, bytesOf({0x02, 0x00}), "qDestZone"},
                          {38, bytesOf({0xFA, 0x00}), "auxNet: the point's net"},
                          {40, bytesOf({0x00, 0x01}), "capability word, byte-swapped copy"},
                          {42, bytesOf({0x00}), "product code, high byte"},
                          {43, bytesOf({0x01}), "revision, minor"},
                          {44, bytesOf({0x01, 0x00}), "capability word"},
                          {46, bytesOf({0x02, 0x00}), "origZone"},
                          {48, bytesOf({0x02, 0x00}), "destZone"},
                          {50, bytesOf({0x03, 0x00}), "origPoint"},
                          {52, bytesOf({0x00, 0x00}), "destPoint"},
                          {54, bytesOf({0x00, 0x00, 0x00, 0x00}), "product data"},
                      });
}

TEST(PacketHeader, FromANodeTheNetInItsPlaceAndNoAuxNet) {
  PacketHeader header;
  header.from = FtnAddress{1, 100, 1, 0};
  header.to = FtnAddress{3, 712, 848, 9};
  header.time = PacketTime{2026, 12, 1, 0, 0, 0};
  const std::string bytes = packetHeaderBytes(header);
  ASSERT_EQ(bytes.size(), 58u);
  expectFields(bytes, {
                          {0, bytesOf({0x01, 0x00}), "origNode 1"},
                          {2, bytesOf({0x50, 0x03}), "destNode 848"},
                          {4, bytesOf({0xEA, 0x07}), "year 2026"},
                          {6, bytesOf({0x0B, 0x00}), "month 11 is December"},
                          {8, bytesOf({0x01, 0x00}), "day 1"},
                          {20, bytesOf({0x64, 0x00}), "origNet 100"},
                          {22, bytesOf({0xC8, 0x02}), "destNet 712"},
                          {26, std::string(8, '\0'), "no password"},
                          {34, bytesOf({0x01, 0x00, 0x03, 0x00}), "qOrigZone, qDestZone"},
                          {38, bytesOf({0x00, 0x00}), "auxNet 0"},
                          {46, bytesOf({0x01, 0x00, 0x03, 0x00}), "origZone, destZone"},
                          {50, bytesOf({0x00, 0x00, 0x09, 0x00}), "origPoint, destPoint"},
                      });
}

TEST(PacketHeader, APasswordOfEightCharactersFillsItsFieldWithoutAZero) {
  PacketHeader header;
  header.password = "ABCDEFGH";
  const std::string bytes = packetHeaderBytes(header);
  EXPECT_EQ(bytes.substr(26, 8), "ABCDEFGH");
  EXPECT_EQ(bytes.substr(34, 2), bytesOf({0x00, 0x00}));
}

TEST(PackedMessage, EveryFieldAtItsOffsetTheTextsEndedByZeroBytes) {
  PackedMessage message;
  message.from = FtnAddress{2, 250, 17, 3};
  message.to = FtnAddress{2, 250, 1, 0};
  message.time = valentinesNoon();
  message.toName = "All";
  message.fromName = "mtally";
  message.subject = "Stats";
  message.text = "AREA:STATS\rHello\r";
  const std::string bytes = packedMessageBytes(message);
  const std::string expected = bytesOf({0x02, 0x00,     // message type 2
                                        0x11, 0x00,     // origNode 17
                                        0x01, 0x00,     // destNode 1
                                        0xFA, 0x00,     // origNet 250: a message names the point's net
                                        0xFA, 0x00,     // destNet 250
                                        0x00, 0x00,     // attribute
                                        0x00, 0x00}) +  // cost
                               std::string("14 Feb 95  12:34:56\0", 20) +
                               std::string("All\0", 4) + std::string("mtally\0", 7) + std::string("Stats\0", 6) +
                               std::string("AREA:STATS\rHello\r\0", 18);
  EXPECT_EQ(bytes, expected);
}

TEST(PacketEnd, TwoZeroBytes) { EXPECT_EQ(std::string(kPacketEnd), std::string(2, '\0')); }

TEST(MessageDate, TheTwentyByteFormOfTheStandard) {
  struct Case {
    PacketTime time;
    const char* text;
  };
  const Case cases[] = {
      {{1995, 2, 14, 12, 34, 56}, "14 Feb 95  12:34:56"},
      {{2026, 1, 1, 0, 0, 0}, "01 Jan 26  00:00:00"},
      {{2000, 12, 31, 23, 59, 59}, "31 Dec 00  23:59:59"},
      {{1999, 7, 9, 7, 5, 3}, "09 Jul 99  07:05:03"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(messageDateText(c.time), c.text);
    EXPECT_EQ(messageDateText(c.time).size() + 1, kMessageDateSize);
  }
}

TEST(FtnAddress, ReadAndWritten) {
  struct Case {
    const char* text;
    bool good;
    FtnAddress address;
    const char* written;
  };
  const Case cases[] = {
      {"2:250/1", true, {2, 250, 1, 0}, "2:250/1"},
      {"2:250/1.5", true, {2, 250, 1, 5}, "2:250/1.5"},
      {"1:100/0", true, {1, 100, 0, 0}, "1:100/0"},
      {"2:250/1.0", true, {2, 250, 1, 0}, "2:250/1"},
      {"32767:32767/32767.32767", true, {32767, 32767, 32767, 32767}, "32767:32767/32767.32767"},
      {"0:250/1", false, {}, ""},
      {"32768:1/1", false, {}, ""},
      {"2:250", false, {}, ""},
      {"2:250/", false, {}, ""},
      {"2:250/1.", false, {}, ""},
      {"2:250/1.5.6", false, {}, ""},
      {"2:250/1@fidonet", false, {}, ""},
      {" 2:250/1", false, {}, ""},
      {"2:-250/1", false, {}, ""},
      {"2:+250/1", false, {}, ""},
      {"2:250/000001", false, {}, ""},
      {"250/1", false, {}, ""},
      {"", false, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto address = parseFtnAddress(c.text);
    ASSERT_EQ(address.has_value(), c.good);
    if (!c.good) continue;
    EXPECT_EQ(address->zone, c.address.zone);
    EXPECT_EQ(address->net, c.address.net);
    EXPECT_EQ(address->node, c.address.node);
    EXPECT_EQ(address->point, c.address.point);
    EXPECT_EQ(ftnAddressText(*address), c.written);
  }
  EXPECT_EQ(netNodeText(FtnAddress{2, 250, 1, 5}), "250/1");
}

TEST(PacketReader, ReadsBackAHeaderAndMessagesTheWriterMade) {
  PacketHeader header;
  header.from = FtnAddress{2, 250, 17, 3};
  header.to = FtnAddress{2, 250, 1, 0};
  header.time = valentinesNoon();
  header.password = "PW";
  PackedMessage message;
  message.from = header.from;
  message.to = header.to;
  message.time = header.time;
  message.toName = "All";
  message.fromName = "Sysop";
  message.subject = "One";
  message.text = "AREA:X\r";
  std::string bytes = packetHeaderBytes(header) + packedMessageBytes(message);
  message.subject = "Two";
  bytes += packedMessageBytes(message);
  bytes += kPacketEnd;
  const testing_support::ReadPacket packet = testing_support::readPacketBytes(bytes);
  ASSERT_EQ(packet.problem, "");
  EXPECT_EQ(packet.header.password, "PW");
  EXPECT_EQ(packet.header.auxNet, 250u);
  ASSERT_EQ(packet.messages.size(), 2u);
  EXPECT_EQ(packet.messages[0].subject, "One");
  EXPECT_EQ(packet.messages[1].subject, "Two");
  EXPECT_EQ(packet.messages[1].fromName, "Sysop");
  // A packet cut anywhere is no whole packet to the reader.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_NE(testing_support::readPacketBytes(bytes.substr(0, cut)).problem, "") << cut;
  }
}

}  // namespace
