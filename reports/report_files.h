// The files a report module writes beside the text report when
// REPORTFORMATS asks for them: for a report NAME, NAME.html, NAME.json and
// NAME.<table>.csv (addresses, areas, days, and links for the detailed
// report). Each is put in place as the text report is (report_output.h):
// whole or not at all, a read-only file of its name kept.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "report_figures.h"
#include "report_formats.h"

// The names of the files, in the order they are written.
std::vector<std::string> reportFormatFileNames(ReportKind kind, const std::string& reportName,
                                               const ReportFormats& formats);

// The files being laid out: the page, the JSON and the CSV tables each on
// a helper thread of its own (report_threads.h), started before the text
// report is written so that they are laid out meanwhile; in line, when
// putReportFormats takes them, where no helper may run. `source` and what
// it refers to stay unchanged until then. A layout still running when this
// ends is waited for.
struct ReportFormatLayouts {
  struct Layout;
  std::vector<std::unique_ptr<Layout>> layouts;
  ReportFormatLayouts();
  ReportFormatLayouts(ReportFormatLayouts&&) noexcept;
  ReportFormatLayouts& operator=(ReportFormatLayouts&&) noexcept;
  ~ReportFormatLayouts();
};
ReportFormatLayouts startReportFormats(const ReportSource& source, const ReportFormats& formats);

// Writes the files in their order once all are laid out. A layout that
// failed is thrown, the first in that order, before any file is written. A
// read-only file does not stop the others: the first such file's
// ModuleStop (75) is thrown after all were tried. Failures of the files
// throw RunError.
void putReportFormats(ReportFormatLayouts& layouts);

// Lays out and writes the files, one after the other.
void putReportFormats(const ReportSource& source, const ReportFormats& formats);

// When the report was made, for `now`, as the text report's last line
// writes it and in ISO 8601 with the local offset.
ReportMade reportMadeAt(std::int64_t now);
