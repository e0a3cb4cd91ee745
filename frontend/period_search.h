// Finds the first and the last log record of the requested period.
#pragma once

#include <cstdint>
#include <string_view>

#include "run_context.h"

// Runs the four scans and the two checks on the run's log for the
// request's dates (compact, YYMMDD), noting what it reads in
// context.logDamage; throws ProgramStop(1) after "Major Malfunction with
// those dates!" or "Not enough valid data ...".
PeriodRecords findPeriod(RunContext& context, const ReportRequest& request);

// The same search on its pieces: the open log, its number of whole records
// and the period dates as compact dates YYMMDD; the records it reads are
// noted in `damage` when one is given.
PeriodRecords searchPeriod(RecordFile& logFile, std::int64_t logRecordCount, std::string_view startDate,
                           std::string_view endDate, LogDamage* damage = nullptr);
