// logmend: repairs a damaged mailer log, keeping the old one as DL3.BAK.
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "batch_notice.h"
#include "century.h"
#include "console.h"
#include "descriptor.h"
#include "failure.h"
#include "guarded_main.h"
#include "mailer_dir.h"
#include "repair.h"
#include "version.h"

namespace {

constexpr const char* kHelp =
    "Usage: logmend\n"
    "Repairs the mailer log HUBMAIL.DL3 in the current directory: copies every\n"
    "sound record, unchanged and in order, to DL3.TMP, drops the bytes between\n"
    "them, then keeps the old log as DL3.BAK and puts the copy in its place.\n"
    "It takes no arguments and never replaces an existing DL3.BAK.\n"
    "\n"
    "Environment:\n"
    "  PIVOTYEAR  the century window: NN (01 to 99) reads the log's years below NN\n"
    "             as 20YY, from NN on as 19YY, and keeps the records of 19NN to\n"
    "             20(NN-1); unset, only records of 1990 to 1999 are sound\n"
    "  TERM       unset, empty or dumb: a plain transcript, no cursor sequences\n"
    "  LC_ALL, LC_CTYPE, LANG\n"
    "             the first one set names the locale: a UTF-8 one makes the text\n"
    "             for a pipe UTF-8, any other leaves it in code page 437\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n";

constexpr const char* kNoArguments =
    "logmend takes no arguments: it repairs HUBMAIL.DL3 in the current directory,\n"
    "keeping the old log as DL3.BAK (logmend --help tells more).\n";

// Standard output or error that is gone leaves nothing to do.
void writeText(int fd, const std::string& text) { (void)writeAll(fd, text.data(), text.size()); }

// Answers --help and --version (the first of them given decides, as in
// mtally) and refuses every other argument, before a file is touched.
// Gives the exit status when the run ends here, else -1.
int answerArguments(int argc, char** argv) {
  if (argc < 2) return -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      writeText(STDOUT_FILENO, kHelp);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      writeText(STDOUT_FILENO, std::string("logmend ") + kSystemVersion + "\n");
      return 0;
    }
  }
  writeText(STDERR_FILENO, kNoArguments);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  ensureStandardDescriptors();
  if (const int status = answerArguments(argc, argv); status >= 0) return status;
  // A bad PIVOTYEAR ends the run before any file or the screen is touched.
  if (!startCenturyWindow("logmend")) return kCenturyWindowRefusedStatus;
  // A file-size limit makes a write fail with EFBIG (error 61) instead of
  // killing the run with no word.
  std::signal(SIGXFSZ, SIG_IGN);
  startConsole();
  try {
    lockMailerDirectory();
    RepairRun run;
    startRepair(run);
    scanLog(run);
    finishRepair(run);
  } catch (...) {
    return exitStatusOfConsoleRun("logmend", "repairing HUBMAIL.DL3");
  }
  stopConsole();
  return 0;
}
