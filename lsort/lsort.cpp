// LSORT's sort: the input read in runs that fit the budget, each numbered,
// ordered and written, one run straight to the output, several merged.
#include "lsort.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "chained_runs.h"
#include "failure.h"
#include "input.h"
#include "keys.h"
#include "merge.h"
#include "order.h"
#include "progress.h"
#include "run_format.h"
#include "sort_room.h"
#include "work_files.h"
#include "workers.h"

namespace lsort {

namespace {

// Memory for the records. Large blocks start on a 2 MB boundary, so that
// the pieces the threads map in side by side (mapInSideBySide) are whole.
// They are left in small pages: a huge page has to come from the large
// free blocks the kernel has, and after a large file was deleted those are
// pages it has handed back to the host (free page reporting), each brought
// back at a cost. At 1M records the run's 8 MB of arrays in huge pages then
// cost some 10 ms, a third of the sort; small pages come from what was
// freed last and cost the same as huge ones at every size otherwise.
using Memory = std::unique_ptr<void, decltype(&std::free)>;

Memory allocateMemory(std::size_t size) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  if (size < kHugePage) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return Memory(block, &std::free);
  }
  const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
  void* block = std::aligned_alloc(kHugePage, rounded);
  if (block == nullptr) throw std::bad_alloc();
  return Memory(block, &std::free);
}

// The records of one run in memory: the records, each one's key number,
// and the sorted order.
struct RunBuffer {
  std::size_t capacity = 0;  // records
  Memory records{nullptr, &std::free};
  // Both arrays mapped in by the threads side by side where there are
  // threads (mapInSideBySide), instead of every thread waiting for each
  // page the kernel clears.
  struct Numbers {
    Memory memory{nullptr, &std::free};
    std::uint32_t* get() const { return static_cast<std::uint32_t*>(memory.get()); }
    void reset() { memory.reset(); }
  };
  Numbers groupOf;
  Numbers order;

  void allocate(std::size_t recordLength, std::size_t count, bool withRecords) {
    capacity = count;
    if (withRecords) records = allocateMemory(count * recordLength);
    groupOf.memory = allocateMemory(count * sizeof(std::uint32_t));
    order.memory = allocateMemory(count * sizeof(std::uint32_t));
  }
  // Room for `count` records, the first `filled` bytes and `numbered` key
  // numbers kept. The order is made afresh for every run and goes first;
  // the records and their key numbers are each moved to their larger
  // block and freed in turn, so that the old and the new buffer are never
  // held whole at once (under a limit on the address space, 1.5 times the
  // run).
  void grow(std::size_t recordLength, std::size_t count, std::size_t filled, std::size_t numbered) {
    order.reset();
    moveInto(records, count * recordLength, filled);
    moveInto(groupOf.memory, count * sizeof(std::uint32_t), numbered * sizeof(std::uint32_t));
    order.memory = allocateMemory(count * sizeof(std::uint32_t));
    capacity = count;
  }
  static void moveInto(Memory& memory, std::size_t size, std::size_t kept) {
    Memory larger = allocateMemory(size);
    std::memcpy(larger.get(), memory.get(), kept);
    memory = std::move(larger);
  }
  void release() {
    records.reset();
    groupOf.reset();
    order.reset();
    capacity = 0;
  }
  unsigned char* bytes() const { return static_cast<unsigned char*>(records.get()); }
};

// What a run holds, given back side by side before it is freed: its
// arrays (`withArrays`) and its window on the input.
void giveBackSideBySide(const RunBuffer& buffer, bool withArrays, const MappedWindow* window, Workers* workers) {
  if (workers == nullptr) return;
  std::vector<MemorySpan> spans;
  if (withArrays) {
    spans.push_back({buffer.groupOf.get(), buffer.capacity * sizeof(std::uint32_t)});
    spans.push_back({buffer.order.get(), buffer.capacity * sizeof(std::uint32_t)});
  }
  if (window != nullptr && window->base != MAP_FAILED) spans.push_back({window->base, window->length});
  mapOutSideBySide(spans, *workers);
}

std::string wholeRecordsRefusal(const SortJob& job, std::uint64_t size) {
  return job.inputName + ": " + std::to_string(size) + " bytes are no whole number of " +
         std::to_string(job.recordLength) + "-byte records (" + std::to_string(size % job.recordLength) +
         " bytes over)";
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat x {
  }, y{};
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// The sort itself: runs of records that fit in the budget, each sorted by
// its keys; one run goes straight to the output, several are merged.
// A file of known size is read through windows mapped one run at a time
// and each run written in sorted order straight from its window; anything
// else (a pipe) is read into a buffer a run at a time.
void sortStream(const SortJob& job, std::size_t windowBytes, int input, std::uint64_t knownSize, OutputWorkFile& output,
                Progress& progress) {
  Sorter sorter(job, progress);
  const std::size_t recordLength = job.recordLength;
  const std::string readPlace = "reading " + job.inputName;
  const bool mapped = knownSize != UINT64_MAX;
  // Every record costs its key number and its place in the order, and
  // from a pipe its bytes too; the distinct keys are counted as they come.
  // A mapped record's bytes are the page cache's: a run of them is bounded
  // by the window instead.
  const std::size_t perRecord = mapped ? 2 * sizeof(std::uint32_t) : recordLength + 2 * sizeof(std::uint32_t);
  std::size_t capacity = std::max<std::size_t>(1, job.memoryBudget / perRecord);
  if (mapped) {
    capacity = std::min(capacity, std::max<std::size_t>(1, windowBytes / recordLength));
    capacity = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, knownSize / recordLength));
  }
  capacity = std::clamp<std::size_t>(capacity, 1, UINT32_MAX - 1);
  const std::size_t chunkRecords = std::max<std::size_t>(1, (std::size_t{1} << 20) / recordLength);

  RunBuffer buffer;
  KeyGroups groups;
  groups.words = sorter.packed.direct ? sorter.packed.spanWords : sorter.packed.words;
  std::vector<Run> runs;
  const MergeLimits limits = mergeLimits(job, freeDescriptors());
  std::uint64_t totalBytes = 0;
  std::vector<unsigned char> carry;  // bytes read beyond the previous run
  bool ended = false;
  std::size_t recordsOfRunBefore = 0;
  // Threads side by side for a mapped input of some size whose keys lie
  // close together; else one.
  std::unique_ptr<Workers> workers;
  std::vector<std::uint32_t> unknown;
  const unsigned processors = job.processors != 0 ? job.processors : availableProcessors();
  const unsigned threads = job.threads != 0 ? job.threads : threadsWanted(nullptr, processors);
  if (mapped && sorter.packed.direct && knownSize / recordLength >= kMinRecordsSideBySide && threads > 1) {
    workers = std::make_unique<Workers>(threads, processors);
    if (workers->count() > 1) {
      unknown.resize(workers->count() * chunkRecords);
    } else {
      workers.reset();
    }
  }

  // A merge has one thread write while it goes on, where a second
  // processor is there for it, whether or not the runs had threads.
  std::unique_ptr<Workers> mergeWriter;
  auto merging = [&]() -> Workers* {
    if (workers != nullptr) return workers.get();
    if (mergeWriter == nullptr && processors > 1 && threads > 1) mergeWriter = std::make_unique<Workers>(2, processors);
    return mergeWriter.get();
  };

  // One thread: each run put together in one pass over its records
  // (chained_runs.h), where the keys are few against the records and the
  // input spills into runs. An input that fits one run is sorted faster
  // in its window, without the chains' pool.
  const bool spills = mapped && (knownSize / recordLength > capacity ||
                                 knownSize / recordLength * (recordLength + perRecord) >= kRunResident);
  if (spills && workers == nullptr && threads == 1 && chainsServe(sorter) &&
      fewKeysAhead(sorter, input, knownSize, readPlace)) {
    sortInChains(sorter, input, knownSize, output.fd(), readPlace, progress, limits);
    return;
  }

  while (!ended) {
    // A pipe's buffer starts small and grows as the input comes, so that a
    // large budget costs nothing on a short input.
    if (buffer.capacity == 0) {
      buffer.allocate(recordLength, mapped ? capacity : std::min(capacity, chunkRecords), !mapped);
      if (workers != nullptr) {
        mapInSideBySide({{buffer.groupOf.get(), buffer.capacity * sizeof(std::uint32_t)},
                         {buffer.order.get(), buffer.capacity * sizeof(std::uint32_t)}},
                        *workers);
      }
    }
    startRun(groups, recordsOfRunBefore);
    std::size_t count = 0;
    const unsigned char* records = nullptr;
    std::unique_ptr<MappedWindow> window;
    // The keys' table may double within the next chunk: the run ends
    // before that could pass the budget.
    // A mapped run also ends where its window and its own memory together
    // would pass what the run may keep resident.
    const std::function<bool(std::size_t)> spentAt = [&](std::size_t held) {
      // Each thread's counts of the keys come on top when the run is
      // ordered side by side.
      const std::size_t counts = workers != nullptr ? groups.count * 4 * workers->count() : 0;
      const std::size_t own = held * perRecord + groups.bytes() + groups.slots.size() * 8 + counts;
      return held > 0 && (own >= job.memoryBudget || (mapped && own + held * recordLength >= kRunResident));
    };
    auto budgetSpent = [&] { return spentAt(count); };
    if (mapped) {
      // Numbers the keys a chunk at a time, until the run is full or the
      // budget spent.
      const std::uint64_t left = (knownSize - totalBytes) / recordLength;
      const std::size_t windowRecords = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, left));
      if (windowRecords > 0) {
        window =
            std::make_unique<MappedWindow>(input, totalBytes, windowRecords * recordLength, readPlace, false, true);
        records = window->records;
      }
      while (count < windowRecords && !budgetSpent()) {
        if (workers != nullptr && groups.count * 2 <= (count > 0 ? count : recordsOfRunBefore) && groups.count > 0) {
          // The first chunk, or the runs before, have found most keys: the
          // threads look up the next ones side by side. Where most records
          // so far had keys of their own, the look-ups would find little:
          // one thread goes on.
          const std::size_t to = std::min(windowRecords, count + workers->count() * chunkRecords);
          const std::size_t end =
              numberKeysSideBySide(sorter.packed, recordLength, *window, count, to, groups, buffer.groupOf.get(),
                                   unknown.data(), chunkRecords, *workers, spentAt);
          progress.advance((end - count) * recordLength);
          count = end;
          if (end != to) break;
          continue;
        }
        const std::size_t to = std::min(windowRecords, count + chunkRecords);
        window->populate(count * recordLength, (to - count) * recordLength);
        numberKeys(sorter.packed, recordLength, records, count, to, groups, buffer.groupOf.get());
        progress.advance((to - count) * recordLength);
        count = to;
      }
      // Keys read from a shrunk input are zero bytes: nothing of them is
      // written.
      throwIfInputShrank(input, knownSize, job.inputName);
      totalBytes += std::uint64_t{count} * recordLength;
      ended = totalBytes == knownSize;
    } else {
      unsigned char* bytes = buffer.bytes();
      records = bytes;
      if (!carry.empty()) std::memcpy(bytes, carry.data(), carry.size());
      std::size_t filled = carry.size();
      carry.clear();
      // Reads the run in chunks and numbers the keys of its whole records,
      // until the run is full, the budget is spent or the input ends.
      for (;;) {
        const std::size_t whole = filled / recordLength;
        numberKeys(sorter.packed, recordLength, records, count, whole, groups, buffer.groupOf.get());
        count = whole;
        if (budgetSpent()) break;
        if (count == buffer.capacity) {
          if (buffer.capacity == capacity) break;
          buffer.grow(recordLength, std::min(capacity, 2 * buffer.capacity), filled, count);
          bytes = buffer.bytes();
          records = bytes;
        }
        const std::size_t wanted = std::min(buffer.capacity * recordLength - filled, chunkRecords * recordLength);
        const std::size_t got = readUpTo(input, bytes + filled, wanted, readPlace);
        filled += got;
        totalBytes += got;
        progress.advance(got);
        if (got < wanted) {
          ended = true;
          const std::size_t last = filled / recordLength;
          numberKeys(sorter.packed, recordLength, records, count, last, groups, buffer.groupOf.get());
          count = last;
          break;
        }
      }
      carry.assign(bytes + count * recordLength, bytes + filled);
      if (ended && !carry.empty()) throw SortRefusal{wholeRecordsRefusal(job, totalBytes)};
    }
    // Each thread counts every key of its part: with many keys, side by
    // side only while the counts of all threads take no more room than
    // half the run's order.
    if (workers != nullptr && (groups.count <= kMaxKeysSideBySide || 2 * groups.count * workers->count() <= count)) {
      orderByGroupsSideBySide(groups, sorter.packed, buffer.groupOf.get(), count, buffer.order.get(), *workers);
    } else {
      orderByGroups(groups, sorter.packed, buffer.groupOf.get(), count, buffer.order.get());
    }

    if (ended && runs.empty()) {
      // The whole input in one run: straight into the output.
      progress.total = 2 * std::uint64_t{count} * recordLength;
      writeInOrder(records, recordLength, buffer.order.get(), count, output.fd(), sorter.outputPlace, &progress,
                   workers.get(), sorter.packed);
      giveBackSideBySide(buffer, true, window.get(), workers.get());
      return;
    }
    // Compact where the run's keys are few against its records.
    const bool compact = sorter.layout.usable && groups.count * 8 <= count;
    recordsOfRunBefore = count;
    // In pieces where the runs of the whole input, as large as this one,
    // fit one merge all the same (another pass would cost more), and the
    // descriptors waiting runs may hold leave room for them.
    const std::uint64_t runBytes = std::max<std::uint64_t>(1, std::uint64_t{count} * recordLength);
    const std::uint64_t runsInAll = mapped ? knownSize / runBytes + 1 : UINT64_MAX;
    const bool inPieces = workers != nullptr && runsInAll <= limits.width / workers->count() &&
                          runs.size() + workers->count() < limits.held;
    std::vector<Run> pieces =
        writeRun(records, recordLength, buffer.order.get(), count, job.outputName, sorter.workPlace, workers.get(),
                 sorter.packed, compact ? &sorter.layout : nullptr, inPieces);
    // A merge needs the budget for its windows: the run's buffer goes
    // first.
    const bool releasing = ended || mergeDueWith(runs, pieces.size(), limits);
    giveBackSideBySide(buffer, releasing, window.get(), workers.get());
    window.reset();
    if (releasing) buffer.release();
    for (Run& piece : pieces) {
      if (ended) {
        runs.push_back(std::move(piece));
      } else {
        addRun(sorter, runs, std::move(piece), limits, merging());
      }
    }
  }
  buffer.release();
  groups = KeyGroups{};
  narrowRuns(sorter, runs, limits, merging());
  progress.total = 2 * totalBytes;
  mergeRuns(sorter, runs, output.fd(), sorter.outputPlace, &progress, merging());
  releaseRuns(runs, merging());
}

}  // namespace

}  // namespace lsort

std::vector<std::uint32_t> sortedOrder(const SortJob& job, const unsigned char* records, std::size_t count) {
  using namespace lsort;
  const PackedKeys packed = packedKeysOf(job.keys, job.recordLength);
  KeyGroups groups;
  groups.words = packed.direct ? packed.spanWords : packed.words;
  std::vector<std::uint32_t> groupOf(count);
  numberKeys(packed, job.recordLength, records, 0, count, groups, groupOf.data());
  std::vector<std::uint32_t> order(count);
  orderByGroups(groups, packed, groupOf.data(), count, order.data());
  return order;
}

void runSort(const SortJob& job, bool showProgress) {
  using namespace lsort;
  if (sameFile(job.inputName, job.outputName)) {
    throw SortRefusal{job.outputName + " is the input: the sorted records go to another file"};
  }
  struct stat outputStatus {};
  if (::stat(job.outputName.c_str(), &outputStatus) == 0 && !S_ISREG(outputStatus.st_mode) &&
      !S_ISDIR(outputStatus.st_mode)) {
    throw SortRefusal{job.outputName +
                      " is a device, a FIFO or a socket, not a file: the sorted records go only to a file,"
                      " and it is left as it is"};
  }
  Descriptor input(::open(job.inputName.c_str(), O_RDONLY | O_CLOEXEC));
  if (input.fd < 0) throwErrno("opening " + job.inputName);
  struct stat status {};
  if (::fstat(input.fd, &status) != 0) throwErrno("reading " + job.inputName);
  std::uint64_t knownSize = UINT64_MAX;
  if (S_ISREG(status.st_mode)) {
    knownSize = static_cast<std::uint64_t>(status.st_size);
    if (knownSize % job.recordLength != 0) throw SortRefusal{wholeRecordsRefusal(job, knownSize)};
  }
  Progress progress;
  progress.enabled = showProgress;
  if (knownSize != UINT64_MAX) progress.total = 2 * knownSize;
  // What a killed run left under a work name goes before this run adds
  // its own.
  removeStaleWorkFiles(job.outputName);
  OutputWorkFile output(job.outputName);
  // The output's blocks asked for at once: its writes cost a fifth less.
  if (knownSize != UINT64_MAX) askForBlocks(output.fd(), knownSize);
  try {
    // The budget and the window as the address space allows.
    const std::size_t limit = addressSpaceLimit();
    if (limit != SIZE_MAX) {
      // Blocks of 1 MiB and more are mapped, and unmapped when freed. Else
      // the allocator raises that bound to the largest block freed so far,
      // later blocks come from its heap, and what is freed there stays
      // taken: a pipe's buffer that doubled a few times then ran out of
      // address space under 64 MiB.
      ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    }
    const SortRoom room = roomWithin(job.memoryBudget, limit, addressSpaceUsed());
    SortJob fitted = job;
    fitted.memoryBudget = room.budget;
    sortStream(fitted, room.window, input.fd, knownSize, output, progress);
    if (knownSize != UINT64_MAX) throwIfInputShrank(input.fd, knownSize, job.inputName);
    output.putInPlace(job.outputName);
  } catch (...) {
    progress.finish();
    throw;
  }
  progress.finish();
}
