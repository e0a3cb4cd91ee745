// SUMMARY2: the echomail traffic summary, one line per address, the areas
// across all links and the traffic by day (see report.h).
#include "process_setup.h"
#include "report.h"

int main(int argc, char** argv) {
  ensureStandardDescriptors();
  return runReportModule(ReportKind::Summary, argc, argv);
}
