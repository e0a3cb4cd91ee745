#include "batch_notice.h"

#include <unistd.h>

#include <cerrno>

#include "cp437.h"
#include "descriptor.h"
#include "failure.h"
#include "output_charset.h"

void noteOnStandardError(std::string_view program, std::string_view text) {
  if (text.empty() || !errorReportAlsoOnStandardError(STDOUT_FILENO, STDERR_FILENO)) return;
  std::string line(program);
  // The text is the screen's, code page 437: shown as the transcript shows
  // it where the locale's character set is UTF-8.
  line.append(": ").append(textOutputIsUtf8() ? codePage437ToUtf8(text) : std::string(text)).append("\n");
  // Standard error that is gone leaves the screen saying it.
  (void)writeAll(STDERR_FILENO, line.data(), line.size());
}

void refusalOnStandardError(std::string_view program, std::string_view text) {
  std::string line(program);
  line.append(": ").append(text).append("\n");
  // Nothing is left to do if standard error is gone.
  (void)writeAll(STDERR_FILENO, line.data(), line.size());
}

std::string centuryHint(int pivot, std::string_view today) {
  // MM-DD-YYYY: the century is characters 7 and 8.
  if (pivot != 0 || today.size() < 10 || today.substr(6, 2) == "19") return "";
  return " (the log's two-digit years are read as 19YY; for a log of the 2000s set PIVOTYEAR, "
         "for instance PIVOTYEAR=80: see mtally(1))";
}

std::string createdEmptyText(const std::string& logName) { return logName + " was missing and has been created empty"; }
