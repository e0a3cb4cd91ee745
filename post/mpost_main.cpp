// mpost: posts a text file into an echo area, as a packet in the tosser's
// inbound (post.h).
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "cp437.h"
#include "failure.h"
#include "mailer_dir.h"
#include "post.h"
#include "post_settings.h"
#include "version.h"

extern char** environ;

namespace {

struct OptionName {
  const char* option;
  const char* setting;
};

const OptionName kOptions[] = {
    {"--area", "POSTAREA"},         {"--dir", "POSTDIR"},
    {"--from", "POSTFROM"},         {"--to", "POSTTO"},
    {"--subject", "POSTSUBJECT"},   {"--origin", "POSTORIGIN"},
    {"--address", "POSTADDRESS"},   {"--to-address", "POSTTOADDRESS"},
    {"--password", "POSTPASSWORD"}, {"--charset", "POSTCHARSET"},
    {"--split", "POSTSPLIT"},
};

struct Call {
  PostSettingValues values;
  std::string file;
};

void printUsageLine(std::FILE* to) { std::fprintf(to, "usage: mpost [OPTION...] FILE\n"); }

void printHelp() {
  printUsageLine(stdout);
  std::printf("%s",
              "\n"
              "Posts the text FILE (code page 437) into an echo area: a type 2+ packet of\n"
              "echomail in the tosser's inbound, the text split into parts when it is long.\n"
              "Each option stands for the setting of the environment named beside it, and\n"
              "wins over it; an empty value counts as unset.\n"
              "\n"
              "  --area TAG        POSTAREA       the echo tag (required)\n"
              "  --dir DIR         POSTDIR        the tosser's inbound (required)\n"
              "  --address ADDR    POSTADDRESS    this system, z:n/f[.p] (required)\n"
              "  --to-address ADDR POSTTOADDRESS  the packet's destination (the address)\n"
              "  --from NAME       POSTFROM       the From name (mtally)\n"
              "  --to NAME         POSTTO         the To name (All)\n"
              "  --subject TEXT    POSTSUBJECT    the subject (the file's name)\n"
              "  --origin TEXT     POSTORIGIN     the origin line's text (the address)\n"
              "  --password PW     POSTPASSWORD   the packet password (none)\n"
              "  --charset SET     POSTCHARSET    CP437 or UTF-8 (CP437)\n"
              "  --split BYTES     POSTSPLIT      the largest part of the text (12288)\n"
              "  --help            this text\n"
              "  --version         the version\n"
              "\n"
              "A bad setting is refused before anything is written (exit status 2).\n");
}

const char* settingOfOption(const std::string& option) {
  for (const OptionName& known : kOptions) {
    if (option == known.option) return known.setting;
  }
  return nullptr;
}

// The environment's settings with the options over them, and the file.
Call readCall(int argc, char** argv) {
  Call call;
  call.values = postSettingsFromEnvironment(environ);
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (!optionsEnd && argument == "--") {
      optionsEnd = true;
      continue;
    }
    if (!optionsEnd && argument.size() > 1 && argument[0] == '-') {
      std::string value;
      bool hasValue = false;
      const std::size_t equals = argument.find('=');
      if (equals != std::string::npos) {
        value = argument.substr(equals + 1);
        argument.resize(equals);
        hasValue = true;
      }
      const char* setting = settingOfOption(argument);
      if (setting == nullptr) throw PostStop{2, "unknown option " + argument};
      if (!hasValue) {
        if (i + 1 == argc) throw PostStop{2, "the option " + argument + " needs a value"};
        value = argv[++i];
      }
      if (value.empty()) {
        call.values.erase(setting);
      } else {
        call.values[setting] = value;
      }
      continue;
    }
    if (!call.file.empty()) throw PostStop{2, "one FILE to post, not more"};
    call.file = argument;
  }
  if (call.file.empty()) throw PostStop{2, "no FILE to post"};
  return call;
}

// The file's own name as a subject: its control bytes shown as "?".
std::string subjectOfFile(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  std::string name = codePage437FromUtf8(slash == std::string::npos ? path : path.substr(slash + 1));
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return name;
}

int runMpost(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--help") {
    printHelp();
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("mpost %s\n", kSystemVersion);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // A file size limit fails the write, which removes the work file,
  // instead of killing the process with it in place.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  try {
    const Call call = readCall(argc, argv);
    std::map<std::string, std::string> optionOf;
    for (const OptionName& known : kOptions) optionOf[known.setting] = known.option;
    const PostDefaults defaults{subjectOfFile(call.file), "", std::string("mpost ") + kSystemVersion};
    const EchoPost post = checkPostSettings(call.values, defaults, optionOf);
    // A file written in UTF-8 is taken in code page 437, character by
    // character as typed text is; the bytes of a code page 437 file are no
    // UTF-8 and stay as they are.
    const std::string text = codePage437FromUtf8(readTextToPost(call.file, "", true));
    const PostResult result = postText(post, text, call.file, std::time(nullptr));
    std::printf("Posted %s to %s: %zu %s in %s\n", call.file.c_str(), post.area.c_str(), result.messages,
                result.messages == 1 ? "message" : "messages", result.packetPath.c_str());
    if (std::fflush(stdout) != 0) return 1;
  } catch (const PostStop& stop) {
    std::fprintf(stderr, "mpost: %s\n", stop.message.c_str());
    if (stop.exitStatus == kBadPostSettingStatus) printUsageLine(stderr);
    return stop.exitStatus;
  } catch (const RunError& error) {
    std::fprintf(stderr, "mpost: %s\n", errorReportText(error).c_str());
    return error.number;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "mpost: %s\n", errorReportText(RunError{kErrOutOfMemory, "posting"}).c_str());
    return kErrOutOfMemory;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ensureStandardDescriptors();
  return runMpost(argc, argv);
}
