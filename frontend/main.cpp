// mtally: turns the mailer's traffic log into an echomail traffic report.
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <new>
#include <string>

#include "century.h"
#include "command_line.h"
#include "configuration.h"
#include "console.h"
#include "extract.h"
#include "failure.h"
#include "mailer_dir.h"
#include "mtally_history.h"
#include "period_search.h"
#include "report_request.h"
#include "run_sequence.h"
#include "sort_handover.h"
#include "version.h"

namespace {

void writeOut(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (put <= 0) return;
    done += static_cast<std::size_t>(put);
  }
}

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

// --help and --version, as whole arguments anywhere on the command line,
// answer at once and touch no file; the first of them decides. Every other
// argument keeps its meaning as a command word. Gives whether one was given.
bool answerHelpOrVersion(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      writeOut(optionList());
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
  // A file-size limit makes a write fail with EFBIG (error 61) instead of
  // killing the run with no word.
  std::signal(SIGXFSZ, SIG_IGN);
  RunContext context;
  context.commandText = commandTailFromArguments(argc, argv);
  try {
    startRun(context);
    lockMailerDirectory();
    context.padByte = 0x00;
    clearScratchFiles();
    readMailerConfiguration(context);
    readAddressFilter(context);
    updateStoreBeforeSearch();
    openLogAndExtract(context);
    context.logSpan = findLogSpan(context.logFile, context.logRecordCount);
    buildReportRequest(context);
    normaliseDates(context.request);
    const PeriodRecords period = findPeriod(context);
    buildExtract(context, period);
    sortAndHandOver(context, period);
  } catch (const ProgramStop& stop) {
    stopConsole();
    return stop.exitCode;
  } catch (const RunError& error) {
    showErrorReport(error);
    stopConsole();
    return error.number;
  } catch (const std::bad_alloc&) {
    showErrorReport(RunError{kErrOutOfMemory, "running mtally"});
    stopConsole();
    return kErrOutOfMemory;
  }
  stopConsole();
  return 0;
}
