// Putting a report in place.
#include "report_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cp437.h"
#include "failure.h"
#include "output_charset.h"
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
    const int fd = ::open(workName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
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
  std::string bytes;
  std::size_t size = 0;
  for (const std::string& line : lines) size += line.size() + 1;
  bytes.reserve(size);
  for (const std::string& line : lines) bytes.append(line).push_back('\n');

  std::string workName;
  const int fd = createWorkFile(reportName, workName);
  int fileError = 0;
  writeAllTo(fd, bytes.data(), bytes.size(), fileError);
  if (fileError == 0 && ::fdatasync(fd) != 0 && errno != EINVAL) fileError = errno;
  if (::close(fd) != 0 && fileError == 0) fileError = errno;
  if (fileError != 0) {
    ::unlink(workName.c_str());
    errno = fileError;
    throwErrno("writing " + reportName);
  }

  const bool terminal = ::isatty(stdoutFd) == 1;
  int stdoutError = 0;
  if (terminal || textOutputIsUtf8()) {
    // Line by line: the line feeds stay line feeds, every byte of a line
    // is shown as its character; a pipe gets the same where the locale's
    // character set is UTF-8.
    std::string shown;
    shown.reserve(bytes.size() + bytes.size() / 8);
    for (const std::string& line : lines) shown.append(codePage437ToUtf8(line)).push_back('\n');
    writeAllTo(stdoutFd, shown.data(), shown.size(), stdoutError);
  } else {
    writeAllTo(stdoutFd, bytes.data(), bytes.size(), stdoutError);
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
