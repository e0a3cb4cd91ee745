// The error report on the console.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "console.h"
#include "failure.h"

void showErrorReport(const RunError& error) {
  const std::string text = errorReportText(error);
  printText(text);
  endLine();
  if (errorReportAlsoOnStandardError(STDOUT_FILENO, STDERR_FILENO)) {
    const std::string line = text + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t put = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;  // standard error is gone: the screen still has the report
      done += static_cast<std::size_t>(put);
    }
  }
}
