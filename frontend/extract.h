// Copies the kept records of the period into DL3.TMP.
#pragma once

#include <cstdint>
#include <string>

#include "percent.h"
#include "run_context.h"

// Every record of the period is read once, in ascending order; the kept
// ones are all written to DL3.TMP when it returns.
void buildExtract(RunContext& context, const PeriodRecords& period);

// The progress line on row 1 for record n of the period: "Reading record #",
// the number, and from column 31 the share of the period done ("###.#").
void showExtractProgress(std::int64_t n, const PeriodRecords& period);

// The share of the period done at record n as row 1 shows it: record n
// is (n - startRecord) of the span endRecord - startRecord, "###.#".
std::string percentDoneText(std::int64_t n, const PeriodRecords& period);
