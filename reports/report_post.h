// Posting the report just written into an echo area, when POSTAREA is set
// (post.h says how the packet is made and put in place).
#pragma once

#include <string>

#include "report_formats.h"
#include "report_layout.h"

// The subject a report is posted under by default: "Echomail traffic,
// summary, 11-01-2026 through 11-30-2026".
std::string reportPostSubject(ReportKind kind, const ReportTexts& texts);

// With POSTAREA unset, just writeReport (report.h), `damageNote` and `formats` as there. With it set, the POST
// settings are checked first (a bad one throws ModuleStop (2) before any
// file is touched), the report is written, and then the report file is
// posted: one packet in POSTDIR, its messages from and to the system's
// address as the configuration lines give it unless POSTADDRESS and
// POSTTOADDRESS say otherwise. A failed posting throws RunError (or
// ModuleStop for a serial file that holds no serial); the report file
// stays. On a terminal, standard output then names the packet.
void writeAndPostReport(ReportKind kind, const ReportTexts& texts, const std::string& filters,
                        const std::string& extractName, int stdoutFd, const std::string& damageNote = "",
                        const ReportFormats& formats = {});
