// The report modules DETAIL2 and SUMMARY2: the echomail traffic report
// printed from the sorted extract DL3.TST that mtally leaves behind.
//
// Each module takes the six texts mtally hands over as its six arguments:
// the first and the last date of the period (MM-DD-YYYY), lines 5 to 7 of
// hubmail.aut and the report name. It reads DL3.TST from the current
// directory in one pass into tallies (report_tally.h), lays them out as
// tables (report_layout.h) and puts the report in a file of the report's
// name in the current directory and on standard output (report_output.h).
#pragma once

#include <string>

#include "mailer_files.h"
#include "report_formats.h"
#include "report_layout.h"
#include "report_output.h"
#include "report_tally.h"
#include "report_text.h"

// The whole run of a module: --help and --version, the century window,
// arguments, filters, report, messages; gives the exit status for main.
// 0 after a report (and after --help, --version), 2 for a wrong call or a
// bad PIVOTYEAR or REPORTFORMATS, 1 when DL3.TST is missing or out of
// order, 75 when a read-only report (or a file beside it) keeps its name,
// the error number after a failure of the files.
int runReportModule(ReportKind kind, int argc, char** argv);

// The six arguments as texts; any other number throws ModuleStop (2, with
// the usage line), and so does a report name that is no plain file name of
// the current directory.
ReportTexts reportTextsFromArguments(int argc, char** argv);

// Reads `extractName` and puts the report in place (standard output is
// `stdoutFd`). A missing extract or one out of order throws ModuleStop
// (1); failures of the files throw RunError. Remarks about the extract (a
// partial record at its end) go to standard error as well. `damageNote`
// goes in the header when it is not "". The files REPORTFORMATS asks for
// follow the report (report_files.h).
void writeReport(ReportKind kind, const ReportTexts& texts, const std::string& filters, const std::string& extractName,
                 int stdoutFd, const std::string& damageNote = "", const ReportFormats& formats = {});

// The header's line when mtally found the log out of line (its variable
// kLogDamageVariable holds the byte where the damage showed), else "".
std::string logDamageNoteFromEnvironment();
