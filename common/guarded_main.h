// How each program's main ends a run that a stop or a failure cut short.
//
// main runs its phases in one try block and ends it with
//   catch (...) { return exitStatusOfConsoleRun("mtally", "running mtally"); }
// These functions must be called from inside a catch handler: they rethrow
// the exception in flight, give it its words and give the exit status. An
// exception of any other kind goes on out of main, as it would without
// them.
#pragma once

#include <string>

// For a program with a screen (mtally, logmend): ProgramStop ends with its
// exit code, its reason said on standard error as `program`'s in batch use
// (batch_notice.h); RunError shows the error report and ends with the error
// number; running out of memory shows error 7 at `outOfMemoryPlace` ("Error
// 7 running mtally: out of memory"). The console is stopped in every case.
int exitStatusOfConsoleRun(const char* program, const char* outOfMemoryPlace);

// For a program without a screen (LSORT, the report modules): RunError and
// running out of memory (error 7 at `outOfMemoryPlace`) as one line on
// standard error, "PROGRAM: Error 53 opening DL3.TST: file not found",
// followed by `usageLine` on a line of its own when it is not empty; the
// exit status is the error number.
int exitStatusOfPlainRun(const char* program, const char* outOfMemoryPlace, const std::string& usageLine);
