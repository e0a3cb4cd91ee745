// The report modules DETAIL2 and SUMMARY2: the echomail traffic report
// printed from the sorted extract DL3.TST that mtally leaves behind.
//
// Each module takes the six texts mtally hands over as its six arguments:
// the first and the last date of the period (MM-DD-YYYY), lines 5 to 7 of
// hubmail.aut and the report name. It reads DL3.TST from the current
// directory in one pass (41-byte records sorted by zone, net, node, point
// and area) and writes the report to standard output and to a file of the
// report's name in the current directory. The file is written beside its
// name and renamed into place when complete, so it is there whole or not
// at all. Every line of a report has at most 79 columns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class ReportKind { Detail, Summary };

inline constexpr const char* kSortedExtractName = "DL3.TST";
inline constexpr int kReportWidth = 79;

// The six texts, in the order mtally hands them over.
struct ReportTexts {
  std::string periodFirstDate;
  std::string periodLastDate;
  std::string configLine5;
  std::string configLine6;
  std::string configLine7;
  std::string reportName;
};

// How a module stops on its own: a message for standard error (one line)
// and the exit status; `showUsage` adds the usage line.
struct ModuleStop {
  int exitStatus = 1;
  std::string message;
  bool showUsage = false;
};

// The whole run of a module: arguments, report, messages; gives the exit
// status for main. 0 after a report, 2 for a wrong call, 1 when DL3.TST is
// missing, the error number after a failure of the files.
int runReportModule(ReportKind kind, int argc, char** argv);

// The six arguments as texts; any other number throws ModuleStop (2, with
// the usage line), and so does a report name that is no plain file name of
// the current directory.
ReportTexts reportTextsFromArguments(int argc, char** argv);

// Reads `extractName` and writes the report (standard output is `stdoutFd`).
// A missing extract throws ModuleStop (1); failures of the files throw
// RunError. Remarks about the extract (a partial record at its end) go to
// standard error.
void writeReport(ReportKind kind, const ReportTexts& texts, const std::string& extractName, int stdoutFd);

// ---- pieces of the report ----

// zone:net/node, with .point when the point is not 0.
std::string addressText(std::int16_t zone, std::int16_t net, std::int16_t node, std::int16_t point);

// The system's address zone:net/node when the three lines are all numbers
// (digits only), else "".
std::string systemAddress(std::string_view line5, std::string_view line6, std::string_view line7);

// The number of days from the first to the last date of the period, both
// counted, when both are real dates MM-DD-YYYY and the last is not before
// the first; 0 otherwise.
std::int64_t periodDays(std::string_view firstDate, std::string_view lastDate);

// Traffic per day with one decimal, rounded half up: 45 over 28 days gives
// "1.6". `days` above 0.
std::string perDayText(std::int64_t traffic, std::int64_t days);

// A part of a whole as a percentage with one decimal ("12.3%"), or "-"
// when the whole is not above 0.
std::string shareText(std::int64_t part, std::int64_t whole);

// A bar of a part drawn to the scale of the largest part, which has the
// full `width` of "#"; rounded, and at least one "#" for any part above 0.
std::string shareBar(std::int64_t part, std::int64_t largest, int width);

// A text as it can stand in a report line: a zero byte as a blank, other
// control bytes as ".".
std::string printableText(std::string_view text);

// The header of a report: title and report name, system, period, and the
// note of a duplicates report; each line of at most 79 columns.
std::vector<std::string> reportHeader(ReportKind kind, const ReportTexts& texts);
