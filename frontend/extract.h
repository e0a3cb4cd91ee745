// Copies the kept records of the period into DL3.TMP.
#pragma once

#include <cstdint>
#include <string>

#include "run_context.h"

// Every record of the period is read once, in ascending order; the kept
// ones are all written to DL3.TMP when it returns.
void buildExtract(RunContext& context, const PeriodRecords& period);

// The progress line on row 1 for record n of the period: "Reading record #",
// the number, and from column 31 the share of the period done ("###.#").
void showExtractProgress(std::int64_t n, const PeriodRecords& period);

// The share of the period done at record n: (n - startRecord) / span * 100,
// in extended precision without rounding between the steps.
long double percentDone(std::int64_t n, const PeriodRecords& period);

// The percent text of the progress line, for records taken in ascending
// order. The text only grows along the period and changes at most about a
// thousand times, so it is formatted again only past the last record known
// to show the same text.
struct PercentText {
  std::string text;
  std::int64_t firstRecord = 0;  // records firstRecord to lastRecord show `text`
  std::int64_t lastRecord = -1;
};
const std::string& percentTextAt(PercentText& cache, std::int64_t n, const PeriodRecords& period);
