// The lines of a report on their way out: appended one at a time to one
// buffer, which goes to the report's work file each time it fills, so that
// a report of any length takes the same memory. A caller that wants the
// lines themselves (a test, a layout that still works on whole lines)
// collects them in a vector instead.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

using ReportLines = std::vector<std::string>;

// Written out whenever this much is held: large enough that the writes
// cost little beside the layout, small beside the modules' memory limit.
inline constexpr std::size_t kReportBufferSize = std::size_t{1} << 18;

struct ReportStream {
  ReportLines* collected = nullptr;  // collecting: each line is kept here
  int fd = -1;                       // else the bytes go to this file
  std::string buffer;                // bytes not yet written
  int error = 0;                     // errno of the first failed write; nothing is written after it
  off_t written = 0;                 // bytes written so far
  bool held = false;                 // holding: the lines stay in `buffer`, never written
};

// A stream that keeps its lines in `lines`.
ReportStream collectingStream(ReportLines& lines);

// A stream into the open file `fd`.
ReportStream fileStream(int fd);

// A stream that holds its lines' bytes in its buffer, each ended by a line
// feed, for its owner to write where they go: a piece of a report laid
// out beside the others (report_sections.h).
ReportStream holdingStream();

// Puts `line` and a line feed into the stream, as it is.
void writeLine(ReportStream& out, std::string_view line);

// Writes what the buffer holds; a failure is kept in `error`.
void flushStream(ReportStream& out);
