// Echomail messages of a text, and their packet.
#include "echo_message.h"

#include <cstdio>

#include "cp437.h"
#include "version.h"

namespace {

constexpr std::size_t kMaxOriginLine = 79;

std::size_t digitCount(std::size_t value) {
  std::size_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

// The longest "(continued in part K/N)" line of N parts, its CR included.
std::size_t continuationSize(std::size_t parts) {
  return std::string_view("(continued in part /)").size() + 2 * digitCount(parts) + 1;
}

// Where a piece of at most `most` bytes of `line` may end: not before a
// UTF-8 continuation byte, so that no character is cut in two.
std::size_t cutAt(std::string_view line, std::size_t most, PostCharset charset) {
  if (line.size() <= most) return line.size();
  std::size_t cut = most;
  if (charset == PostCharset::Utf8) {
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    if (cut == 0) cut = most;
  }
  return cut;
}

std::vector<std::string> textLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  bool open = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      lines.push_back(line);
      line.clear();
      open = false;
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      continue;
    }
    line.push_back(c);
    open = true;
  }
  if (open) lines.push_back(line);
  return lines;
}

// The lines packed into parts whose lines take at most `room` bytes each.
std::vector<std::string> packLines(const std::vector<std::string>& lines, std::size_t room, PostCharset charset) {
  std::vector<std::string> parts(1);
  for (const std::string& line : lines) {
    std::string_view rest = line;
    do {
      const std::size_t cut = cutAt(rest, room - 1, charset);
      if (parts.back().size() + cut + 1 > room) parts.emplace_back();
      parts.back().append(rest.substr(0, cut)).push_back('\r');
      rest.remove_prefix(cut);
    } while (!rest.empty());
  }
  return parts;
}

std::string withoutTrailingBlanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string hexSerial(std::uint32_t serial) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(serial));
  return text;
}

// The major and minor number of a version "1.1.0".
void versionNumbers(std::string_view version, int& major, int& minor) {
  major = 0;
  minor = 0;
  std::size_t i = 0;
  while (i < version.size() && version[i] >= '0' && version[i] <= '9') major = major * 10 + (version[i++] - '0');
  if (i < version.size() && version[i] == '.') ++i;
  while (i < version.size() && version[i] >= '0' && version[i] <= '9') minor = minor * 10 + (version[i++] - '0');
}

}  // namespace

std::string inCharset(std::string_view cp437, PostCharset charset) {
  return charset == PostCharset::Utf8 ? codePage437ToUtf8(cp437) : std::string(cp437);
}

std::vector<std::string> messageBodies(std::string_view text, PostCharset charset, std::size_t split) {
  std::vector<std::string> lines = textLines(text);
  std::size_t total = 0;
  for (std::string& line : lines) {
    line = inCharset(line, charset);
    total += line.size() + 1;
  }
  if (total <= split) {
    std::string body;
    body.reserve(total);
    for (const std::string& line : lines) body.append(line).push_back('\r');
    return {body};
  }
  // The continuation line's length depends on the number of parts, which
  // depends on the room it leaves: pack again until the digits settle.
  std::size_t parts = 2;
  std::vector<std::string> bodies;
  for (;;) {
    bodies = packLines(lines, split - continuationSize(parts), charset);
    const bool settled = digitCount(bodies.size()) <= digitCount(parts);
    parts = bodies.size();
    if (settled) break;
  }
  for (std::size_t k = 0; k + 1 < parts; ++k) {
    bodies[k] += "(continued in part " + std::to_string(k + 2) + "/" + std::to_string(parts) + ")\r";
  }
  return bodies;
}

std::string partSubject(std::string_view subject, PostCharset charset, std::size_t part, std::size_t parts) {
  const std::string converted = inCharset(subject, charset);
  const std::string suffix = parts > 1 ? " (" + std::to_string(part) + "/" + std::to_string(parts) + ")" : "";
  const std::size_t room = kMaxSubjectSize > suffix.size() ? kMaxSubjectSize - suffix.size() : 0;
  const std::size_t cut = cutAt(converted, room, charset);
  std::string kept = converted.substr(0, cut);
  if (cut < converted.size()) kept = withoutTrailingBlanks(kept);
  return kept + suffix;
}

std::string originLine(std::string_view text, const FtnAddress& address, PostCharset charset) {
  const std::string prefix = " * Origin: ";
  const std::string suffix = " (" + ftnAddressText(address) + ")";
  const std::size_t fixed = prefix.size() + suffix.size();
  const std::size_t room = kMaxOriginLine > fixed ? kMaxOriginLine - fixed : 0;
  std::string kept(text.substr(0, room));
  if (kept.size() < text.size()) kept = withoutTrailingBlanks(kept);
  return prefix + inCharset(kept, charset) + suffix;
}

std::string tzutcText(int utcOffsetMinutes) {
  const int magnitude = utcOffsetMinutes < 0 ? -utcOffsetMinutes : utcOffsetMinutes;
  char text[16];
  std::snprintf(text, sizeof text, "%s%02d%02d", utcOffsetMinutes < 0 ? "-" : "", (magnitude / 60) % 100,
                magnitude % 60);
  return text;
}

std::string echoMessageText(const EchoPost& post, std::string_view body, std::uint32_t serial, int utcOffsetMinutes) {
  const std::string seenAs = netNodeText(post.from);
  std::string text;
  text.reserve(body.size() + 400);
  text += "AREA:" + post.area + "\r";
  text += "\x01MSGID: " + ftnAddressText(post.from) + " " + hexSerial(serial) + "\r";
  text += "\x01PID: " + post.program + "\r";
  text += post.charset == PostCharset::Utf8 ? "\x01"
                                              "CHRS: UTF-8 4\r"
                                            : "\x01"
                                              "CHRS: CP437 2\r";
  text += "\x01TZUTC: " + tzutcText(utcOffsetMinutes) + "\r";
  text += body;
  text += "---\r";
  text += originLine(post.origin, post.from, post.charset) + "\r";
  text += "SEEN-BY: " + seenAs + "\r";
  text += "\x01PATH: " + seenAs + "\r";
  return text;
}

std::string echoPacket(const EchoPost& post, const std::vector<std::string>& bodies, std::uint32_t firstSerial,
                       const PacketTime& time, int utcOffsetMinutes) {
  PacketHeader header;
  header.from = post.from;
  header.to = post.to;
  header.time = time;
  header.password = post.password;
  versionNumbers(kSystemVersion, header.revisionMajor, header.revisionMinor);
  std::string bytes = packetHeaderBytes(header);
  PackedMessage message;
  message.from = post.from;
  message.to = post.to;
  message.time = time;
  message.toName = inCharset(post.toName, post.charset);
  message.fromName = inCharset(post.fromName, post.charset);
  for (std::size_t k = 0; k < bodies.size(); ++k) {
    message.subject = partSubject(post.subject, post.charset, k + 1, bodies.size());
    message.text = echoMessageText(post, bodies[k], static_cast<std::uint32_t>(firstSerial + k), utcOffsetMinutes);
    bytes += packedMessageBytes(message);
  }
  bytes += kPacketEnd;
  return bytes;
}
