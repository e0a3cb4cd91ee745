// mtally: turns the mailer's traffic log into an echomail traffic report.
#include <csignal>
#include <new>

#include "command_line.h"
#include "configuration.h"
#include "console.h"
#include "extract.h"
#include "failure.h"
#include "mailer_dir.h"
#include "period_search.h"
#include "report_request.h"
#include "run_sequence.h"
#include "sort_handover.h"

int main(int argc, char** argv) {
  ensureStandardDescriptors();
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
