// DETAIL2: the detailed echomail traffic report, one line per address and
// area (see report.h).
#include "report.h"

int main(int argc, char** argv) { return runReportModule(ReportKind::Detail, argc, argv); }
