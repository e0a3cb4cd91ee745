// Reading and checking the settings of a posting.
#include "post_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "batch_notice.h"
#include "cp437.h"

namespace {

const char* const kSettingNames[] = {"POSTAREA",     "POSTDIR",     "POSTFROM",    "POSTTO",
                                     "POSTSUBJECT",  "POSTORIGIN",  "POSTADDRESS", "POSTTOADDRESS",
                                     "POSTPASSWORD", "POSTCHARSET", "POSTSPLIT"};

// A setting's value as a message can show it: control bytes as "?".
std::string shown(const std::string& value) {
  std::string text;
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    text.push_back(byte < 0x20 || byte == 0x7F ? '?' : c);
  }
  return "\"" + text + "\"";
}

bool hasControlByte(const std::string& value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

struct Checker {
  const PostSettingValues& values;
  const std::map<std::string, std::string>& optionOf;
};

const std::string* valueOf(const Checker& checker, const std::string& name) {
  const auto found = checker.values.find(name);
  return found == checker.values.end() ? nullptr : &found->second;
}

[[noreturn]] void refuse(const Checker& checker, const std::string& name, const std::string& what) {
  std::string label = name;
  const auto option = checker.optionOf.find(name);
  if (option != checker.optionOf.end() && !option->second.empty()) label += " (" + option->second + ")";
  throw PostStop{kBadPostSettingStatus, label + ": " + what};
}

std::string checkedAreaTag(const Checker& checker) {
  const std::string* tag = valueOf(checker, "POSTAREA");
  const std::string takes = "it takes 1 to 60 printable ASCII characters without blanks, starting with neither + nor -";
  if (tag == nullptr) refuse(checker, "POSTAREA", "not set; " + takes);
  bool good = tag->size() <= kMaxAreaTagSize && tag->front() != '+' && tag->front() != '-';
  for (char c : *tag) good = good && c > 0x20 && c < 0x7F;
  if (!good) refuse(checker, "POSTAREA", shown(*tag) + " is no echo tag; " + takes);
  return *tag;
}

std::string checkedDirectory(const Checker& checker) {
  const std::string* directory = valueOf(checker, "POSTDIR");
  if (directory == nullptr) {
    refuse(checker, "POSTDIR", "not set; it takes the directory the packet goes to (the tosser's inbound)");
  }
  struct stat status {};
  if (::stat(directory->c_str(), &status) != 0) {
    const int error = errno;
    refuse(checker, "POSTDIR",
           shown(*directory) + (error == ENOENT || error == ENOTDIR ? " does not exist" : " cannot be reached") +
               "; it takes an existing directory");
  }
  if (!S_ISDIR(status.st_mode)) refuse(checker, "POSTDIR", shown(*directory) + " is no directory");
  if (::access(directory->c_str(), W_OK | X_OK) != 0) {
    refuse(checker, "POSTDIR", shown(*directory) + " is not writable; it takes a directory this user may write into");
  }
  return *directory;
}

// A name, subject or password: at most `most` bytes as the packet holds it.
std::string checkedText(const Checker& checker, const std::string& name, const std::string& fallback, std::size_t most,
                        PostCharset charset, const std::string& what) {
  const std::string* given = valueOf(checker, name);
  if (given == nullptr) return fallback;
  // Typed in UTF-8, a text is taken in code page 437, as mtally takes its
  // command words; bytes that are no UTF-8 stay as they are.
  const std::string converted = codePage437FromUtf8(*given);
  const std::string* value = &converted;
  if (hasControlByte(*value)) refuse(checker, name, shown(*value) + " holds a control character; it takes " + what);
  const std::size_t size = inCharset(*value, charset).size();
  if (size > most) {
    refuse(checker, name,
           shown(*value) + " is too long (" + std::to_string(size) + " bytes" +
               (charset == PostCharset::Utf8 ? " in UTF-8" : "") + "); it takes " + what);
  }
  return *value;
}

FtnAddress checkedAddress(const Checker& checker, const std::string& name, const std::string& fallback) {
  const std::string* value = valueOf(checker, name);
  const std::string& text = value != nullptr ? *value : fallback;
  const std::string takes = "it takes an FTN address z:n/f or z:n/f.p (zone 1 to 32767, the rest 0 to 32767)";
  if (text.empty()) refuse(checker, name, "not set, and there is no system address to take; " + takes);
  const auto address = parseFtnAddress(text);
  if (!address) {
    refuse(checker, name,
           shown(text) + (value != nullptr ? "" : " (the system's address)") + " is no address; " + takes);
  }
  return *address;
}

PostCharset checkedCharset(const Checker& checker) {
  const std::string* value = valueOf(checker, "POSTCHARSET");
  if (value == nullptr) return PostCharset::Cp437;
  std::string upper;
  for (char c : *value) upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  if (upper == "CP437") return PostCharset::Cp437;
  if (upper == "UTF-8" || upper == "UTF8") return PostCharset::Utf8;
  refuse(checker, "POSTCHARSET", shown(*value) + " is no character set this system writes; it takes CP437 or UTF-8");
}

std::size_t checkedSplit(const Checker& checker) {
  const std::string* value = valueOf(checker, "POSTSPLIT");
  if (value == nullptr) return kDefaultSplit;
  std::size_t split = 0;
  bool good = value->size() <= 7;
  for (char c : *value) {
    good = good && c >= '0' && c <= '9';
    if (good) split = split * 10 + static_cast<std::size_t>(c - '0');
  }
  if (!good || split < kMinSplit || split > kMaxSplit) {
    refuse(checker, "POSTSPLIT",
           shown(*value) + " is no split size; it takes a number of bytes from " + std::to_string(kMinSplit) + " to " +
               std::to_string(kMaxSplit));
  }
  return split;
}

}  // namespace

PostSettingValues postSettingsFromEnvironment(char** environment) {
  PostSettingValues values;
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals == nullptr || equals[1] == '\0') continue;
    const std::string name(*entry, static_cast<std::size_t>(equals - *entry));
    for (const char* known : kSettingNames) {
      if (name == known) values[name] = equals + 1;
    }
  }
  return values;
}

bool postingAsked(const PostSettingValues& values) { return values.count("POSTAREA") != 0; }

EchoPost checkPostSettings(const PostSettingValues& values, const PostDefaults& defaults,
                           const std::map<std::string, std::string>& optionOf) {
  const Checker checker{values, optionOf};
  EchoPost post;
  post.program = defaults.program;
  // The character set first: the lengths of the texts are those in it.
  post.charset = checkedCharset(checker);
  post.area = checkedAreaTag(checker);
  post.directory = checkedDirectory(checker);
  const std::string nameTakes = "a name of at most 35 bytes without control characters";
  post.fromName = checkedText(checker, "POSTFROM", "mtally", kMaxNameSize, post.charset, nameTakes);
  post.toName = checkedText(checker, "POSTTO", "All", kMaxNameSize, post.charset, nameTakes);
  post.subject = checkedText(checker, "POSTSUBJECT", defaults.subject, kMaxSubjectSize, post.charset,
                             "a subject of at most 71 bytes without control characters");
  post.from = checkedAddress(checker, "POSTADDRESS", defaults.address);
  const std::string* fromText = valueOf(checker, "POSTADDRESS");
  post.to = checkedAddress(checker, "POSTTOADDRESS", fromText != nullptr ? *fromText : defaults.address);
  // The origin line is cut to its length, so any length will do.
  const std::string originText = defaults.address.empty() ? ftnAddressText(post.from) : defaults.address;
  post.origin = checkedText(checker, "POSTORIGIN", originText, static_cast<std::size_t>(-1), PostCharset::Cp437,
                            "a text without control characters");
  post.password = checkedText(checker, "POSTPASSWORD", "", kPasswordSize, PostCharset::Cp437,
                              "a packet password of at most 8 characters without control characters");
  post.split = checkedSplit(checker);
  return post;
}

bool postSettingsAcceptable(const char* program, char** environment) {
  const PostSettingValues values = postSettingsFromEnvironment(environment);
  if (!postingAsked(values)) return true;
  try {
    // Any address will do as the default here: only one that is set is
    // looked at.
    (void)checkPostSettings(values, PostDefaults{"", "1:1/1", program});
    return true;
  } catch (const PostStop& stop) {
    refusalOnStandardError(program, stop.message);
    return false;
  }
}
