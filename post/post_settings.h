// The settings of a posting: POSTAREA, POSTDIR, POSTFROM, POSTTO,
// POSTSUBJECT, POSTORIGIN, POSTADDRESS, POSTTOADDRESS, POSTPASSWORD,
// POSTCHARSET and POSTSPLIT, from the environment (and mpost's options),
// each checked before any work is done. An empty value counts as unset.
#pragma once

#include <map>
#include <string>

#include "echo_message.h"

// How a posting stops on its own: a message for standard error and the
// exit status (2 for a bad setting).
struct PostStop {
  int exitStatus = 2;
  std::string message;
};

inline constexpr int kBadPostSettingStatus = 2;
inline constexpr std::size_t kMaxAreaTagSize = 60;
inline constexpr std::size_t kMinSplit = 1024;
inline constexpr std::size_t kMaxSplit = 1048576;
inline constexpr std::size_t kDefaultSplit = 12288;

// Setting name to value, for the settings that are set and not empty.
using PostSettingValues = std::map<std::string, std::string>;

// The POST settings found in an environment block (environ).
PostSettingValues postSettingsFromEnvironment(char** environment);

// Whether posting is asked for: POSTAREA is set.
bool postingAsked(const PostSettingValues& values);

// What a posting takes where its settings are unset: the subject, the
// system's address (z:n/f[.p], or "" when there is none) for both
// addresses and for the origin text, and the program named in PID.
struct PostDefaults {
  std::string subject;
  std::string address;
  std::string program;
};

// The checked settings of a posting that is asked for. A bad one throws
// PostStop (2) naming the setting and what it takes: an area tag of 1 to
// 60 printable ASCII characters without blanks that starts with neither
// "+" nor "-"; POSTDIR an existing directory this process may write into;
// names of at most 35 bytes and a subject of at most 71 as they go into
// the packet (in UTF-8 a character of code page 437 beyond ASCII takes 2
// or 3), none with a control character; addresses z:n/f[.p]; a password
// of at most 8 characters; the character set CP437 or UTF-8; a split of
// 1024 to 1048576 bytes. `optionOf` gives, for each setting, the mpost
// option that also sets it, for the message ("" for none).
//
// Names, subject, origin and password typed in UTF-8 are taken in code
// page 437 character by character, as mtally takes its command words;
// bytes that are no UTF-8, and characters the code page lacks, stay as
// they are.
EchoPost checkPostSettings(const PostSettingValues& values, const PostDefaults& defaults,
                           const std::map<std::string, std::string>& optionOf = {});

// For mtally, which hands over to the report module that posts: when
// POSTAREA is set, the settings that are set are checked before mtally's
// own work (the address defaults come from hubmail.aut later, so the
// module checks again with them). A bad one writes "PROGRAM: message" to
// standard error and gives false; the caller then ends with
// kBadPostSettingStatus.
bool postSettingsAcceptable(const char* program, char** environment);
