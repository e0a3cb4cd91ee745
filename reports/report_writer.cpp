// A report's file written on a helper thread.
#include "report_writer.h"

#include <fcntl.h>

#include "descriptor.h"
#include "report_threads.h"

namespace {

void writeHandedOver(void* state) {
  ReportWriter& writer = *static_cast<ReportWriter*>(state);
  std::unique_lock<std::mutex> lock(writer.mutex);
  for (;;) {
    writer.changed.wait(lock, [&] { return writer.busy || writer.done; });
    if (!writer.busy) return;
    lock.unlock();
    const int error = writeAll(writer.fd, writer.pending.data(), writer.pending.size());
    if (error == 0) {
      // The disk starts on these bytes now rather than at the sync before
      // the rename, so that writing them out overlaps laying out the rest.
      (void)::sync_file_range(writer.fd, writer.written, static_cast<off_t>(writer.pending.size()),
                              SYNC_FILE_RANGE_WRITE);
    }
    lock.lock();
    if (error == 0) writer.written += static_cast<off_t>(writer.pending.size());
    if (writer.error == 0) writer.error = error;
    writer.busy = false;
    writer.changed.notify_all();
  }
}

// Waits for the write in progress; the lock stays held.
void waitUntilIdle(ReportWriter& writer, std::unique_lock<std::mutex>& lock) {
  writer.changed.wait(lock, [&] { return !writer.busy; });
}

}  // namespace

ReportWriter::~ReportWriter() {
  if (!helper.joinable()) return;
  {
    std::unique_lock<std::mutex> lock(mutex);
    waitUntilIdle(*this, lock);
    done = true;
  }
  changed.notify_all();
  helper.join();
}

std::unique_ptr<ReportWriter> startReportWriter(int fd, off_t written) {
  if (!helperThreadsPay()) return nullptr;
  auto writer = std::make_unique<ReportWriter>();
  writer->fd = fd;
  writer->written = written;
  if (!startHelperThread(writer->helper, writeHandedOver, writer.get())) return nullptr;
  return writer;
}

int handOverBytes(ReportWriter& writer, std::string& bytes, std::size_t capacity) {
  {
    std::unique_lock<std::mutex> lock(writer.mutex);
    waitUntilIdle(writer, lock);
    if (writer.error != 0) return writer.error;
    writer.pending.swap(bytes);
    writer.busy = true;
  }
  writer.changed.notify_all();
  bytes.clear();
  bytes.reserve(capacity);
  return 0;
}

int finishReportWriter(ReportWriter& writer, off_t* written) {
  int error = 0;
  {
    std::unique_lock<std::mutex> lock(writer.mutex);
    waitUntilIdle(writer, lock);
    writer.done = true;
    error = writer.error;
    *written = writer.written;
  }
  writer.changed.notify_all();
  if (writer.helper.joinable()) writer.helper.join();
  return error;
}
