// A report's file written on a helper thread (report_threads.h) while the
// next lines are laid out: the kernel's work for each full buffer (the
// copy into the page cache, the blocks found for it, the disk asked to
// start on them) was a third of the detailed report's time on an extract
// of many links, spent while the layout waited.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct ReportWriter {
  int fd = -1;
  std::mutex mutex;
  std::condition_variable changed;
  std::string pending;  // the bytes being written, while `busy`
  bool busy = false;
  bool done = false;
  int error = 0;     // errno of the first failed write; nothing is written after it
  off_t written = 0;  // bytes written so far
  std::thread helper;

  ReportWriter() = default;
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;
  ~ReportWriter();
};

// A writer for the file `fd`, of which `written` bytes are written
// already; null when no helper thread can run beside the module.
std::unique_ptr<ReportWriter> startReportWriter(int fd, off_t written);

// Hands `bytes` over to be written after the bytes handed over before,
// once those are written, and gives `bytes` back empty with room for
// `capacity` bytes. Gives 0, or the errno of a failed write (then `bytes`
// are not written).
int handOverBytes(ReportWriter& writer, std::string& bytes, std::size_t capacity);

// Waits until every byte handed over is written and ends the helper;
// gives 0 or the errno of the first failed write, and the bytes written in
// `*written`.
int finishReportWriter(ReportWriter& writer, off_t* written);
