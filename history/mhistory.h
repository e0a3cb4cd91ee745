// mhistory: keeps the mailer's traffic in the store across runs and
// reports its trends.
//
//   mhistory update            reads the log into the store (made when missing)
//   mhistory report [MONTHS] [DUPS]   the trend report, MONTHS 1 to 240 (13)
//
// The update runs under the mailer directory's lock, as mtally and logmend
// do. The report reads the store only; it is written to TRENDS.DDD (the day
// of the year) in the current directory and to standard output.
#pragma once

// The whole run: gives the exit status for main. 0 after an update or a
// report (and --help, --version), 1 when the store is missing, refused or
// fails, or the directory is in use, 2 for a wrong call or a bad
// PIVOTYEAR or QUIETDAYS, the error number after a failure of the files.
int runHistoryProgram(int argc, char** argv);
