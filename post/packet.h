// The FTN packet: how a report travels as echomail into a tosser's inbound.
//
// A packet is a file of a 58-byte header, packed messages one after the
// other, and two zero bytes. It follows FTS-0001 (the type 2 packet and
// the packed message) with the header of the type 2+ packet of FSC-0048,
// which every tosser of today reads and which carries zone and point. All
// numbers are 16-bit, low byte first; texts are bytes ended by a zero.
//
// The packet header, type 2+ (FTS-0001 with FSC-0048):
//
//   offset  size  field           what this system writes
//   ------  ----  --------------  ----------------------------------------
//    0 00     2   origNode        node of the origin
//    2 02     2   destNode        node of the destination
//    4 04     2   year            the year of the packet, all four digits
//    6 06     2   month           0 (January) to 11 (December)
//    8 08     2   day             1 to 31
//   10 0A     2   hour            0 to 23, local time
//   12 0C     2   minute          0 to 59
//   14 0E     2   second          0 to 59
//   16 10     2   baud            0
//   18 12     2   packetType      2
//   20 14     2   origNet         net of the origin; 0xFFFF (-1) when the
//                                 origin is a point, whose net is in auxNet
//   22 16     2   destNet         net of the destination
//   24 18     1   productCodeLo   0xFE: a program without an assigned code
//   25 19     1   revisionMajor   major version of the system
//   26 1A     8   password        the packet password, zero bytes after it
//   34 22     2   qOrigZone       zone of the origin (the FTS-0001 place)
//   36 24     2   qDestZone       zone of the destination
//   38 26     2   auxNet          net of a point origin, else 0
//   40 28     2   capValidation   0x0100: the capability word byte-swapped
//   42 2A     1   productCodeHi   0
//   43 2B     1   revisionMinor   minor version of the system
//   44 2C     2   capabilityWord  0x0001: type 2+ packets
//   46 2E     2   origZone        zone of the origin
//   48 30     2   destZone        zone of the destination
//   50 32     2   origPoint       point of the origin
//   52 34     2   destPoint       point of the destination
//   54 36     4   productData     0
//
// A packed message (FTS-0001), one after another from offset 58:
//
//   offset  size  field           what this system writes
//   ------  ----  --------------  ----------------------------------------
//    0 00     2   messageType     2
//    2 02     2   origNode        node of the origin
//    4 04     2   destNode        node of the destination
//    6 06     2   origNet         net of the origin
//    8 08     2   destNet         net of the destination
//   10 0A     2   attribute       0 (echomail carries no netmail flags)
//   12 0C     2   cost            0
//   14 0E    20   dateTime        "DD Mon YY  HH:MM:SS" and a zero byte
//   34 22   <36   toUserName      the To name, a zero byte after it
//       ..  <36   fromUserName    the From name, a zero byte after it
//       ..  <72   subject         the subject, a zero byte after it
//       ..   ..   text            the message text, a zero byte after it
//
// After the last message come two zero bytes (a message type of 0).
//
// The message text of echomail (FTS-0004, FTS-0009, FTS-5003, FTS-4008),
// every line ended by a carriage return (0x0D), ^A the byte 0x01:
//
//   AREA:TAG                         the echo area, first line
//   ^AMSGID: z:n/f[.p] xxxxxxxx      origin address and a serial, 8 hex
//   ^APID: PROGRAM VERSION           the program that made the message
//   ^ACHRS: CP437 2 | UTF-8 4        the character set of the text
//   ^ATZUTC: [-]hhmm                 local time's offset from UTC
//   ...                              the body
//   ---                              the tear line
//    * Origin: text (z:n/f[.p])      at most 79 characters
//   SEEN-BY: net/node                the system's own net and node
//   ^APATH: net/node
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::size_t kPacketHeaderSize = 58;
inline constexpr std::uint16_t kPacketType = 2;
inline constexpr std::uint16_t kPackedMessageType = 2;
inline constexpr std::uint8_t kProductCodeLow = 0xFE;
inline constexpr std::uint16_t kCapabilityWord = 0x0001;
inline constexpr std::size_t kPasswordSize = 8;
inline constexpr std::size_t kMessageDateSize = 20;  // with its zero byte
// The longest To and From names and subject, without their zero byte.
inline constexpr std::size_t kMaxNameSize = 35;
inline constexpr std::size_t kMaxSubjectSize = 71;

// An FTN address zone:net/node.point; point 0 is the node itself.
struct FtnAddress {
  std::uint16_t zone = 0;
  std::uint16_t net = 0;
  std::uint16_t node = 0;
  std::uint16_t point = 0;
};

// Reads z:n/f or z:n/f.p, decimal digits only: zone 1 to 32767, net, node
// and point 0 to 32767. Anything else gives nothing.
std::optional<FtnAddress> parseFtnAddress(std::string_view text);
// z:n/f, with .p when the point is not 0.
std::string ftnAddressText(const FtnAddress& address);
// net/node, as SEEN-BY and PATH lines name a system.
std::string netNodeText(const FtnAddress& address);

// A moment of local time, as the packet and its messages carry it.
struct PacketTime {
  int year = 1995;
  int month = 1;  // 1 to 12
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// "DD Mon YY  HH:MM:SS": 14 Feb 95  12:00:00.
std::string messageDateText(const PacketTime& time);

struct PacketHeader {
  FtnAddress from;
  FtnAddress to;
  PacketTime time;
  std::string password;  // at most 8 bytes
  int revisionMajor = 0;
  int revisionMinor = 0;
};

// The 58 bytes of the header.
std::string packetHeaderBytes(const PacketHeader& header);

struct PackedMessage {
  FtnAddress from;
  FtnAddress to;
  PacketTime time;
  std::string toName;
  std::string fromName;
  std::string subject;
  std::string text;  // no zero byte inside
};

// One packed message, from its message type to the zero byte of its text.
std::string packedMessageBytes(const PackedMessage& message);

// What ends a packet.
inline constexpr std::string_view kPacketEnd{"\0\0", 2};
