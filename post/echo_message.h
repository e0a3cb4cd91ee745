// A text made into echomail messages: its lines in the posting's
// character set, split into parts of at most the split size, each part a
// message text with its control lines (packet.h shows them), and the
// packet that holds them all. Pure functions: the time and the serials
// are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "packet.h"

enum class PostCharset { Cp437, Utf8 };

// Everything a posting says, checked (post_settings.h). Texts are code
// page 437 bytes; the UTF-8 character set converts them as they go into
// the packet.
struct EchoPost {
  std::string area;
  std::string directory;
  std::string fromName = "mtally";
  std::string toName = "All";
  std::string subject;
  std::string origin;
  FtnAddress from;
  FtnAddress to;
  std::string password;
  PostCharset charset = PostCharset::Cp437;
  std::size_t split = 12288;
  // PID: the program and its version ("SUMMARY2 1.1.0").
  std::string program;
};

// A text in the posting's character set: code page 437 bytes kept, or
// each one as its character in UTF-8.
std::string inCharset(std::string_view cp437, PostCharset charset);

// The bodies of the parts: the text's lines (ended by LF, CR LF or CR) in
// the character set, each ended by CR. All in one body when it takes at
// most `split` bytes; else parts of at most `split` bytes each, every part
// but the last ending with the line "(continued in part K/N)". A line
// longer than a part can take is cut, never inside a UTF-8 character.
std::vector<std::string> messageBodies(std::string_view text, PostCharset charset, std::size_t split);

// The subject of part `part` of `parts` in the character set: the subject
// itself for a single part, else followed by " (K/N)", the subject cut so
// that the whole takes at most 71 bytes.
std::string partSubject(std::string_view subject, PostCharset charset, std::size_t part, std::size_t parts);

// " * Origin: text (z:n/f[.p])" in the character set, the text cut (and
// its trailing blanks dropped) so that the line has at most 79 characters.
std::string originLine(std::string_view text, const FtnAddress& address, PostCharset charset);

// "[-]hhmm" of an offset from UTC in minutes (east positive).
std::string tzutcText(int utcOffsetMinutes);

// The whole message text of one part: AREA, MSGID with `serial`, PID,
// CHRS, TZUTC, the body, tear line, origin, SEEN-BY and PATH.
std::string echoMessageText(const EchoPost& post, std::string_view body, std::uint32_t serial, int utcOffsetMinutes);

// The packet of the bodies: header, one message per body with serials
// firstSerial, firstSerial + 1, ..., and the end.
std::string echoPacket(const EchoPost& post, const std::vector<std::string>& bodies, std::uint32_t firstSerial,
                       const PacketTime& time, int utcOffsetMinutes);
