// DETAIL2: the detailed echomail traffic report, each address with its
// areas, then the areas across all links (see report.h).
#include "process_setup.h"
#include "report.h"

int main(int argc, char** argv) {
  ensureStandardDescriptors();
  return runReportModule(ReportKind::Detail, argc, argv);
}
