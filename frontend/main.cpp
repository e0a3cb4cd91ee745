// mtally: turns the mailer's traffic log into an echomail traffic report.
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "batch_notice.h"
#include "century.h"
#include "command_line.h"
#include "configuration.h"
#include "console.h"
#include "descriptor.h"
#include "extract.h"
#include "failure.h"
#include "guarded_main.h"
#include "interrupted_repair.h"
#include "mailer_dir.h"
#include "mtally_history.h"
#include "period_search.h"
#include "post_settings.h"
#include "report_formats.h"
#include "report_request.h"
#include "run_sequence.h"
#include "sort_handover.h"
#include "version.h"

namespace {

// Standard output that is gone leaves nothing to do.
void writeOut(const std::string& text) { (void)writeAll(STDOUT_FILENO, text.data(), text.size()); }

// The option list as the screen shows it, as plain lines: the usage text
// is drawn on a console held in memory, so that --help and the word ? show
// the very same text.
std::string optionList() {
  startMemoryConsole(25, 80);
  try {
    showUsage();
  } catch (const ProgramStop&) {
  }
  return screenText();
}

// What --help adds after the option list: the environment mtally reads.
constexpr const char* kEnvironmentHelp =
    "Environment:\n"
    "  PIVOTYEAR  the century window: NN (01 to 99) reads the log's years below NN\n"
    "             as 20YY, from NN on as 19YY; unset, every year is 19YY\n"
    "  MAXZONE    records of a zone above it are left out (default 999)\n"
    "  MINZONE    records of a zone below it are left out (default 0)\n"
    "  ONLYNET    above 0: only the records of that net (default 0: every net)\n"
    "  COMSPEC    the command interpreter that runs LSORT (default /bin/sh)\n"
    "  PATH       where LSORT, DETAIL2 and SUMMARY2 are sought after mtally's own\n"
    "             directory\n"
    "  TERM       unset, empty or dumb: a plain transcript, no cursor sequences\n"
    "  LC_ALL, LC_CTYPE, LANG\n"
    "             the first one set names the locale: a UTF-8 one makes the text\n"
    "             for a pipe UTF-8, any other leaves it in code page 437\n"
    "  REPORTFORMATS\n"
    "             html, json, csv: the files the report module writes beside the\n"
    "             report (an unknown word stops the run at once)\n"
    "  MTALLY_HISTORY\n"
    "             the traffic store (default mtally.db): when it exists, mtally\n"
    "             brings it up to date before the search (see mhistory(1))\n"
    "  MTALLY_LOG_DAMAGED_FROM\n"
    "             not read: set for the report module when the log looked damaged\n"
    "\n"
    "POSTAREA, POSTDIR and the other POST settings post the report into an echo\n"
    "area (POSTING THE REPORT in mtally(1)); a bad one stops the run at once.\n";

// --help and --version, as whole arguments anywhere on the command line,
// answer at once and touch no file; the first of them decides. Every other
// argument keeps its meaning as a command word. Gives whether one was given.
bool answerHelpOrVersion(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      writeOut(optionList() + "\n" + kEnvironmentHelp);
      return true;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      writeOut(std::string("mtally ") + kSystemVersion + "\n");
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  ensureStandardDescriptors();
  if (answerHelpOrVersion(argc, argv)) return 0;
  // A bad PIVOTYEAR ends the run before any file is touched.
  if (!startCenturyWindow("mtally")) return kCenturyWindowRefusedStatus;
  // So does a bad setting of the posting the report module will make.
  if (!postSettingsAcceptable("mtally", environ)) return kBadPostSettingStatus;
  // So does a bad REPORTFORMATS, which the report module would refuse at the end.
  if (!checkReportFormats("mtally")) return kReportFormatsRefusedStatus;
  // A file-size limit makes a write fail with EFBIG (error 61) instead of
  // killing the run with no word.
  std::signal(SIGXFSZ, SIG_IGN);
  RunContext context;
  const std::string commandText = commandTailFromArguments(argc, argv);
  try {
    startRun();
    lockMailerDirectory();
    // A repair stopped between its renames: DL3.TMP may be the repaired log.
    stopAtAnInterruptedRepair(mailerFileName(kLogName));
    clearScratchFiles();
    context.configuration = readMailerConfiguration();
    context.addressFilter = readAddressFilter();
    updateStoreBeforeSearch();
    openLogAndExtract(context);
    const LogSpan logSpan = findLogSpan(context.logFile, context.logRecordCount);
    ReportRequest request;
    buildReportRequest(request, commandText, logSpan);
    normaliseDates(request);
    const PeriodRecords period = findPeriod(context, request);
    buildExtract(context, request, period);
    sortAndHandOver(context, request, period);
  } catch (...) {
    const int status = exitStatusOfConsoleRun("mtally", "running mtally");
    // After the run's own words: the log needs logmend.
    warnOfLogDamage(context.logDamage);
    return status;
  }
  stopConsole();
  return 0;
}
