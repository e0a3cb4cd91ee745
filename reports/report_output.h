// Putting a report in place: its file in the current directory and
// standard output.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "report_layout.h"
#include "report_stream.h"
#include "work_file.h"

// How a module stops on its own: a message for standard error (one line)
// and the exit status; `showUsage` adds the usage line.
struct ModuleStop {
  int exitStatus = 1;
  std::string message;
  bool showUsage = false;
};

// The exit status when an existing read-only report keeps its name.
inline constexpr int kReadOnlyReportStatus = 75;

// The report file's work names are NAME.report-PID-N (where the file
// system has no unnamed files); a new report kept beside a read-only one is
// NAME.part-PID-N, which no clean-up removes.
inline constexpr const char* kReportWorkTag = "report";
inline constexpr const char* kKeptReportTag = "part";

// Writes the lines (each ended by a line feed) into a new file beside
// `reportName`, then to standard output, then gives the file its name:
// the whole report or nothing, and an existing report of that name keeps
// its mode. A report of that name that is read-only is not replaced: that
// throws ModuleStop (75) naming the file the new report stays in. On a
// terminal, standard output gets code page 437 as UTF-8 and then the line
// "Report written to NAME"; anything else gets the same UTF-8 where the
// locale's character set is UTF-8 (textOutputIsUtf8), else the file's
// bytes. Failures of the file throw RunError (the work file removed); a
// reader of standard output that goes away does not spoil the file. The
// file has no name of its own until it is complete (work_file.h) and takes
// the report's name in one step, so a run that is killed leaves no piece
// of a report.
void putReport(const std::string& reportName, const ReportLines& lines, int stdoutFd);

// The same in steps, for a report laid out while it is written: the work
// file beside `reportName` with a stream into it; then, once every line is
// in the stream, the file copied to standard output (read back a buffer at
// a time) and put in place, with the same messages and failures as
// putReport. A report that cannot be finished is dropped with its work
// file.
struct ReportFile {
  std::string reportName;
  WorkFile work;
  ReportStream stream;
};
ReportFile openReportFile(const std::string& reportName);
void placeReportFile(ReportFile& file, int stdoutFd);
void dropReportFile(ReportFile& file);

// The text report laid out straight into its work file (streamReport),
// then put in place as putReport does: the same bytes in the same places,
// in memory that does not grow with the report.
void putTextReport(ReportKind kind, const ReportTexts& texts, const std::string& filters, const ReportTally& tally,
                   const std::string& madeAt, const std::string& damageNote, const ReportLines& beforeFooter,
                   int stdoutFd);

// Puts `bytes` in a file of `name` beside the report under the report's
// own rules (a new file beside it, then the name; an existing file keeps
// its mode, a read-only one is not replaced: ModuleStop 75 naming the file
// the new bytes stay in; a failure removes the work file), without
// standard output.
void putReportFile(const std::string& name, const std::string& bytes);

// The same for several files that take their names together, so that
// they share the waits for the disk: each written to a work file as it is
// laid out, its writing to the disk begun (writeReportWorkFile, failures
// throw RunError); then, in their order, each synced and given its name or
// kept beside a read-only one (the first such ModuleStop in `firstStop`),
// and their directory synced once (placeReportWorkFiles). A failure of
// one throws RunError after the directory of those put in place before it
// is synced.
WorkFile writeReportWorkFile(const std::string& name, const std::string& bytes);
void placeReportWorkFiles(std::vector<WorkFile>& files, std::optional<ModuleStop>& firstStop);
