// The files a report module writes beside the text report when
// REPORTFORMATS asks for them: for a report NAME, NAME.html, NAME.json and
// NAME.<table>.csv (addresses, areas, days, and links for the detailed
// report). Each is put in place as the text report is (report_output.h):
// whole or not at all, a read-only file of its name kept.
#pragma once

#include <string>
#include <vector>

#include "report_figures.h"
#include "report_formats.h"

// The names of the files, in the order they are written.
std::vector<std::string> reportFormatFileNames(ReportKind kind, const std::string& reportName,
                                               const ReportFormats& formats);

// Lays out and writes the files. A read-only file does not stop the
// others: the first such file's ModuleStop (75) is thrown after all were
// tried. Failures of the files throw RunError.
void putReportFormats(const ReportSource& source, const ReportFormats& formats);

// When the report was made, for `now`, as the text report's last line
// writes it and in ISO 8601 with the local offset.
ReportMade reportMadeAt(std::int64_t now);
