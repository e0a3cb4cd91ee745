// LSORT: sorts a file of fixed-length records by keys (see lsort.h).
#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "failure.h"
#include "lsort.h"

namespace {

int refuse(const std::string& message, int exitStatus) {
  std::fprintf(stderr, "LSORT: %s\n%s\n", message.c_str(), usageText().c_str());
  return exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
  // A file size limit then shows as a failed write, which removes the work
  // file, rather than as a signal that would leave it behind.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    const SortJob job = parseSortArguments(std::vector<std::string>(argv + 1, argv + argc));
    runSort(job);
  } catch (const SortRefusal& refusal) {
    return refuse(refusal.message, 2);
  } catch (const RunError& error) {
    return refuse(errorReportText(error), error.number);
  } catch (const std::bad_alloc&) {
    return refuse(errorReportText(RunError{kErrOutOfMemory, "sorting"}), kErrOutOfMemory);
  }
  return 0;
}
