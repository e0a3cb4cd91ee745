#include "merge.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

#include "failure.h"
#include "input.h"
#include "merge_cuts.h"

namespace lsort {

namespace {

// The output of a merge: stretches of records copied into a buffer of
// 1 MiB, written when full. The kernel copies from a buffer the processor
// has just written far faster than from the runs' pages, so the one copy
// here costs less than it saves.
// A thread that writes the buffers it is handed, one at a time, while the
// merge fills the next. A failed write is kept and raised in the merge at
// its next hand-over.
struct Handoff {
  std::mutex mutex;
  std::condition_variable changed;
  const unsigned char* full = nullptr;  // the buffer being written
  std::size_t fullBytes = 0;
  bool done = false;
  std::exception_ptr failure;

  // The writing thread's loop, until `done` and nothing left.
  void serve(int fd, const std::string& place) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return full != nullptr || done; });
      if (full == nullptr) return;
      const unsigned char* const bytes = full;
      const std::size_t n = fullBytes;
      lock.unlock();
      std::exception_ptr error;
      if (!failure) {
        try {
          writeAll(fd, bytes, n, place);
        } catch (...) {
          error = std::current_exception();
        }
      }
      lock.lock();
      if (error) failure = error;
      full = nullptr;
      changed.notify_all();
    }
  }
  // Waits until the buffer handed over last is written; raises its error.
  void waitForWriter() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return full == nullptr; });
    if (failure) std::rethrow_exception(failure);
  }
  void handOver(const unsigned char* bytes, std::size_t n) {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      full = bytes;
      fullBytes = n;
    }
    changed.notify_all();
  }
  void finish() {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    changed.notify_all();
  }
};

struct OutputBuffer {
  static constexpr std::size_t kSize = std::size_t{1} << 20;
  int fd;
  const std::string& place;
  Progress* progress;
  Handoff* handoff = nullptr;  // a writing thread; else this one writes
  std::size_t size = kSize;
  // A part of a merge side by side writes at its own place from
  // `position` on (pwrite), and counts what it wrote in `shared`, which
  // the part that shows the progress passes on.
  std::int64_t position = -1;
  std::atomic<std::uint64_t>* shared = nullptr;
  std::unique_ptr<unsigned char[]> bytes{new unsigned char[size]};
  std::unique_ptr<unsigned char[]> spare{handoff != nullptr ? new unsigned char[size] : nullptr};
  std::size_t used = 0;
  // The file offset of the buffer's first byte (-1: not yet asked, -2:
  // unknown), and the blocks its writes end on (kWriteAlignment).
  std::int64_t at = -1;
  std::int64_t alignment = 0;

  void put(const unsigned char* from, std::size_t n) {
    while (n > 0) {
      const std::size_t part = std::min(n, size - used);
      std::memcpy(bytes.get() + used, from, part);
      used += part;
      from += part;
      n -= part;
      if (used == size) flush();
    }
  }
  std::size_t room() const { return size - used; }
  // Room for n bytes (n <= size) at the end of the buffer, counted as
  // used.
  unsigned char* slot(std::size_t n) {
    if (size - used < n) flush();
    if (size - used < n) flush(true);
    unsigned char* const start = bytes.get() + used;
    used += n;
    return start;
  }
  // Writes the buffer up to its last block boundary, or all of it.
  void flush(bool all = false) {
    if (at == -1) startAlignment();
    const std::size_t n = all ? used : alignedPart(at, used, alignment);
    const std::size_t tail = used - n;
    if (position >= 0) {
      if (const int failure = ::writeAllAt(fd, bytes.get(), n, position); failure != 0) {
        errno = failure;
        throwErrno(place);
      }
      position += static_cast<std::int64_t>(n);
      shared->fetch_add(n, std::memory_order_relaxed);
      if (progress != nullptr) progress->advance(shared->exchange(0, std::memory_order_relaxed));
      std::memmove(bytes.get(), bytes.get() + n, tail);
    } else if (handoff != nullptr) {
      // The spare buffer is free once the writer is done with it.
      handoff->waitForWriter();
      std::memcpy(spare.get(), bytes.get() + n, tail);
      if (n > 0) handoff->handOver(bytes.get(), n);
      std::swap(bytes, spare);
      if (progress != nullptr) progress->advance(n);
    } else {
      writeAll(fd, bytes.get(), n, place);
      std::memmove(bytes.get(), bytes.get() + n, tail);
      if (progress != nullptr) progress->advance(n);
    }
    if (at >= 0) at += static_cast<std::int64_t>(n);
    used = tail;
  }
  // Everything written, or the error raised.
  void finish() {
    flush(true);
    if (handoff != nullptr) handoff->waitForWriter();
  }

 private:
  // Blocks of a power of two at most half the buffer; none where the
  // offset is unknown. A record that finds no room past the bytes that
  // wait has the whole buffer written first (slot).
  void startAlignment() {
    at = position >= 0 ? position : static_cast<std::int64_t>(::lseek(fd, 0, SEEK_CUR));
    if (at < 0) {
      at = -2;
      return;
    }
    alignment = kWriteAlignment;
    while (alignment > 1 && 2 * static_cast<std::size_t>(alignment) > size) alignment /= 2;
  }
};

// Reads a run through a window of its file mapped a part at a time, and
// holds the key of its next record. A compact run (RunLayout) is read a
// stretch at a time: its first record is kept aside, as the window may
// move on while the stretch's other records are put together.
struct RunReader {
  int fd = -1;
  std::size_t recordLength = 0;
  std::uint64_t next = 0;   // the first record after the window
  std::uint64_t total = 0;  // records in the run
  std::size_t windowRecords = 0;
  std::unique_ptr<MappedWindow> window;
  std::size_t have = 0, at = 0;  // records in the window, the current one
  std::uint64_t* key = nullptr;  // the key of the record at `at`
  std::uint64_t span[4] = {};    // its key bytes as they lie, where the keys allow
  const unsigned char* current() const { return window->records + at * recordLength; }
  bool done() const { return at == have && next == total; }

  // A compact run: `have` and `at` count bytes of the window, which starts
  // at byte `windowStart` of the file of `fileBytes`.
  bool compact = false;
  std::uint64_t windowStart = 0, fileBytes = 0;
  std::size_t windowBytes = 0;
  std::vector<unsigned char> first;  // the stretch's first record
  std::uint32_t others = 0;          // its records after the first
  bool compactDone() const { return windowStart + at == fileBytes; }

  // In a merge side by side, the bytes of this part of the run already
  // merged are given back to the system as the window moves on (the
  // merge is their only reader): the kernel frees their pages while the
  // merge goes on, instead of all at once when the run is closed.
  std::uint64_t releasedTo = UINT64_MAX;  // UINT64_MAX: nothing released
  void releaseBefore(std::uint64_t byte) {
    constexpr std::uint64_t kStep = std::uint64_t{256} << 10;
    if (releasedTo == UINT64_MAX) return;
    const std::uint64_t end = byte / kPage * kPage;
    if (end < releasedTo + kStep) return;
    (void)::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(releasedTo),
                      static_cast<off_t>(end - releasedTo));
    releasedTo = end;
  }
  static constexpr std::uint64_t kPage = 4096;
};

// Merges runs, in input order, into `fd`; equal keys come from the earlier
// run first, so the order stays stable. The windows take about `budget`
// bytes; the output is written from them, a stretch of records of one run
// and one key at a time. With `from` and `to`, only the records of each
// run r from cutFrom[r] to cutTo[r] are merged (a part of a merge side by
// side).
void mergeRunsInto(const Sorter& sorter, const std::vector<Run>& runs, OutputBuffer& output, std::size_t budget,
                   const RunCut* cutFrom = nullptr, const RunCut* cutTo = nullptr) {
  const std::size_t recordLength = sorter.recordLength();
  const std::size_t words = sorter.packed.words;
  const RunLayout& layout = sorter.layout;
  const std::size_t k = runs.size();
  // The windows share the budget among the runs this merge reads: a part
  // of a merge side by side reads only the runs with records in its range.
  std::size_t reading = 0;
  for (std::size_t r = 0; r < k; ++r) {
    const std::uint64_t first = cutFrom != nullptr ? cutFrom[r].records : 0;
    if ((cutTo != nullptr ? cutTo[r].records : runs[r].records) > first) ++reading;
  }
  const std::size_t share = budget / (reading + 1);
  const std::size_t windowRecords =
      std::max<std::size_t>(1, std::min<std::size_t>(share, std::size_t{4} << 20) / recordLength);
  std::vector<std::uint64_t> keys(k * words);
  std::vector<RunReader> readers(k);
  const std::string readPlace = "reading a work file beside " + sorter.job.outputName;
  auto nextWindow = [&](RunReader& r) {
    r.window.reset();
    r.releaseBefore(r.next * recordLength);
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(r.total - r.next, r.windowRecords));
    r.window = std::make_unique<MappedWindow>(r.fd, r.next * recordLength, count * recordLength, readPlace);
    r.next += count;
    r.have = count;
    r.at = 0;
  };
  // A compact run's window moved on, where fewer than n bytes are left in
  // it, to start at the first byte not yet read.
  auto compactBytes = [&](RunReader& r, std::size_t n) {
    if (r.have - r.at >= n) return r.window->records + r.at;
    const std::uint64_t from = r.windowStart + r.at;
    const std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(r.fileBytes - from, r.windowBytes));
    if (bytes < n) {
      // A work file is the sort's own and nameless: cut short, it was
      // damaged under the sort.
      errno = EIO;
      throwErrno(readPlace);
    }
    r.window.reset();
    r.releaseBefore(from);
    r.window = std::make_unique<MappedWindow>(r.fd, from, bytes, readPlace);
    r.windowStart = from;
    r.have = bytes;
    r.at = 0;
    return r.window->records;
  };
  // The next stretch of a compact run: its count and its first record.
  auto nextStretch = [&](RunReader& r) {
    const unsigned char* bytes = compactBytes(r, RunLayout::kHeader + recordLength);
    std::uint32_t count;
    std::memcpy(&count, bytes, RunLayout::kHeader);
    std::memcpy(r.first.data(), bytes + RunLayout::kHeader, recordLength);
    r.others = count - 1;
    r.at += RunLayout::kHeader + recordLength;
  };
  // Each part of a merge side by side packs keys in bytes of its own.
  std::vector<unsigned char> keyBytes(8 * words);
  auto loadKey = [&](RunReader& r) {
    packKey(sorter.packed, r.compact ? r.first.data() : r.current(), keyBytes.data(), r.key);
  };
  // Whether the reader's record has the same key as the one before it,
  // told from the key bytes as they lie. A run holds its equal keys
  // together, and while they last the run stays first: no run before it
  // holds that key any more, no run after it comes before it.
  const PackedKeys& packed = sorter.packed;
  auto sameKeyAsBefore = [&](RunReader& r) {
    if (!packed.direct) return false;
    const unsigned char* bytes = r.current() + packed.spanStart;
    bool same = true;
    for (std::size_t w = 0; w < packed.spanWords; ++w) {
      std::uint64_t value;
      std::memcpy(&value, bytes + 8 * w, 8);
      value &= packed.spanMask[w];
      same = same && value == r.span[w];
      r.span[w] = value;
    }
    return same;
  };
  // Puts the stretch of a compact run into the output: the first record,
  // then each other one made of it and the bytes of its own.
  auto putStretch = [&](RunReader& r) {
    std::memcpy(output.slot(recordLength), r.first.data(), recordLength);
    if (layout.ownLength == 0) {
      // Keys cover the whole record: the others are copies of the first.
      for (; r.others > 0; --r.others) std::memcpy(output.slot(recordLength), r.first.data(), recordLength);
    }
    while (r.others > 0) {
      const unsigned char* bytes = compactBytes(r, layout.ownLength);
      std::size_t fit = std::min<std::size_t>(r.others, (r.have - r.at) / layout.ownLength);
      r.at += fit * layout.ownLength;
      r.others -= static_cast<std::uint32_t>(fit);
      // As many records at a time as the output buffer has room for.
      while (fit > 0) {
        const std::size_t room = output.room() / recordLength;
        if (room == 0) {
          output.flush();
          continue;
        }
        const std::size_t n = std::min(fit, room);
        unsigned char* const out = output.slot(n * recordLength);
        if (recordLength == kLogRecordLength) {
          makeRecords<kLogRecordLength>(layout, r.first.data(), recordLength, bytes, n, out);
        } else {
          makeRecords<0>(layout, r.first.data(), recordLength, bytes, n, out);
        }
        bytes += n * layout.ownLength;
        fit -= n;
      }
    }
  };

  // A binary heap of the runs that have records left, the smallest key
  // (then the earliest run) on top.
  std::vector<std::uint32_t> heap;
  auto less = [&](std::uint32_t a, std::uint32_t b) {
    const int c = compareWords(readers[a].key, readers[b].key, words);
    return c != 0 ? c < 0 : a < b;
  };
  auto siftDown = [&](std::size_t i) {
    const std::size_t n = heap.size();
    const std::uint32_t item = heap[i];
    for (;;) {
      std::size_t child = 2 * i + 1;
      if (child >= n) break;
      if (child + 1 < n && less(heap[child + 1], heap[child])) ++child;
      if (!less(heap[child], item)) break;
      heap[i] = heap[child];
      i = child;
    }
    heap[i] = item;
  };
  for (std::size_t r = 0; r < k; ++r) {
    RunReader& reader = readers[r];
    const RunCut start = cutFrom != nullptr ? cutFrom[r] : RunCut{};
    reader.fd = runs[r].file.fd;
    reader.next = start.records;
    reader.total = cutTo != nullptr ? cutTo[r].records : runs[r].records;
    reader.recordLength = recordLength;
    reader.windowRecords = windowRecords;
    reader.key = &keys[r * words];
    if (reader.total <= reader.next) continue;
    // The page that holds the part's first byte may hold the part before
    // it too: it stays.
    if (cutFrom != nullptr) {
      reader.releasedTo = (start.bytes + RunReader::kPage - 1) / RunReader::kPage * RunReader::kPage;
    }
    if (runs[r].compact) {
      reader.compact = true;
      reader.windowStart = start.bytes;
      reader.fileBytes = cutTo != nullptr ? cutTo[r].bytes : runs[r].bytes;
      // Room for at least two stretches' heads, so that the window moves
      // on seldom even when the budget gives little.
      reader.windowBytes = std::max(windowRecords * recordLength, 2 * (RunLayout::kHeader + recordLength));
      reader.first.resize(recordLength);
      nextStretch(reader);
    } else {
      nextWindow(reader);
      sameKeyAsBefore(reader);
    }
    loadKey(reader);
    heap.push_back(static_cast<std::uint32_t>(r));
  }
  for (std::size_t i = heap.size() / 2; i-- > 0;) siftDown(i);

  // The top run has no records left.
  auto dropTop = [&] {
    heap[0] = heap.back();
    heap.pop_back();
    if (!heap.empty()) siftDown(0);
  };

  while (!heap.empty()) {
    RunReader& reader = readers[heap[0]];
    if (reader.compact) {
      putStretch(reader);
      if (reader.compactDone()) {
        dropTop();
        continue;
      }
      nextStretch(reader);
      loadKey(reader);
      siftDown(0);
      continue;
    }
    // The stretch of records of the top run with the top key.
    const unsigned char* start = reader.current();
    std::size_t stretch = 1;
    bool same = false;
    while (++reader.at < reader.have) {
      same = sameKeyAsBefore(reader);
      if (!same) break;
      ++stretch;
    }
    output.put(start, stretch * recordLength);
    if (reader.at == reader.have) {
      if (reader.done()) {
        dropTop();
        continue;
      }
      nextWindow(reader);
      if (sameKeyAsBefore(reader)) continue;
    }
    loadKey(reader);
    siftDown(0);
  }
  output.finish();
}

}  // namespace

namespace {

// Whether the runs can be cut into parts of a merge side by side: every
// compact run knows where its stretches' parts start.
bool cuttable(const std::vector<Run>& runs) {
  return std::all_of(runs.begin(), runs.end(), [](const Run& run) {
    return !run.compact || run.records == 0 ||
           (!run.marks.empty() && run.marks.front().records == 0 && run.marks.front().bytes == 0);
  });
}

// A part's output buffer at most, and its windows on the runs at least.
constexpr std::size_t kPartBuffer = std::size_t{512} << 10;
constexpr std::size_t kLeastPartWindow = std::size_t{128} << 10;

// Merges the runs into `fd` side by side: each thread merges one part of
// the keys' range (cutRuns) and writes it at its place in the output,
// whose length is known. The parts take the budget between them.
// Where each part would read many runs through small windows (a tight
// address space, many runs of all keys) while one merge would read them
// through windows of some size, mapping the windows would cost more than
// the threads save: false, and nothing done.
bool mergeSideBySide(const Sorter& sorter, const std::vector<Run>& runs, int fd, const std::string& place,
                     Progress* progress, Workers& workers) {
  const unsigned parts = workers.count();
  const std::string readPlace = "reading a work file beside " + sorter.job.outputName;
  const std::vector<std::vector<RunCut>> cuts = cutRuns(sorter, runs, parts, workers, readPlace);
  const std::size_t budget = sorter.job.memoryBudget;
  const std::size_t buffer = std::clamp<std::size_t>(budget / (4 * parts), std::size_t{64} << 10, kPartBuffer);
  const std::size_t partBudget = (budget > 2 * parts * buffer ? budget - parts * buffer : budget / 2) / parts;
  std::size_t reading = 0;  // the most runs a part reads
  for (unsigned p = 0; p < parts; ++p) {
    std::size_t of = 0;
    for (std::size_t r = 0; r < runs.size(); ++r) of += cuts[p + 1][r].records > cuts[p][r].records ? 1 : 0;
    reading = std::max(reading, of);
  }
  if (partBudget / (reading + 1) < kLeastPartWindow && budget / (runs.size() + 1) >= kLeastPartWindow) return false;
  const off_t base = ::lseek(fd, 0, SEEK_CUR);
  if (base < 0) throwErrno(place);
  std::vector<std::int64_t> starts(parts + 1, base);
  for (unsigned p = 0; p <= parts; ++p) {
    for (const RunCut& cut : cuts[p]) starts[p] += static_cast<std::int64_t>(cut.records * sorter.recordLength());
  }
  std::atomic<std::uint64_t> written{0};
  std::vector<std::exception_ptr> failures(parts);
  workers.run([&](unsigned t) {
    try {
      OutputBuffer output{fd, place, t == 0 ? progress : nullptr, nullptr, buffer, starts[t], &written};
      mergeRunsInto(sorter, runs, output, partBudget, cuts[t].data(), cuts[t + 1].data());
    } catch (...) {
      failures[t] = std::current_exception();
    }
  });
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  if (progress != nullptr) progress->advance(written.exchange(0));
  if (::lseek(fd, starts[parts], SEEK_SET) < 0) throwErrno(place);
  return true;
}

}  // namespace

// Merges runs into `fd` (mergeRunsInto): side by side where there are
// threads for it, else with one thread writing while this one merges.
void mergeRuns(Sorter& sorter, std::vector<Run>& runs, int fd, const std::string& place, Progress* progress,
               Workers* workers) {
  if (workers == nullptr || workers->count() < 2) {
    OutputBuffer output{fd, place, progress};
    mergeRunsInto(sorter, runs, output, sorter.job.memoryBudget);
    return;
  }
  std::uint64_t records = 0;
  for (const Run& run : runs) records += run.records;
  if (workers->count() > 2 && records >= kMinRecordsSideBySide && cuttable(runs) &&
      mergeSideBySide(sorter, runs, fd, place, progress, *workers)) {
    return;
  }
  Handoff handoff;
  workers->run([&](unsigned t) {
    if (t == 1) handoff.serve(fd, place);
    if (t != 0) return;
    OutputBuffer output{fd, place, progress, &handoff};
    // Whatever ends the merge ends the writer, and the buffers outlast
    // its last write.
    struct Finish {
      Handoff& handoff;
      ~Finish() {
        handoff.finish();
        std::unique_lock<std::mutex> lock(handoff.mutex);
        handoff.changed.wait(lock, [&] { return handoff.full == nullptr; });
      }
    } finish{handoff};
    mergeRunsInto(sorter, runs, output, sorter.job.memoryBudget);
  });
}

void releaseRuns(std::vector<Run>& runs, Workers* workers) {
  if (workers != nullptr && workers->count() > 1 && runs.size() > 1) {
    const unsigned threads = workers->count();
    workers->run([&](unsigned t) {
      for (std::size_t r = t; r < runs.size(); r += threads) {
        const Descriptor gone = std::move(runs[r].file);
      }
    });
  }
  runs.clear();
}

MergeLimits mergeLimits(const SortJob& job, std::size_t descriptors) {
  const std::size_t perRun = std::max<std::size_t>(job.recordLength, 1024);
  const std::size_t fit = job.memoryBudget / perRun;
  MergeLimits limits;
  // A merge holds its runs and the file it writes.
  limits.held = std::max<std::size_t>(2, descriptors > 1 ? descriptors - 1 : 0);
  limits.width = std::min(std::clamp<std::size_t>(fit > 1 ? fit - 1 : 0, 2, 256), limits.held);
  return limits;
}

std::size_t freeDescriptors() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  std::size_t open = 0;
  if (DIR* listing = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(listing)) {
      if (entry->d_name[0] != '.') ++open;
    }
    ::closedir(listing);
    --open;  // the listing's own
  } else {
    open = 8;  // the standard three, the input, the output and a few more
  }
  // A few are kept for what the run opens besides its work files.
  constexpr std::size_t kSpare = 2;
  const auto total = static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
  return total > open + kSpare ? total - open - kSpare : 0;
}

std::size_t runsToMerge(const std::vector<unsigned>& levels, const MergeLimits& limits) {
  const std::size_t n = levels.size();
  if (n >= limits.width) {
    const std::size_t from = n - limits.width;
    if (std::all_of(levels.begin() + static_cast<std::ptrdiff_t>(from), levels.end(),
                    [&](unsigned level) { return level == levels.back(); })) {
      return from;
    }
  }
  if (n >= limits.held) return n - limits.width;
  return n;
}

namespace {

// Merges runs [from, end) into one run in their place.
void mergeTail(Sorter& sorter, std::vector<Run>& runs, std::size_t from, Workers* workers) {
  std::vector<Run> group;
  Run merged{runWorkFile(sorter.job.outputName), 0};
  for (std::size_t r = from; r < runs.size(); ++r) {
    merged.records += runs[r].records;
    merged.level = std::max(merged.level, runs[r].level + 1);
    group.push_back(std::move(runs[r]));
  }
  runs.resize(from);
  merged.bytes = merged.records * sorter.recordLength();
  mergeRuns(sorter, group, merged.file.fd, sorter.workPlace, nullptr, workers);
  releaseRuns(group, workers);
  runs.push_back(std::move(merged));
}

std::vector<unsigned> levelsOf(const std::vector<Run>& runs) {
  std::vector<unsigned> levels;
  for (const Run& run : runs) levels.push_back(run.level);
  return levels;
}

}  // namespace

bool mergeDueWith(const std::vector<Run>& runs, std::size_t added, const MergeLimits& limits) {
  std::vector<unsigned> levels = levelsOf(runs);
  for (std::size_t n = 0; n < added; ++n) {
    levels.push_back(0);
    if (runsToMerge(levels, limits) != levels.size()) return true;
  }
  return false;
}

void addRun(Sorter& sorter, std::vector<Run>& runs, Run run, const MergeLimits& limits, Workers* workers) {
  runs.push_back(std::move(run));
  for (;;) {
    const std::size_t from = runsToMerge(levelsOf(runs), limits);
    if (from == runs.size()) return;
    mergeTail(sorter, runs, from, workers);
  }
}

void narrowRuns(Sorter& sorter, std::vector<Run>& runs, const MergeLimits& limits, Workers* workers) {
  while (runs.size() > limits.width) mergeTail(sorter, runs, runs.size() - limits.width, workers);
}

}  // namespace lsort
