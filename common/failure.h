// How a run of either program stops.
//
// Failures the programs do not test for themselves are thrown as one plain
// value, RunError, from the file, number and text helpers, and caught only
// in each program's main, which shows the error report and ends the run
// with the error number as its exit status. The programs' own stops (the
// usage text, an undefined word, the period search messages) are thrown as
// ProgramStop and likewise end in main.
#pragma once

#include <string>

// Error numbers of the error report.
enum ErrorNumber : int {
  kErrIllegalFunctionCall = 5,
  kErrOverflow = 6,
  kErrOutOfMemory = 7,
  kErrDivisionByZero = 11,
  kErrFileNotFound = 53,
  kErrFileAlreadyExists = 58,
  kErrDiskFull = 61,
  kErrInputPastEnd = 62,
  kErrPathFileAccess = 75,
  kErrPathNotFound = 76,
};

struct RunError {
  int number = 0;
  // The step that failed in plain words, naming its file where there is
  // one: "opening hubmail.aut", "writing DL3.TMP".
  std::string place;
};

struct ProgramStop {
  int exitCode = 0;
  // Why the run ends without a report, in a line for standard error in
  // batch use (the screen has already said it); empty: nothing to add.
  std::string why;
};

// The kind of an error number in words: 53 gives "file not found".
std::string errorKindText(int number);

// An errno value as an error number: ENOENT 53, EEXIST 58, ENOSPC, EDQUOT
// and EFBIG 61, EACCES, EPERM, EROFS, ETXTBSY and ELOOP 75, ENOTDIR 76,
// ENOMEM 7; anything else is a path/file access error, 75.
int errorNumberFromErrno(int errnoValue);

// Throws RunError for the current errno: throwErrno("opening HUBMAIL.DL3").
[[noreturn]] void throwErrno(const std::string& place);

// The text of the error report: "Error 53 opening hubmail.aut: file not found".
std::string errorReportText(const RunError& error);

// Whether the error report line also goes to standard error: when
// standard output (`outFd`) is not a terminal and standard error (`errFd`)
// is open on another file, so that a batch job that sends the screen to
// /dev/null (cron) still hands the error on. Never when both are the same
// file (2>&1): the line would show twice.
bool errorReportAlsoOnStandardError(int outFd, int errFd);

// Prints the error report on the console at the cursor and ends its line;
// also writes it, as one line, to standard error when
// errorReportAlsoOnStandardError says so for descriptors 1 and 2.
// The caller (main) then ends the run with error.number as exit status.
// The one step here that needs the console, so it is built apart
// (error_report.cpp): a program without a screen, such as LSORT, links the
// rest of this module alone.
void showErrorReport(const RunError& error);
