// The spine of a run: console start, scratch files, the log and its span,
// the command words and the date normalisation.
#pragma once

#include <string>
#include <vector>

#include "mailer_files.h"
#include "run_context.h"

// Clears the screen and shows "Initializing...".
void startRun();
// Neither DL3.TMP nor DL3.TST exists afterwards, under any case of the
// names; a file hard-linked to either keeps its bytes.
void clearScratchFiles();
// Opens HUBMAIL.DL3 as the directory holds it, in whatever case (created
// empty as a new file when missing), and a new DL3.TMP, and counts the
// log's whole records: context.logFile, extractFile and logRecordCount.
void openLogAndExtract(RunContext& context);
// The dates of the first and the last dated record.
LogSpan findLogSpan(RecordFile& logFile, std::int64_t logRecordCount);
// Both period dates in compact form YYMMDD when the start date holds a "-".
void normaliseDates(ReportRequest& request);
