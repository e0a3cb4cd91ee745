// A small reader of FTN packets for the tests, written from the tables of
// the type 2+ header and the packed message on its own, so that what the
// packet writer puts in a file is read back by code that shares nothing
// with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct ReadPacketHeader {
  unsigned origNode = 0, destNode = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  unsigned baud = 0, packetType = 0, origNet = 0, destNet = 0;
  unsigned productCodeLow = 0, revisionMajor = 0;
  std::string password;  // the 8 bytes, zero bytes after the password cut off
  unsigned qOrigZone = 0, qDestZone = 0, auxNet = 0, capabilityCopy = 0;
  unsigned productCodeHigh = 0, revisionMinor = 0;
  unsigned capabilityWord = 0, origZone = 0, destZone = 0, origPoint = 0, destPoint = 0;
  std::uint32_t productData = 0;
};

struct ReadMessage {
  unsigned messageType = 0, origNode = 0, destNode = 0, origNet = 0, destNet = 0, attribute = 0, cost = 0;
  std::string dateTime;  // the 20 bytes, the closing zero byte cut off
  std::string toName, fromName, subject, text;
};

struct ReadPacket {
  ReadPacketHeader header;
  std::vector<ReadMessage> messages;
  std::string problem;  // "" when the packet is whole and well formed
};

inline ReadPacket readPacketBytes(const std::string& bytes) {
  ReadPacket packet;
  std::size_t at = 0;
  auto word = [&](std::size_t offset) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[offset])) |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[offset + 1])) << 8;
  };
  auto byte = [&](std::size_t offset) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[offset])); };
  if (bytes.size() < 58) {
    packet.problem = "shorter than a packet header";
    return packet;
  }
  ReadPacketHeader& h = packet.header;
  h.origNode = word(0);
  h.destNode = word(2);
  h.year = word(4);
  h.month = word(6);
  h.day = word(8);
  h.hour = word(10);
  h.minute = word(12);
  h.second = word(14);
  h.baud = word(16);
  h.packetType = word(18);
  h.origNet = word(20);
  h.destNet = word(22);
  h.productCodeLow = byte(24);
  h.revisionMajor = byte(25);
  h.password = bytes.substr(26, 8);
  h.password = h.password.substr(0, h.password.find('\0'));
  h.qOrigZone = word(34);
  h.qDestZone = word(36);
  h.auxNet = word(38);
  h.capabilityCopy = word(40);
  h.productCodeHigh = byte(42);
  h.revisionMinor = byte(43);
  h.capabilityWord = word(44);
  h.origZone = word(46);
  h.destZone = word(48);
  h.origPoint = word(50);
  h.destPoint = word(52);
  h.productData = word(54) | static_cast<std::uint32_t>(word(56)) << 16;
  at = 58;
  // A text ended by a zero byte, of at most `most` bytes before it.
  auto text = [&](std::string& out, std::size_t most) {
    const std::size_t end = bytes.find('\0', at);
    if (end == std::string::npos || end - at > most) return false;
    out = bytes.substr(at, end - at);
    at = end + 1;
    return true;
  };
  for (;;) {
    if (at + 2 > bytes.size()) {
      packet.problem = "no end of the packet";
      return packet;
    }
    const unsigned type = word(at);
    if (type == 0) {
      if (at + 2 != bytes.size()) packet.problem = "bytes after the end of the packet";
      return packet;
    }
    if (at + 34 > bytes.size()) {
      packet.problem = "a message header cut off";
      return packet;
    }
    ReadMessage m;
    m.messageType = type;
    m.origNode = word(at + 2);
    m.destNode = word(at + 4);
    m.origNet = word(at + 6);
    m.destNet = word(at + 8);
    m.attribute = word(at + 10);
    m.cost = word(at + 12);
    m.dateTime = bytes.substr(at + 14, 20);
    if (m.dateTime.back() != '\0') {
      packet.problem = "a date of no 20 bytes";
      return packet;
    }
    m.dateTime.pop_back();
    at += 34;
    if (!text(m.toName, 35) || !text(m.fromName, 35) || !text(m.subject, 71) || !text(m.text, std::string::npos)) {
      packet.problem = "a message's texts cut off or too long";
      return packet;
    }
    packet.messages.push_back(m);
  }
}

// The lines of a message text, split at its carriage returns (the text
// ends with one).
inline std::vector<std::string> messageLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = text.find('\r', from);
    if (end == std::string::npos) {
      lines.push_back(text.substr(from));
      break;
    }
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

// The lines of the body: after the ^ATZUTC line, before the tear line.
inline std::vector<std::string> bodyLines(const std::string& text) {
  const std::vector<std::string> lines = messageLines(text);
  std::vector<std::string> body;
  bool in = false;
  for (const std::string& line : lines) {
    if (line == "---") break;
    if (in) body.push_back(line);
    if (line.rfind("\x01TZUTC: ", 0) == 0) in = true;
  }
  return body;
}

}  // namespace testing_support
