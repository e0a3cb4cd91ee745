// The bytes of packet headers and packed messages.
#include "packet.h"

#include <cstdio>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number of 1 to 5 digits, at most `largest`, at the front of
// `text`; the digits are taken off.
std::optional<std::uint16_t> takeNumber(std::string_view& text, unsigned largest) {
  std::size_t length = 0;
  unsigned value = 0;
  while (length < text.size() && isDigit(text[length])) {
    if (length == 5) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[length] - '0');
    ++length;
  }
  if (length == 0 || value > largest) return std::nullopt;
  text.remove_prefix(length);
  return static_cast<std::uint16_t>(value);
}

bool takeChar(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

void putWord(std::string& bytes, unsigned value) {
  bytes.push_back(static_cast<char>(value & 0xFF));
  bytes.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void putText(std::string& bytes, const std::string& text) {
  bytes += text;
  bytes.push_back('\0');
}

}  // namespace

std::optional<FtnAddress> parseFtnAddress(std::string_view text) {
  FtnAddress address;
  const auto zone = takeNumber(text, 32767);
  if (!zone || *zone == 0 || !takeChar(text, ':')) return std::nullopt;
  const auto net = takeNumber(text, 32767);
  if (!net || !takeChar(text, '/')) return std::nullopt;
  const auto node = takeNumber(text, 32767);
  if (!node) return std::nullopt;
  address.zone = *zone;
  address.net = *net;
  address.node = *node;
  if (takeChar(text, '.')) {
    const auto point = takeNumber(text, 32767);
    if (!point) return std::nullopt;
    address.point = *point;
  }
  if (!text.empty()) return std::nullopt;
  return address;
}

std::string ftnAddressText(const FtnAddress& address) {
  std::string text = std::to_string(address.zone);
  text.push_back(':');
  text += netNodeText(address);
  if (address.point != 0) {
    text.push_back('.');
    text += std::to_string(address.point);
  }
  return text;
}

std::string netNodeText(const FtnAddress& address) {
  std::string text = std::to_string(address.net);
  text.push_back('/');
  text += std::to_string(address.node);
  return text;
}

std::string messageDateText(const PacketTime& time) {
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int month = time.month >= 1 && time.month <= 12 ? time.month - 1 : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%02d %s %02d  %02d:%02d:%02d", time.day % 100, kMonths[month],
                ((time.year % 100) + 100) % 100, time.hour % 100, time.minute % 100, time.second % 100);
  return text;
}

std::string packetHeaderBytes(const PacketHeader& header) {
  const bool fromPoint = header.from.point != 0;
  std::string bytes;
  bytes.reserve(kPacketHeaderSize);
  putWord(bytes, header.from.node);
  putWord(bytes, header.to.node);
  putWord(bytes, static_cast<unsigned>(header.time.year));
  putWord(bytes, static_cast<unsigned>(header.time.month - 1));
  putWord(bytes, static_cast<unsigned>(header.time.day));
  putWord(bytes, static_cast<unsigned>(header.time.hour));
  putWord(bytes, static_cast<unsigned>(header.time.minute));
  putWord(bytes, static_cast<unsigned>(header.time.second));
  putWord(bytes, 0);  // baud
  putWord(bytes, kPacketType);
  // A point's packet names no net of its own in the FTS-0001 place, so
  // that an old reader does not take the point for its boss node.
  putWord(bytes, fromPoint ? 0xFFFFu : header.from.net);
  putWord(bytes, header.to.net);
  bytes.push_back(static_cast<char>(kProductCodeLow));
  bytes.push_back(static_cast<char>(header.revisionMajor & 0xFF));
  std::string password = header.password.substr(0, kPasswordSize);
  password.resize(kPasswordSize, '\0');
  bytes += password;
  putWord(bytes, header.from.zone);
  putWord(bytes, header.to.zone);
  putWord(bytes, fromPoint ? header.from.net : 0u);
  // The validation copy lets a reader tell a type 2+ header from a plain
  // type 2 one that happens to hold bytes there.
  putWord(bytes, static_cast<unsigned>(((kCapabilityWord & 0xFF) << 8) | (kCapabilityWord >> 8)));
  bytes.push_back('\0');  // product code, high byte
  bytes.push_back(static_cast<char>(header.revisionMinor & 0xFF));
  putWord(bytes, kCapabilityWord);
  putWord(bytes, header.from.zone);
  putWord(bytes, header.to.zone);
  putWord(bytes, header.from.point);
  putWord(bytes, header.to.point);
  bytes.append(4, '\0');  // product data
  return bytes;
}

std::string packedMessageBytes(const PackedMessage& message) {
  std::string bytes;
  bytes.reserve(14 + kMessageDateSize + message.toName.size() + message.fromName.size() + message.subject.size() +
                message.text.size() + 4);
  putWord(bytes, kPackedMessageType);
  putWord(bytes, message.from.node);
  putWord(bytes, message.to.node);
  putWord(bytes, message.from.net);
  putWord(bytes, message.to.net);
  putWord(bytes, 0);  // attribute
  putWord(bytes, 0);  // cost
  putText(bytes, messageDateText(message.time));
  putText(bytes, message.toName);
  putText(bytes, message.fromName);
  putText(bytes, message.subject);
  putText(bytes, message.text);
  return bytes;
}
