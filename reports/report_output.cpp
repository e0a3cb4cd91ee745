// Putting a report in place.
#include "report_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cp437.h"
#include "descriptor.h"
#include "failure.h"
#include "output_charset.h"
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

}  // namespace

void putReport(const std::string& reportName, const ReportLines& lines, int stdoutFd) {
  std::string bytes;
  std::size_t size = 0;
  for (const std::string& line : lines) size += line.size() + 1;
  bytes.reserve(size);
  for (const std::string& line : lines) bytes.append(line).push_back('\n');

  // Unnamed until the whole report is in it: a kill leaves no piece of a
  // report behind.
  WorkFile file = createWorkFile(".", reportName, kReportWorkTag);
  if (const int fileError = writeAll(file.file.fd, bytes.data(), bytes.size()); fileError != 0) {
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
      const std::string kept = keepWorkFile(file, kKeptReportTag);
      throw ModuleStop{kReadOnlyReportStatus,
                       printableText(reportName) +
                           " exists and is read-only, so it is not replaced; the new report is in " +
                           printableText(kept),
                       false};
    }
    // The report of a year ago keeps the mode its owner gave it.
    if (S_ISREG(existing.st_mode)) (void)::fchmod(file.file.fd, existing.st_mode & 07777);
  }
  commitWorkFile(file, true);
  if (terminal && stdoutError == 0) {
    const std::string written = codePage437ToUtf8("Report written to " + printableText(reportName)) + "\n";
    writeAllTo(stdoutFd, written.data(), written.size(), stdoutError);
  }
  if (stdoutError != 0 && stdoutError != EPIPE) {
    errno = stdoutError;
    throwErrno("writing the report to standard output");
  }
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
