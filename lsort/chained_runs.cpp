#include "chained_runs.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "input.h"
#include "keys.h"
#include "order.h"
#include "work_files.h"

namespace lsort {

namespace {

// Records numbered at a time: their bytes stay in the nearest caches from
// the numbering to the chains.
constexpr std::size_t kBatch = 4096;
// Bytes of the input mapped at once, unmapped when their records are in
// the chains.
constexpr std::size_t kChunkBytes = std::size_t{4} << 20;
// About the bytes of a block: a few cache lines of own bytes, so that a
// key's slack (its last block, half empty) stays small against a run.
constexpr std::size_t kBlockBytes = 256;
// Blocks of the pool fetched ahead of the one taken.
constexpr std::size_t kFreshAhead = 4;
// Blocks fetched ahead of the one written.
constexpr std::size_t kBlocksAhead = 8;
// Where the first records of a run have more keys than one in eight, the
// chains hold mostly first records.
constexpr std::size_t kRecordsAhead = std::size_t{1} << 16;

// The records of a run, by key: of each key its count, its first record
// whole and the own bytes of the others in a chain of blocks of the pool,
// `perBlock` records' own bytes each, that the key takes one after
// another.
struct Chains {
  std::size_t recordLength = 0;
  std::size_t ownLength = 0;
  std::size_t perBlock = 0;
  std::size_t blockBytes = 0;
  std::size_t capacity = 0;  // blocks of the pool
  std::size_t used = 0;
  std::unique_ptr<unsigned char[]> pool;
  // The key of each block, and the blocks in the order they are written:
  // the blocks of a key lie all over the pool, and a chain followed block
  // by block would wait for each.
  std::unique_ptr<std::uint32_t[]> owner, inOrder;
  // Of each key: its records in the run, its last block and the records
  // in that block (perBlock when a record needs a new one), side by side
  // so that a record's look-up reads one cache line.
  struct Key {
    std::uint32_t count = 0;
    std::uint32_t tail = 0;
    std::uint32_t inTail = 0;
  };
  std::vector<Key> keys;
  std::vector<unsigned char> firsts;
  std::size_t records = 0;  // of the run

  Chains(const RunLayout& layout, std::size_t length, std::size_t budget) : recordLength(length) {
    ownLength = layout.ownLength;
    perBlock = std::max<std::size_t>(1, kBlockBytes / ownLength);
    blockBytes = perBlock * ownLength;
    // The pool takes a quarter of the budget. Every page of it is new
    // memory, which on this kind of host can cost more than the longer
    // runs a larger pool would give save (at 10M records of mtally's
    // extract on one core, three quarters of the budget measured slower).
    // The keys, their first records and their table have the rest.
    capacity = std::clamp<std::size_t>(budget / 4 / blockBytes, 16, UINT32_MAX - 1);
  }

  unsigned char* block(std::uint32_t b) const { return pool.get() + std::size_t{b} * blockBytes; }
  std::size_t freeBlocks() const { return capacity - used; }
  // What the run holds, for the budget.
  std::size_t bytes() const { return used * (blockBytes + 8) + keys.capacity() * sizeof(Key) + firsts.capacity(); }

  // Puts the blocks in the order the keys in `keys` are written, each
  // key's in its chain's order (the order they were taken).
  void orderBlocks(const std::vector<std::uint32_t>& inOrderOfKeys) {
    std::vector<std::uint32_t> start(keys.size(), 0u);
    std::uint32_t at = 0;
    for (const std::uint32_t key : inOrderOfKeys) {
      start[key] = at;
      const std::uint32_t count = keys[key].count;
      if (count > 1) at += static_cast<std::uint32_t>((count - 2) / perBlock + 1);
    }
    for (std::size_t b = 0; b < used; ++b) inOrder[start[owner[b]]++] = static_cast<std::uint32_t>(b);
  }

  // Readies the chains for a run of `keys` keys kept from the run before.
  void startRun(std::size_t kept) {
    if (pool == nullptr) {
      pool.reset(new unsigned char[capacity * blockBytes]);
      owner.reset(new std::uint32_t[capacity]);
      inOrder.reset(new std::uint32_t[capacity]);
    }
    if (kept == 0) {
      keys.clear();
      firsts.clear();
    }
    for (Key& key : keys) key = Key{0, 0, static_cast<std::uint32_t>(perBlock)};
    used = 0;
    records = 0;
  }
  void releasePool() {
    pool.reset();
    owner.reset();
    inOrder.reset();
  }

  void haveKeys(std::size_t count) {
    if (keys.size() >= count) return;
    keys.resize(count, Key{0, 0, static_cast<std::uint32_t>(perBlock)});
    firsts.resize(count * recordLength);
  }

  // Asks for the bytes of the `n`th block to be written, if there is one.
  // The fetches are put in place: a function of nothing but fetches has
  // no effect the compiler knows of, and a call of it would be dropped.
  [[gnu::always_inline]] void prefetchBlock(std::size_t n) const {
    if (n >= used) return;
    const unsigned char* b = block(inOrder[n]);
    for (std::size_t line = 0; line < blockBytes; line += 64) __builtin_prefetch(b + line);
    __builtin_prefetch(b + blockBytes - 1);
  }

  // Asks for the cache line where the next own bytes of `key` go.
  [[gnu::always_inline]] void prefetchPlace(std::uint32_t number) const {
    const Key& key = keys[number];
    // A new block's place is not known yet.
    if (key.count == 0 || key.inTail == perBlock) return;
    const unsigned char* place = block(key.tail) + key.inTail * ownLength;
    __builtin_prefetch(place, 1);
    __builtin_prefetch(place + ownLength - 1, 1);
  }

  // Adds a record of key `key` at the end of its chain; the pool has a
  // block free for it.
  void add(const RunLayout& layout, std::uint32_t number, const unsigned char* record) {
    Key& key = keys[number];
    ++records;
    if (key.count++ == 0) {
      std::memcpy(&firsts[std::size_t{number} * recordLength], record, recordLength);
      return;
    }
    if (key.inTail == perBlock) {
      const auto fresh = static_cast<std::uint32_t>(used++);
      owner[fresh] = number;
      // Blocks are taken from the pool in turn: the ones a few blocks on
      // are fetched now.
      if (used + kFreshAhead < capacity) {
        const unsigned char* ahead = block(static_cast<std::uint32_t>(used + kFreshAhead));
        for (std::size_t line = 0; line < blockBytes; line += 64) __builtin_prefetch(ahead + line, 1);
      }
      key.tail = fresh;
      key.inTail = 0;
    }
    putOwnBytes(layout, record, block(key.tail) + key.inTail++ * ownLength);
  }
};

// Bytes gathered into writes of kWriteBuffer bytes.
struct WriteBuffer {
  int fd;
  const std::string& place;
  Progress* progress;
  std::unique_ptr<unsigned char[]> bytes{new unsigned char[kWriteBuffer]};
  std::size_t filled = 0;
  std::uint64_t written = 0;

  std::uint64_t at() const { return written + filled; }
  void flush() {
    if (filled == 0) return;
    writeAll(fd, bytes.get(), filled, place);
    written += filled;
    if (progress != nullptr) progress->advance(filled);
    filled = 0;
  }
  void put(const void* from, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(from);
    while (n > 0) {
      const std::size_t k = std::min(n, kWriteBuffer - filled);
      std::memcpy(bytes.get() + filled, p, k);
      filled += k;
      p += k;
      n -= k;
      if (filled == kWriteBuffer) flush();
    }
  }
  // Room for n more bytes in one piece (n at most kWriteBuffer).
  unsigned char* room(std::size_t n) {
    if (kWriteBuffer - filled < n) flush();
    return bytes.get() + filled;
  }
};

// The run as a compact run in a work file beside the output: each key's
// records as one stretch, the keys in their order.
Run writeCompactRun(Sorter& sorter, const Chains& chains, const std::vector<std::uint32_t>& keys) {
  Run run{runWorkFile(sorter.job.outputName), chains.records};
  run.compact = true;
  // Its size is known: a stretch a key, of its head, its first record and
  // the own bytes of the others. With its blocks asked for at once, the
  // writes took 18.2 to 21.9 % of the samples of a sort on one core, else
  // 23.0 to 24.6 % (seven runs each).
  std::uint64_t stretches = 0;
  for (const std::uint32_t key : keys) stretches += chains.keys[key].count > 0 ? 1 : 0;
  askForBlocks(run.file.fd, (chains.records - stretches) * chains.ownLength +
                                stretches * (RunLayout::kHeader + chains.recordLength));
  WriteBuffer out{run.file.fd, sorter.workPlace, nullptr};
  std::uint64_t recordsBefore = 0;
  std::size_t taken = 0;  // blocks of chains.inOrder
  for (const std::uint32_t key : keys) {
    const std::uint32_t count = chains.keys[key].count;
    if (count == 0) continue;
    // A mark at a stretch about every write, as the runs written in parts
    // have them.
    if (run.marks.empty() || out.at() - run.marks.back().bytes >= kWriteBuffer) {
      run.marks.push_back({recordsBefore, out.at()});
    }
    out.put(&count, RunLayout::kHeader);
    out.put(&chains.firsts[std::size_t{key} * chains.recordLength], chains.recordLength);
    for (std::size_t left = count - 1; left > 0; ++taken) {
      chains.prefetchBlock(taken + kBlocksAhead);
      const std::size_t here = std::min(left, chains.perBlock);
      out.put(chains.block(chains.inOrder[taken]), here * chains.ownLength);
      left -= here;
    }
    recordsBefore += count;
  }
  out.flush();
  run.bytes = out.written;
  return run;
}

// The run as whole records straight into the output.
template <std::size_t L>
void writeWholeRecords(const Sorter& sorter, const Chains& chains, const std::vector<std::uint32_t>& keys, int fd,
                       Progress& progress) {
  const std::size_t length = L == 0 ? chains.recordLength : L;
  const std::size_t perBuffer = kWriteBuffer / length;
  WriteBuffer out{fd, sorter.outputPlace, &progress};
  std::size_t taken = 0;  // blocks of chains.inOrder
  for (const std::uint32_t key : keys) {
    const std::uint32_t count = chains.keys[key].count;
    if (count == 0) continue;
    const unsigned char* first = &chains.firsts[std::size_t{key} * length];
    std::memcpy(out.room(length), first, length);
    out.filled += length;
    for (std::size_t left = count - 1; left > 0; ++taken) {
      chains.prefetchBlock(taken + kBlocksAhead);
      const std::size_t here = std::min(left, chains.perBlock);
      const unsigned char* own = chains.block(chains.inOrder[taken]);
      for (std::size_t done = 0; done < here;) {
        const std::size_t n = std::min(here - done, std::max<std::size_t>(1, perBuffer / 4));
        makeRecords<L>(sorter.layout, first, length, own, n, out.room(n * length));
        out.filled += n * length;
        own += n * chains.ownLength;
        done += n;
      }
      left -= here;
    }
  }
  out.flush();
}

}  // namespace

bool chainsServe(const Sorter& sorter) {
  return sorter.packed.direct && sorter.layout.usable && sorter.layout.ownLength > 0 &&
         sorter.job.recordLength < kWriteBuffer / 4;
}

bool fewKeysAhead(const Sorter& sorter, int input, std::uint64_t knownSize, const std::string& readPlace) {
  const std::size_t length = sorter.job.recordLength;
  const auto records = static_cast<std::size_t>(std::min<std::uint64_t>(knownSize / length, kRecordsAhead));
  if (records == 0) return true;
  const MappedWindow window(input, 0, records * length, readPlace, true, true);
  KeyGroups groups;
  groups.words = sorter.packed.spanWords;
  std::vector<std::uint32_t> groupOf(records);
  numberKeys(sorter.packed, length, window.records, 0, records, groups, groupOf.data());
  return groups.count * 8 <= records;
}

void sortInChains(Sorter& sorter, int input, std::uint64_t knownSize, int outputFd, const std::string& readPlace,
                  Progress& progress, const MergeLimits& limits) {
  const std::size_t length = sorter.job.recordLength;
  const std::size_t budget = sorter.job.memoryBudget;
  const std::uint64_t total = knownSize / length;
  if (total == 0) return;
  Chains chains(sorter.layout, length, budget);
  KeyGroups groups;
  groups.words = sorter.packed.spanWords;
  std::vector<std::uint32_t> groupOf(kBatch);
  const std::size_t chunkRecords = std::max<std::size_t>(1, kChunkBytes / length);
  std::vector<Run> runs;
  std::uint64_t next = 0;  // the first record not yet in a run
  std::size_t recordsOfRunBefore = 0;
  auto spent = [&] {
    const std::size_t own = chains.bytes() + groups.bytes() + groups.slots.size() * 8;
    return chains.records > 0 &&
           (chains.freeBlocks() == 0 || own >= budget || chains.records >= std::size_t{UINT32_MAX} - 1 - kBatch);
  };
  for (;;) {
    startRun(groups, recordsOfRunBefore);
    chains.startRun(groups.count);
    bool full = false;
    while (next < total && !full) {
      const auto inChunk = static_cast<std::size_t>(std::min<std::uint64_t>(total - next, chunkRecords));
      const MappedWindow window(input, next * length, inChunk * length, readPlace, true, true);
      std::size_t n = 0;
      while (n < inChunk) {
        if (spent()) {
          full = true;
          break;
        }
        // A record takes at most one block.
        const std::size_t batch = std::min({kBatch, inChunk - n, chains.freeBlocks()});
        const unsigned char* records = window.records + n * length;
        numberKeys(sorter.packed, length, records, 0, batch, groups, groupOf.data());
        chains.haveKeys(groups.count);
        // The place of a record's own bytes, a block of the pool no cache
        // holds, is fetched a few records ahead.
        constexpr std::size_t kAhead = 16;
        for (std::size_t b = 0; b < batch; ++b) {
          if (b + kAhead < batch) chains.prefetchPlace(groupOf[b + kAhead]);
          chains.add(sorter.layout, groupOf[b], records + b * length);
        }
        n += batch;
      }
      progress.advance(n * length);
      next += n;
    }
    // Keys read from a shrunk input are zero bytes: nothing of them is
    // written.
    throwIfInputShrank(input, knownSize, sorter.job.inputName);
    const bool ended = next == total;
    const std::vector<std::uint32_t>& keys = keysInOrder(groups, sorter.packed);
    chains.orderBlocks(keys);
    if (ended && runs.empty()) {
      // The whole input in one run: straight into the output.
      progress.total = 2 * knownSize;
      if (length == kLogRecordLength) {
        writeWholeRecords<kLogRecordLength>(sorter, chains, keys, outputFd, progress);
      } else {
        writeWholeRecords<0>(sorter, chains, keys, outputFd, progress);
      }
      return;
    }
    Run run = writeCompactRun(sorter, chains, keys);
    recordsOfRunBefore = chains.records;
    if (ended) {
      runs.push_back(std::move(run));
      break;
    }
    // A merge needs the budget for its windows: the pool goes first.
    if (mergeDueWith(runs, 1, limits)) chains.releasePool();
    addRun(sorter, runs, std::move(run), limits, nullptr);
  }
  chains = Chains(sorter.layout, length, budget);
  groups = KeyGroups{};
  narrowRuns(sorter, runs, limits, nullptr);
  progress.total = 2 * knownSize;
  mergeRuns(sorter, runs, outputFd, sorter.outputPlace, &progress, nullptr);
  releaseRuns(runs, nullptr);
}

}  // namespace lsort
