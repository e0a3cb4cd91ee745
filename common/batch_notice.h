// What a run that ends without a report says on standard error in batch
// use: a cron job that sends the screen to /dev/null still hears why.
//
// The screen keeps its own lines; standard error gets one more line when
// errorReportAlsoOnStandardError says so for descriptors 1 and 2 (standard
// output not a terminal, standard error another file), as for the error
// report.
#pragma once

#include <string>
#include <string_view>

// Writes "<program>: <text>" and a line feed to standard error in batch
// use; nothing for an empty text. The text is code page 437, written as
// UTF-8 where the locale's character set is UTF-8 (textOutputIsUtf8).
void noteOnStandardError(std::string_view program, std::string_view text);

// Writes "<program>: <text>" and a line feed to standard error whatever
// standard output is: the refusal of a setting before any work, which has
// no screen to say it on.
void refusalOnStandardError(std::string_view program, std::string_view text);

// The hint added to a run that found no usable period: with the century
// window unset every year of the log is 19YY, which a log of the 2000s
// never matches. Given for a clock (`today`, MM-DD-YYYY) in the 2000s with
// the window unset (`pivot` 0); else "".
std::string centuryHint(int pivot, std::string_view today);

// What a run says on standard error for a log it did not find and created
// empty: "<log> was missing and has been created empty".
std::string createdEmptyText(const std::string& logName);
