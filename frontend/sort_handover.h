// Has LSORT sort DL3.TMP into DL3.TST and hands over to the report module.
#pragma once

#include "run_context.h"

// Does not return when the hand-over succeeds.
void sortAndHandOver(RunContext& context, const PeriodRecords& period);
