// LSORT: sorts a file of fixed-length records by keys (see lsort.h).
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "failure.h"
#include "guarded_main.h"
#include "lsort.h"
#include "mailer_dir.h"
#include "version.h"

namespace {

int refuse(const std::string& message, int exitStatus, bool showUsage = true) {
  if (showUsage) {
    std::fprintf(stderr, "LSORT: %s\n%s\n", message.c_str(), usageText().c_str());
  } else {
    std::fprintf(stderr, "LSORT: %s\n", message.c_str());
  }
  return exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
  ensureStandardDescriptors();
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::fputs(helpText().c_str(), stdout);
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("LSORT %s\n", kSystemVersion);
    return 0;
  }
  // A file size limit then shows as a failed write, which removes the work
  // file, rather than as a signal that would leave it behind.
  std::signal(SIGXFSZ, SIG_IGN);
  installSortSignalHandlers();
  try {
    SortJob job = parseSortArguments(std::vector<std::string>(argv + 1, argv + argc));
    applyEnvironment(job,
                     {std::getenv("LSORT_MEMORY"), std::getenv("LSORT_MEMORY_FLOOR"), std::getenv("LSORT_THREADS")});
    runSort(job, ::isatty(1) == 1);
  } catch (const SortRefusal& refusal) {
    return refuse(refusal.message, 2, refusal.showUsage);
  } catch (...) {
    // A failure of the sort itself: the error alone, no usage line.
    return exitStatusOfPlainRun("LSORT", "sorting", "");
  }
  return 0;
}
