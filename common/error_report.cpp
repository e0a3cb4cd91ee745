// The error report on the console.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "console.h"
#include "descriptor.h"
#include "failure.h"

void showErrorReport(const RunError& error) {
  const std::string text = errorReportText(error);
  printText(text);
  endLine();
  if (errorReportAlsoOnStandardError(STDOUT_FILENO, STDERR_FILENO)) {
    const std::string line = text + "\n";
    // Standard error that is gone leaves the report on the screen alone.
    (void)writeAll(STDERR_FILENO, line.data(), line.size());
  }
}
