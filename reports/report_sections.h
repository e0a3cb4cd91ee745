// The detailed report laid out by several threads at once: its lines cut
// into pieces of about kPieceLines lines (the opening, runs of address
// blocks, the middle, runs of ranked areas with their links, the closing,
// as report_layout.h lays them out). Helper threads lay the pieces out,
// each into a free buffer of a small pool, while the module's thread
// writes them into the work file strictly in their order, as many at once
// as are ready; the first helper ranks the areas meanwhile, and the
// helpers begin the writeback of what is written. So the file gets the
// same bytes in the same places as from one pass, and the memory is two
// pieces' buffers a helper, whatever the report's length.
#pragma once

#include <cstddef>
#include <string>

#include "report_layout.h"
#include "report_stream.h"
#include "report_tally.h"

// About this many lines a piece; a single address's block or a single
// area with its links is never cut.
inline constexpr std::size_t kPieceLines = 1024;

// Whether the report is long enough that more threads save more than they
// cost to start: the detailed report of thousands of links, where the
// module may run on more than one processor.
bool worthLayingOutSideBySide(ReportKind kind, const ReportTally& tally);

// As streamReport of a detailed report with traffic into `out`, a stream
// into a file (fileStream) at the file's position, on up to `threads`
// threads (the module's own, which writes, among them; at most three
// helpers): the same bytes. Afterwards `written` counts the report's bytes
// too and `error` holds the first failed write, after which nothing more
// is written. A failure of the layout itself is thrown once every helper
// is done; with no helper thread (`threads` 1, or none could start) the
// report is laid out in line by streamReport.
void streamDetailReportSideBySide(ReportStream& out, const ReportTexts& texts, const std::string& filters,
                                  const ReportTally& tally, const std::string& madeAt, const std::string& damageNote,
                                  const ReportLines& beforeFooter, int threads);
