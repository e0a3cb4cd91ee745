// Putting a report in place.
#include "report_output.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "cp437.h"
#include "descriptor.h"
#include "failure.h"
#include "output_charset.h"
#include "report_sections.h"
#include "report_threads.h"
#include "report_text.h"
#include "work_file.h"

namespace {

// Keeps the first failure of writes that go on regardless (standard
// output after the report file).
void writeAllTo(int fd, const char* bytes, std::size_t n, int& error) {
  const int failed = writeAll(fd, bytes, n);
  if (error == 0) error = failed;
}

// A regular file that nobody may write to, or that this process may not
// write to. Root may write any file, so the mode decides for it.
bool isReadOnlyFile(const std::string& name, const struct stat& status) {
  if (!S_ISREG(status.st_mode)) return false;
  if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
  return ::access(name.c_str(), W_OK) != 0 && errno == EACCES;
}

// The first `size` bytes of the work file to standard output by the
// kernel alone (sendfile), where standard output takes them so: no copy
// through the module, and none at all to /dev/null. Gives how many went;
// on any failure the copy below goes on from there, and says a failed
// read back apart from a failed write as it always has.
off_t sendFileBytes(int fd, int stdoutFd, off_t size) {
  off_t at = 0;
  while (at < size) {
    const auto piece = static_cast<std::size_t>(std::min<off_t>(size - at, off_t{1} << 30));
    const ssize_t sent = ::sendfile(stdoutFd, fd, &at, piece);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) break;
  }
  return at;
}

// The finished work file to standard output, read back a buffer at a time
// so that the report is never held whole. As UTF-8 (a terminal, or a pipe
// in a UTF-8 locale) the line feeds stay line feeds and every other byte is
// shown as its character; else the file's bytes.
int copyToStandardOutput(ReportFile& file, int stdoutFd, bool asUtf8) {
  std::string& chunk = file.stream.buffer;
  chunk.resize(kReportBufferSize);
  std::string shown;
  int stdoutError = 0;
  const off_t sent = asUtf8 ? 0 : sendFileBytes(file.work.file.fd, stdoutFd, file.stream.written);
  for (off_t at = sent; stdoutError == 0;) {
    const ssize_t got = ::pread(file.work.file.fd, chunk.data(), chunk.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throwErrno("reading " + file.reportName + " back");
    if (got == 0) break;
    at += got;
    const std::string_view bytes(chunk.data(), static_cast<std::size_t>(got));
    if (!asUtf8) {
      writeAllTo(stdoutFd, bytes.data(), bytes.size(), stdoutError);
      continue;
    }
    shown.clear();
    for (std::size_t from = 0; from < bytes.size();) {
      const std::size_t end = std::min(bytes.find('\n', from), bytes.size());
      appendCodePage437AsUtf8(shown, bytes.substr(from, end - from));
      if (end < bytes.size()) shown.push_back('\n');
      from = end + 1;
    }
    writeAllTo(stdoutFd, shown.data(), shown.size(), stdoutError);
  }
  chunk.clear();
  return stdoutError;
}

// The report file synced on a helper thread while it is copied to
// standard output: on a terminal the copy takes longer than the disk, and
// the file still takes its name only after both. Without a thread the
// sync comes with the name, as it always did.
struct EarlySync {
  int fd = -1;
  int error = 0;  // the errno of a failed sync, 0 when it succeeded
  HelperThread thread;
  EarlySync() = default;
  EarlySync(const EarlySync&) = delete;
  EarlySync& operator=(const EarlySync&) = delete;
  ~EarlySync() { joinHelperThread(thread); }
};

void runEarlySync(void* state) {
  auto& sync = *static_cast<EarlySync*>(state);
  while (::fsync(sync.fd) != 0) {
    if (errno == EINTR) continue;
    // A file that cannot be synced at all (EINVAL) is put in place all the
    // same, as when it is synced with its name.
    if (errno != EINVAL) sync.error = errno;
    break;
  }
}

void startEarlySync(EarlySync& sync, int fd) {
  sync.fd = fd;
  if (!startHelperThread(sync.thread, runEarlySync, &sync)) sync.fd = -1;
}

// Waits for the sync; a failed one fails the report as a failed sync with
// its name would (the error once reported by the system is not reported
// again to a second sync).
void finishEarlySync(EarlySync& sync, const std::string& reportName) {
  joinHelperThread(sync.thread);
  if (sync.error != 0) {
    errno = sync.error;
    throwErrno("writing " + reportName);
  }
}

}  // namespace

ReportFile openReportFile(const std::string& reportName) {
  ReportFile file{reportName, createWorkFile(".", reportName, kReportWorkTag), ReportStream{}};
  file.stream = fileStream(file.work.file.fd);
  return file;
}

void dropReportFile(ReportFile& file) {
  file.stream.fd = -1;
  discardWorkFile(file.work);
}

void placeReportFile(ReportFile& file, int stdoutFd) {
  const std::string& reportName = file.reportName;
  flushStream(file.stream);
  if (const int fileError = file.stream.error; fileError != 0) {
    dropReportFile(file);
    errno = fileError;
    throwErrno("writing " + reportName);
  }

  const bool terminal = ::isatty(stdoutFd) == 1;
  int stdoutError = 0;
  EarlySync sync;
  startEarlySync(sync, file.work.file.fd);
  try {
    stdoutError = copyToStandardOutput(file, stdoutFd, terminal || textOutputIsUtf8());
    finishEarlySync(sync, reportName);
  } catch (...) {
    joinHelperThread(sync.thread);
    dropReportFile(file);
    throw;
  }

  struct stat existing {};
  if (::lstat(reportName.c_str(), &existing) == 0) {
    if (isReadOnlyFile(reportName, existing)) {
      const std::string kept = keepWorkFile(file.work, kKeptReportTag);
      throw ModuleStop{kReadOnlyReportStatus,
                       printableText(reportName) +
                           " exists and is read-only, so it is not replaced; the new report is in " +
                           printableText(kept),
                       false};
    }
    // The report of a year ago keeps the mode its owner gave it.
    if (S_ISREG(existing.st_mode)) (void)::fchmod(file.work.file.fd, existing.st_mode & 07777);
  }
  file.stream.fd = -1;
  commitWorkFile(file.work, true);
  if (terminal && stdoutError == 0) {
    const std::string written = codePage437ToUtf8("Report written to " + printableText(reportName)) + "\n";
    writeAllTo(stdoutFd, written.data(), written.size(), stdoutError);
  }
  if (stdoutError != 0 && stdoutError != EPIPE) {
    errno = stdoutError;
    throwErrno("writing the report to standard output");
  }
}

void putReport(const std::string& reportName, const ReportLines& lines, int stdoutFd) {
  ReportFile file = openReportFile(reportName);
  for (const std::string& line : lines) writeLine(file.stream, line);
  placeReportFile(file, stdoutFd);
}

void putTextReport(ReportKind kind, const ReportTexts& texts, const std::string& filters, const ReportTally& tally,
                   const std::string& madeAt, const std::string& damageNote, const ReportLines& beforeFooter,
                   int stdoutFd) {
  ReportFile file = openReportFile(texts.reportName);
  try {
    if (worthLayingOutSideBySide(kind, tally)) {
      streamDetailReportSideBySide(file.stream, texts, filters, tally, madeAt, damageNote, beforeFooter,
                                   helperProcessors());
    } else {
      streamReport(file.stream, kind, texts, filters, tally, madeAt, damageNote, beforeFooter);
    }
  } catch (...) {
    dropReportFile(file);
    throw;
  }
  placeReportFile(file, stdoutFd);
}

void putReportFile(const std::string& name, const std::string& bytes) {
  // Unnamed until it is whole, as the report itself.
  WorkFile file = createWorkFile(".", name, kReportWorkTag);
  if (const int fileError = writeAll(file.file.fd, bytes.data(), bytes.size()); fileError != 0) {
    errno = fileError;
    throwErrno("writing " + name);
  }
  struct stat existing {};
  if (::lstat(name.c_str(), &existing) == 0) {
    if (isReadOnlyFile(name, existing)) {
      const std::string kept = keepWorkFile(file, kKeptReportTag);
      throw ModuleStop{kReadOnlyReportStatus,
                       printableText(name) + " exists and is read-only, so it is not replaced; the new file is in " +
                           printableText(kept),
                       false};
    }
    if (S_ISREG(existing.st_mode)) (void)::fchmod(file.file.fd, existing.st_mode & 07777);
  }
  commitWorkFile(file, true);
}

WorkFile writeReportWorkFile(const std::string& name, const std::string& bytes) {
  WorkFile file = createWorkFile(".", name, kReportWorkTag);
  if (const int fileError = writeAll(file.file.fd, bytes.data(), bytes.size()); fileError != 0) {
    errno = fileError;
    throwErrno("writing " + name);
  }
  // The disk writes this file while the next is laid out.
  (void)::sync_file_range(file.file.fd, 0, static_cast<off_t>(bytes.size()), SYNC_FILE_RANGE_WRITE);
  return file;
}

void placeReportWorkFiles(std::vector<WorkFile>& files, std::optional<ModuleStop>& firstStop) {
  try {
    for (WorkFile& file : files) {
      syncWorkFile(file);
      const std::string& name = file.target;
      struct stat existing {};
      if (::lstat(name.c_str(), &existing) == 0) {
        if (isReadOnlyFile(name, existing)) {
          const std::string kept = keepWorkFile(file, kKeptReportTag);
          if (!firstStop) {
            firstStop = ModuleStop{kReadOnlyReportStatus,
                                   printableText(name) +
                                       " exists and is read-only, so it is not replaced; the new file is in " +
                                       printableText(kept),
                                   false};
          }
          continue;
        }
        if (S_ISREG(existing.st_mode)) (void)::fchmod(file.file.fd, existing.st_mode & 07777);
      }
      nameSyncedWorkFile(file, true);
    }
  } catch (...) {
    (void)syncDirectoryIfPossible(".");
    throw;
  }
  (void)syncDirectoryIfPossible(".");
}
