// Posting a text into an echo area: the whole step, from the checked
// settings (post_settings.h) to a packet in the tosser's inbound.
//
// The packet is written under a work name the tosser does not look at
// (".mpost-PID.tmp"), synced to disk, and renamed to a fresh name
// XXXXXXXX.pkt that no file in the directory has (an existing packet is
// never replaced), and the directory is synced: a tosser scanning the
// inbound sees the whole packet or none. A failure removes the work file.
//
// MSGID serials come from the serial file ".mpost-serial" in the same
// directory, which holds the last serial handed out (8 hex digits). Under
// an exclusive lock on it, a run takes the serials after the larger of
// that serial and the clock's seconds since 1970 (so that a lost file
// starts above any serial of the past), writes the last of them back and
// syncs it before the packet is written. Two runs in one second, or
// after the clock was set back, go on counting from the file. The packet
// is written under the same lock, so a work file found then is one a run
// that broke off left, and it is removed.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "echo_message.h"

inline constexpr const char* kSerialFileName = ".mpost-serial";

// The first serial after `last` (none: no serial handed out yet) that is
// not below `now` (seconds since 1970); after 0xFFFFFFFF, `now` again.
std::uint32_t firstFreeSerial(std::optional<std::uint32_t> last, std::int64_t now);

struct PostResult {
  std::string packetPath;  // the directory and the packet's name
  std::size_t messages = 0;
  std::uint32_t firstSerial = 0;
};

// The whole of the file `name`, the text to post. `followLinks` false
// refuses a symbolic link (the report module's own report). Failures
// throw RunError, the place "opening NAME" or "reading NAME" followed by
// `placeSuffix`.
std::string readTextToPost(const std::string& name, const std::string& placeSuffix, bool followLinks);

// Posts `text` (code page 437 bytes, LF or CR LF line ends) as the
// messages of one packet, dated `now` in local time. An empty text, or one
// holding a zero byte, throws PostStop (1) naming it as `textName`; a
// serial file that holds no serial throws PostStop (1) naming it; failures
// of the files throw RunError (a full disk 61), leaving no packet and no
// work file behind.
PostResult postText(const EchoPost& post, std::string_view text, const std::string& textName, std::time_t now);
