// Putting a report in place.
#include "report_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "console.h"
#include "failure.h"
#include "report_text.h"

namespace {

void writeAllTo(int fd, const char* bytes, std::size_t n, int& error) {
  while (n > 0) {
    const ssize_t put = ::write(fd, bytes, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return;
    }
    bytes += put;
    n -= static_cast<std::size_t>(put);
  }
}

int createWorkFile(const std::string& reportName, std::string& workName) {
  for (int attempt = 0;; ++attempt) {
    workName = reportName + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    const int fd = ::open(workName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST || attempt == 100) throwErrno("creating " + reportName);
  }
}

// A regular file that nobody may write to, or that this process may not
// write to. Root may write any file, so the mode decides for it.
bool isReadOnlyFile(const std::string& name, const struct stat& status) {
  if (!S_ISREG(status.st_mode)) return false;
  if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
  return ::access(name.c_str(), W_OK) != 0 && errno == EACCES;
}

}  // namespace

void putReport(const std::string& reportName, const ReportLines& lines, int stdoutFd) {
  ReportFile file = openReportFile(reportName);
  for (const std::string& line : lines) writeLine(file.stream, line);
  placeReportFile(file, stdoutFd);
}

void putTextReport(ReportKind kind, const ReportTexts& texts, const std::string& filters, const ReportTally& tally,
                   const std::string& madeAt, int stdoutFd) {
  ReportFile file = openReportFile(texts.reportName);
  try {
    streamReport(file.stream, kind, texts, filters, tally, madeAt);
  } catch (...) {
    dropReportFile(file);
    throw;
  }
  placeReportFile(file, stdoutFd);
}

ReportFile openReportFile(const std::string& reportName) {
  ReportFile file;
  file.reportName = reportName;
  file.stream = fileStream(createWorkFile(reportName, file.workName));
  return file;
}

void dropReportFile(ReportFile& file) {
  if (file.stream.fd < 0) return;
  ::close(file.stream.fd);
  file.stream.fd = -1;
  ::unlink(file.workName.c_str());
}

namespace {

// The finished work file to standard output, read back a buffer at a time
// so that the report is never held whole. On a terminal the line feeds
// stay line feeds and every other byte is shown as its character.
int copyToStandardOutput(ReportFile& file, int stdoutFd, bool terminal) {
  std::string& chunk = file.stream.buffer;
  chunk.resize(kReportBufferSize);
  std::string shown;
  int stdoutError = 0;
  for (off_t at = 0; stdoutError == 0;) {
    const ssize_t got = ::pread(file.stream.fd, chunk.data(), chunk.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throwErrno("reading " + file.reportName + " back");
    if (got == 0) break;
    at += got;
    const std::string_view bytes(chunk.data(), static_cast<std::size_t>(got));
    if (!terminal) {
      writeAllTo(stdoutFd, bytes.data(), bytes.size(), stdoutError);
      continue;
    }
    shown.clear();
    for (std::size_t from = 0; from < bytes.size();) {
      const std::size_t end = std::min(bytes.find('\n', from), bytes.size());
      shown.append(codePage437ToUtf8(bytes.substr(from, end - from)));
      if (end < bytes.size()) shown.push_back('\n');
      from = end + 1;
    }
    writeAllTo(stdoutFd, shown.data(), shown.size(), stdoutError);
  }
  chunk.clear();
  return stdoutError;
}

}  // namespace

void placeReportFile(ReportFile& file, int stdoutFd) {
  const std::string& reportName = file.reportName;
  const std::string& workName = file.workName;
  const int fd = file.stream.fd;
  flushStream(file.stream);
  int fileError = file.stream.error;
  if (fileError == 0 && ::fdatasync(fd) != 0 && errno != EINVAL) fileError = errno;
  if (fileError != 0) {
    dropReportFile(file);
    errno = fileError;
    throwErrno("writing " + reportName);
  }

  const bool terminal = ::isatty(stdoutFd) == 1;
  int stdoutError = 0;
  try {
    stdoutError = copyToStandardOutput(file, stdoutFd, terminal);
  } catch (...) {
    dropReportFile(file);
    throw;
  }
  file.stream.fd = -1;
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(workName.c_str());
    errno = error;
    throwErrno("writing " + reportName);
  }

  struct stat existing {};
  if (::lstat(reportName.c_str(), &existing) == 0) {
    if (isReadOnlyFile(reportName, existing)) {
      throw ModuleStop{kReadOnlyReportStatus,
                       printableText(reportName) +
                           " exists and is read-only, so it is not replaced; the new report is in " +
                           printableText(workName),
                       false};
    }
    // The report of a year ago keeps the mode its owner gave it.
    if (S_ISREG(existing.st_mode)) (void)::chmod(workName.c_str(), existing.st_mode & 07777);
  }
  if (::rename(workName.c_str(), reportName.c_str()) != 0) {
    const int error = errno;
    ::unlink(workName.c_str());
    errno = error;
    throwErrno("putting " + reportName + " in place");
  }
  if (terminal && stdoutError == 0) {
    const std::string written = codePage437ToUtf8("Report written to " + printableText(reportName)) + "\n";
    writeAllTo(stdoutFd, written.data(), written.size(), stdoutError);
  }
  if (stdoutError != 0 && stdoutError != EPIPE) {
    errno = stdoutError;
    throwErrno("writing the report to standard output");
  }
}
