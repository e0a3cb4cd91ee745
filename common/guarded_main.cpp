#include "guarded_main.h"

#include <cstdio>
#include <new>

#include "batch_notice.h"
#include "console.h"
#include "failure.h"

int exitStatusOfConsoleRun(const char* program, const char* outOfMemoryPlace) {
  int status = 0;
  try {
    throw;
  } catch (const ProgramStop& stop) {
    stopConsole();
    noteOnStandardError(program, stop.why);
    return stop.exitCode;
  } catch (const RunError& error) {
    showErrorReport(error);
    status = error.number;
  } catch (const std::bad_alloc&) {
    showErrorReport(RunError{kErrOutOfMemory, outOfMemoryPlace});
    status = kErrOutOfMemory;
  }
  stopConsole();
  return status;
}

namespace {

int refuse(const char* program, const RunError& error, const std::string& usageLine) {
  const std::string text = errorReportText(error);
  std::fprintf(stderr, "%s: %s\n", program, text.c_str());
  if (!usageLine.empty()) std::fprintf(stderr, "%s\n", usageLine.c_str());
  return error.number;
}

}  // namespace

int exitStatusOfPlainRun(const char* program, const char* outOfMemoryPlace, const std::string& usageLine) {
  try {
    throw;
  } catch (const RunError& error) {
    return refuse(program, error, usageLine);
  } catch (const std::bad_alloc&) {
    return refuse(program, RunError{kErrOutOfMemory, outOfMemoryPlace}, usageLine);
  }
}
