// SUMMARY2: the echomail traffic summary, one line per address (see
// report.h).
#include "report.h"

int main(int argc, char** argv) { return runReportModule(ReportKind::Summary, argc, argv); }
