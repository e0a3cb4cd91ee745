#include "work_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "failure.h"
#include "lsort.h"
#include "progress.h"

namespace lsort {

void writeAll(int fd, const unsigned char* bytes, std::size_t n, const std::string& place) {
  if (const int failure = ::writeAll(fd, bytes, n); failure != 0) {
    errno = failure;
    throwErrno(place);
  }
}

std::string directoryOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : name.substr(0, slash);
}

namespace {

constexpr char kTag[] = "lsort";

std::string baseOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// LSORT names the output as it was given, with its directory.
[[noreturn]] void rethrowBeside(RunError& error, const std::string& outputName) {
  error.place = "creating a work file beside " + outputName;
  throw;
}

// The progress row goes with the work files (its escape restores the
// cursor and clears the row).
extern "C" void eraseProgressRow() {
  if (gProgressShown) {
    static const char erase[] = "\0338\033[K";
    [[maybe_unused]] const ssize_t ignored = ::write(1, erase, sizeof erase - 1);
  }
}

}  // namespace

void removeStaleWorkFiles(const std::string& finalName) {
  removeStaleWorkFilesOf(directoryOf(finalName), baseOf(finalName), kTag);
}

OutputWorkFile::OutputWorkFile(const std::string& outputName) try
    : work(::createWorkFile(directoryOf(outputName), baseOf(outputName), kTag)) {
} catch (RunError& error) {
  error.place = "creating a work file beside " + outputName;
}

void OutputWorkFile::putInPlace(const std::string& outputName) {
  try {
    commitWorkFileUnsynced(work);
  } catch (RunError& error) {
    const bool writing = error.place.rfind("writing ", 0) == 0;
    error.place = writing ? "writing " + outputName : "putting " + outputName + " in place";
    throw;
  }
}

Descriptor runWorkFile(const std::string& outputName) {
  try {
    return createRunFile(directoryOf(outputName), baseOf(outputName), kTag, 0600);
  } catch (RunError& error) {
    rethrowBeside(error, outputName);
  }
}

void askForBlocks(int fd, std::uint64_t bytes) {
  if (bytes > 0) (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
}

}  // namespace lsort

void installSortSignalHandlers() { installWorkFileCleanup(lsort::eraseProgressRow); }
