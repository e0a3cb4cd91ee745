// The tables of the reports, each laid out from a tally as lines of text
// (code page 437 bytes, at most 79 columns, no trailing blank). A test can
// call each with a tally it built by hand.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hand_over.h"
#include "report_line.h"
#include "report_stream.h"
#include "report_tally.h"

enum class ReportKind { Detail, Summary };

// The six texts, in the order mtally hands them over.
using ReportTexts = HandOverTexts;

// The system's address zone:net/node when the three lines are all numbers
// (digits only), else "".
std::string systemAddress(std::string_view line5, std::string_view line6, std::string_view line7);

// Whether the report counts only areas with duplicates: its name holds
// "_DUP", the part mtally gives it for the word DUPS.
bool isDuplicatesReport(std::string_view reportName);

// The header: title and report name, system, period (in words when it
// cannot be placed), the filters in force when `filters` is not "", and
// `damageNote` when it is not "" (mtally found the log out of line).
ReportLines reportHeader(ReportKind kind, const ReportTexts& texts, const std::string& filters,
                         const std::string& damageNote = "");

// SUMMARY2's address table: one line per address with its areas, traffic,
// dups, duplicates rate, traffic per day of the period (`days`, "-" when
// 0), share of all traffic and a bar; the legend and the total line.
ReportLines summaryAddressTable(const ReportTally& tally, std::int64_t days);

// DETAIL2's blocks: each address with its areas in the extract's order and
// the address's total, then the grand total. Needs the links.
ReportLines detailAddressBlocks(const ReportTally& tally);

// The count of addresses, areas and records, between two rules.
ReportLines tallyCounts(const ReportTally& tally);

// The areas across all links, ranked by traffic (ties by the name's
// bytes): links, traffic, dups, duplicates rate, share of all traffic and a
// bar, then the total. With `withLinks` (the links kept), each area is
// followed by its links ranked by traffic (ties by address).
ReportLines areaTable(const ReportTally& tally, bool withLinks);

// Traffic by day of the period, or by week (Monday to Sunday) for a period
// of more than 62 days, or by month for one of more than 190 days; bars
// scaled to the busiest line, the busiest and the quietest line named
// below. Needs the days kept.
ReportLines trafficByTimeTable(const ReportTally& tally, const PeriodFrame& period);

// The end: a truncated last record named, and the last line: when the
// report was made (`madeAt`, "12-22-2026 07:43") by which program and
// version.
ReportLines reportFooter(ReportKind kind, const ReportTally& tally, const std::string& madeAt);

// The whole report.
ReportLines reportLines(ReportKind kind, const ReportTexts& texts, const std::string& filters, const ReportTally& tally,
                        const std::string& madeAt, const std::string& damageNote = "",
                        const ReportLines& beforeFooter = {});

// The whole report into a stream, line by line as it is laid out: the
// same lines as reportLines, never all held at once. `damageNote` goes in
// the header when it is not ""; `beforeFooter` (the table against the
// period before, from the traffic store) comes just before the footer.
void streamReport(ReportStream& out, ReportKind kind, const ReportTexts& texts, const std::string& filters,
                  const ReportTally& tally, const std::string& madeAt, const std::string& damageNote = "",
                  const ReportLines& beforeFooter = {});

// The footer's part of streamReport: `beforeFooter`, then the footer.
void streamReportEnd(ReportStream& out, ReportKind kind, const ReportTally& tally, const std::string& madeAt,
                     const ReportLines& beforeFooter = {});

// The detailed report in pieces that can be laid out apart and put one
// after another (report_sections.h): the opening (header and the blocks'
// column heads); the blocks of the addresses from `fromAddress` to before
// `toAddress`, whose first link is tally.links[nextLink] (`nextLink` is
// left at the next address's first); the middle (the grand total, the counts and
// the area table's heads); the ranked areas from `fromRank` to before
// `toRank` with their links; the closing (the area table's total and
// legend, then streamReportEnd). In that order they are streamReport's
// lines of a detailed report with traffic.
void layDetailOpening(ReportStream& out, const ReportTexts& texts, const std::string& filters,
                      const std::string& damageNote);
std::vector<LineCell> areaNameCells(const ReportTally& tally);  // the blocks' area names, per area
void layDetailBlockRows(ReportStream& out, const ReportTally& tally, const std::vector<LineCell>& areaNames,
                        std::size_t fromAddress, std::size_t toAddress, std::size_t& nextLink);
void layDetailMiddle(ReportStream& out, const ReportTally& tally);
void layDetailClosing(ReportStream& out, const ReportTally& tally, const std::string& madeAt,
                      const ReportLines& beforeFooter);

// The order of the area table, worked out once for all its pieces: the
// areas ranked, and each area's links gathered (ranked by the piece that
// lays the area out, so that pieces of other areas can be laid out at the
// same time).
struct AreaRanking {
  struct Link {
    std::int64_t traffic;
    std::int64_t dups;
    std::uint32_t address;
  };
  bool withLinks = false;
  std::vector<std::uint32_t> order;    // indexes into tally.areas, by rank
  std::vector<std::size_t> firstLink;  // per area, its first in `links`; one more for the end
  std::vector<Link> links;             // gathered by area, when with links
  std::vector<LineCell> addresses;     // each address's cell, when with links
  std::int64_t busiest = 0;            // the largest traffic of an area
};
AreaRanking rankAreas(const ReportTally& tally, bool withLinks);
void layAreaTableHead(ReportStream& out, bool withLinks);
void layAreaRows(ReportStream& out, const ReportTally& tally, AreaRanking& ranking, std::size_t fromRank,
                 std::size_t toRank);
void layAreaTableEnd(ReportStream& out, const ReportTally& tally, bool withLinks);
