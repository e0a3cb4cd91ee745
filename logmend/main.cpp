// logmend: repairs a damaged mailer log, keeping the old one as DL3.BAK.
#include <csignal>
#include <new>

#include "console.h"
#include "failure.h"
#include "mailer_dir.h"
#include "repair.h"

int main() {
  ensureStandardDescriptors();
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
  } catch (const ProgramStop& stop) {
    stopConsole();
    return stop.exitCode;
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
