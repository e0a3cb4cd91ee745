// Copies the kept records of the period into DL3.TMP.
#pragma once

#include "run_context.h"

void buildExtract(RunContext& context, const PeriodRecords& period);
