// The report against the period before it, from the traffic store.
//
// When the store exists (mtally.db, or the file MTALLY_HISTORY names),
// SUMMARY2 and DETAIL2 add a table of each area's traffic and of the total
// against the period of the same length just before the report's, read
// from the store under the same filters. With no store the report is as it
// always was.
#pragma once

#include <cstdint>
#include <string>

#include "report_layout.h"
#include "trend_data.h"

// The table, laid out from the period's tally and the figures of the days
// before it (`firstDay` to `lastDay`, day numbers). A test can call it with
// figures it built by hand.
ReportLines previousPeriodTable(const ReportTally& tally, const PeriodTraffic& before, std::int32_t firstDay,
                                std::int32_t lastDay);

// The table that goes before the report's footer when the store exists
// and the period can be placed (none otherwise); a store that cannot be
// read is said in one line instead.
ReportLines previousPeriodLines(const ReportTally& tally, const PeriodFrame& period, bool dupsOnly);
