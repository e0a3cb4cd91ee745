// Copies the kept records of the period into DL3.TMP.
#pragma once

#include <cstdint>
#include <string>

#include "percent.h"
#include "run_context.h"

// Every record of the period is read once from context.logFile, in
// ascending order; those the address limits and the request keep (only the
// areas with dups for DUPS) are all written to context.extractFile when it
// returns.
void buildExtract(RunContext& context, const ReportRequest& request, const PeriodRecords& period);

// The progress line on row 1 for record n of the period: "Reading record #",
// the number, and from column 31 the share of the period done ("###.#").
void showExtractProgress(std::int64_t n, const PeriodRecords& period);

// The share of the period done at record n as row 1 shows it: record n
// is (n - startRecord) of the span endRecord - startRecord, "###.#".
std::string percentDoneText(std::int64_t n, const PeriodRecords& period);
