// Finds the first and the last log record of the requested period.
#pragma once

#include "run_context.h"

// Runs the four scans and the two checks; throws ProgramStop(1) after
// "Major Malfunction with those dates!" or "Not enough valid data ...".
PeriodRecords findPeriod(RunContext& context);
