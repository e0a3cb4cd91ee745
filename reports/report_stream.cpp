// The lines of a report on their way out.
#include "report_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "descriptor.h"

ReportStream collectingStream(ReportLines& lines) {
  ReportStream out;
  out.collected = &lines;
  return out;
}

ReportStream fileStream(int fd) {
  ReportStream out;
  out.fd = fd;
  out.buffer.reserve(kReportBufferSize);
  return out;
}

ReportStream holdingStream() {
  ReportStream out;
  out.held = true;
  return out;
}

void flushStream(ReportStream& out) {
  std::size_t done = 0;
  if (out.error == 0 && !out.buffer.empty()) {
    out.error = writeAll(out.fd, out.buffer.data(), out.buffer.size());
    if (out.error == 0) done = out.buffer.size();
  }
  // The disk starts on these bytes now rather than at the sync before the
  // rename, so that writing them out overlaps laying out the rest.
  if (out.error == 0 && done > 0) {
    (void)::sync_file_range(out.fd, out.written, static_cast<off_t>(done), SYNC_FILE_RANGE_WRITE);
    out.written += static_cast<off_t>(done);
  }
  out.buffer.clear();
}

void writeLine(ReportStream& out, std::string_view line) {
  if (out.collected != nullptr) {
    out.collected->emplace_back(line);
    return;
  }
  if (!out.held && out.buffer.size() + line.size() + 1 > kReportBufferSize) flushStream(out);
  out.buffer.append(line).push_back('\n');
}
