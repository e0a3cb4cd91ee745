// logmend: repairs a damaged mailer log, keeping the old one as DL3.BAK.
#include <csignal>
#include <cstdio>
#include <new>

#include "century.h"
#include "console.h"
#include "failure.h"
#include "repair.h"

int main() {
  // The century window first: a bad PIVOTYEAR ends the run before any file
  // or the screen is touched.
  try {
    loadCenturyWindow();
  } catch (const CenturyWindowRefusal& refusal) {
    std::fprintf(stderr, "logmend: %s\n", refusal.message.c_str());
    return 2;
  }
  // A file-size limit makes a write fail with EFBIG (error 61) instead of
  // killing the run with no word.
  std::signal(SIGXFSZ, SIG_IGN);
  startConsole();
  try {
    RepairRun run;
    startRepair(run);
    scanLog(run);
    finishRepair(run);
  } catch (const RunError& error) {
    showErrorReport(error);
    stopConsole();
    return error.number;
  } catch (const std::bad_alloc&) {
    showErrorReport(RunError{kErrOutOfMemory, "repairing HUBMAIL.DL3"});
    stopConsole();
    return kErrOutOfMemory;
  }
  stopConsole();
  return 0;
}
