#include "run_format.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

#include "descriptor.h"
#include "failure.h"

namespace lsort {

RunLayout runLayoutOf(const std::vector<SortKey>& keys, std::size_t recordLength) {
  RunLayout layout;
  std::vector<bool> covered(recordLength, false);
  for (const SortKey& key : keys) {
    for (std::size_t b = 0; b < key.length; ++b) covered[key.position - 1 + b] = true;
  }
  for (std::size_t b = 0; b < recordLength;) {
    std::size_t end = b;
    while (end < recordLength && covered[end] == covered[b]) ++end;
    (covered[b] ? layout.keyed : layout.own).push_back({b, end - b});
    b = end;
  }
  for (const RunLayout::Range& range : layout.own) layout.ownLength += range.length;
  // A key of a few bytes saves too little to be worth the stretches.
  layout.usable = recordLength - layout.ownLength >= 4 && recordLength <= RunLayout::kLongestRecord;
  return layout;
}

// Copies records [n, end) of the order into `out`, L bytes each (0: any
// length), and returns where the copy ends. The records lie all over the
// input: each is fetched well ahead, its first and its last byte, as a
// record may straddle two cache lines. A fixed length lets the copy be a
// few moves instead of a call.
template <std::size_t L>
unsigned char* gatherRecords(const unsigned char* records, std::size_t length, const std::uint32_t* order,
                             std::size_t n, std::size_t end, std::size_t count, unsigned char* out) {
  const std::size_t recordLength = L == 0 ? length : L;
  constexpr std::size_t kAhead = 32;
  for (; n < end; ++n) {
    if (n + kAhead < count) {
      const unsigned char* ahead = records + std::size_t{order[n + kAhead]} * recordLength;
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + recordLength - 1);
    }
    std::memcpy(out, records + std::size_t{order[n]} * recordLength, recordLength);
    out += recordLength;
  }
  return out;
}

// Copies records [n, end) of the order into `out` in the compact form of
// a run (RunLayout) and returns where the copy ends. A stretch that the
// end of the part cuts goes on in the next part as a stretch of the same
// key, which the merge takes as it comes.
unsigned char* gatherCompact(const PackedKeys& packed, const RunLayout& layout, const unsigned char* records,
                             std::size_t recordLength, const std::uint32_t* order, std::size_t n, std::size_t end,
                             std::size_t count, unsigned char* out) {
  constexpr std::size_t kAhead = 32;
  unsigned char* header = nullptr;
  const unsigned char* first = nullptr;
  std::uint32_t inStretch = 0;
  for (; n < end; ++n) {
    if (n + kAhead < count) {
      const unsigned char* ahead = records + std::size_t{order[n + kAhead]} * recordLength;
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + recordLength - 1);
    }
    const unsigned char* record = records + std::size_t{order[n]} * recordLength;
    if (first != nullptr && inStretch < UINT32_MAX && sameKeyBytes(packed, layout, record, first)) {
      out = putOwnBytes(layout, record, out);
      ++inStretch;
      continue;
    }
    if (header != nullptr) std::memcpy(header, &inStretch, RunLayout::kHeader);
    header = out;
    out += RunLayout::kHeader;
    if (recordLength == kLogRecordLength) {
      std::memcpy(out, record, kLogRecordLength);
    } else {
      std::memcpy(out, record, recordLength);
    }
    out += recordLength;
    first = record;
    inStretch = 1;
  }
  if (header != nullptr) std::memcpy(header, &inStretch, RunLayout::kHeader);
  return out;
}

std::uint64_t writeInOrder(const unsigned char* records, std::size_t recordLength, const std::uint32_t* order,
                           std::size_t count, int fd, const std::string& place, Progress* progress, Workers* workers,
                           const PackedKeys& packed, const RunLayout* layout,
                           std::vector<RunMark>* marks) {
  constexpr std::size_t kBuffer = kWriteBuffer;
  if (recordLength >= kBuffer) {
    for (std::size_t n = 0; n < count; ++n) {
      writeAll(fd, records + std::size_t{order[n]} * recordLength, recordLength, place);
      if (progress != nullptr) progress->advance(recordLength);
    }
    return std::uint64_t{count} * recordLength;
  }
  const std::size_t perBuffer = kBuffer / recordLength;
  // A compact part takes at most a header more a record.
  const std::size_t room = perBuffer * (recordLength + (layout != nullptr ? RunLayout::kHeader : 0));
  auto gather = [&](std::size_t from, std::size_t to, unsigned char* out) {
    if (layout != nullptr) return gatherCompact(packed, *layout, records, recordLength, order, from, to, count, out);
    return recordLength == kLogRecordLength
               ? gatherRecords<kLogRecordLength>(records, recordLength, order, from, to, count, out)
               : gatherRecords<0>(records, recordLength, order, from, to, count, out);
  };
  std::uint64_t written = 0;
  const std::int64_t origin =
      workers != nullptr && workers->count() > 1 && layout == nullptr ? ::lseek(fd, 0, SEEK_CUR) : -1;
  if (origin >= 0) {
    // Whole records at a known offset: every thread copies and writes
    // blocks of its own, each from one boundary of kWriteAlignment in the
    // file to the next (the records that cross a boundary are copied for
    // both). A thread writes what it has just copied, from its own cache,
    // and writes that end on the boundaries are taken in large pieces.
    const std::uint64_t total = std::uint64_t{count} * recordLength;
    const std::int64_t block = kWriteAlignment;
    const std::int64_t firstEdge = origin / block * block;
    const auto blocks = static_cast<std::uint64_t>((origin + static_cast<std::int64_t>(total) + block - 1) / block -
                                                   firstEdge / block);
    const unsigned threads = workers->count();
    std::atomic<std::uint64_t> done{0};
    std::vector<std::exception_ptr> failures(threads);
    workers->run([&](unsigned t) {
      try {
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[static_cast<std::size_t>(block) + 2 * recordLength]);
        for (std::uint64_t b = t; b < blocks && total > 0; b += threads) {
          // Block b: bytes [from, to) of the records, the first block from
          // the records' start.
          const std::int64_t edge = firstEdge + static_cast<std::int64_t>(b) * block - origin;
          const auto from = static_cast<std::uint64_t>(std::max<std::int64_t>(0, edge));
          const std::uint64_t to = std::min(total, static_cast<std::uint64_t>(edge + block));
          const std::size_t first = static_cast<std::size_t>(from / recordLength);
          const std::size_t last = static_cast<std::size_t>((to + recordLength - 1) / recordLength);
          gather(first, last, buffer.get());
          const std::size_t skip = static_cast<std::size_t>(from - std::uint64_t{first} * recordLength);
          if (const int failure = ::writeAllAt(fd, buffer.get() + skip, static_cast<std::size_t>(to - from),
                                               origin + static_cast<std::int64_t>(from));
              failure != 0) {
            errno = failure;
            throwErrno(place);
          }
          done.fetch_add(to - from, std::memory_order_relaxed);
          if (t == 0 && progress != nullptr) progress->advance(done.exchange(0, std::memory_order_relaxed));
        }
      } catch (...) {
        failures[t] = std::current_exception();
      }
    });
    for (const std::exception_ptr& failure : failures) {
      if (failure) std::rethrow_exception(failure);
    }
    if (progress != nullptr) progress->advance(done.exchange(0));
    if (::lseek(fd, origin + static_cast<std::int64_t>(total), SEEK_SET) < 0) throwErrno(place);
    return total;
  }
  if (workers != nullptr && workers->count() > 1) {
    // A compact run: the other threads copy the next records, each its
    // share, into one of two buffers while this one writes the other
    // buffer's parts.
    const unsigned copiers = workers->count() - 1;
    const std::size_t perStep = copiers * perBuffer;
    std::unique_ptr<unsigned char[]> buffers(new unsigned char[2 * copiers * room]);
    auto partOf = [&](std::size_t step, unsigned c) { return buffers.get() + ((step % 2) * copiers + c) * room; };
    std::size_t filled[2][kMaxThreads] = {};
    const std::size_t steps = (count + perStep - 1) / perStep;
    for (std::size_t step = 0; step <= steps; ++step) {
      workers->run([&](unsigned t) {
        if (t == 0) {
          if (step == 0) return;
          const std::size_t* const parts = filled[(step - 1) % 2];
          std::size_t bytes = 0;
          if (layout == nullptr) {
            // Whole records fill their parts, which lie one after another:
            // one write.
            for (unsigned c = 0; c < copiers; ++c) bytes += parts[c];
            writeAll(fd, partOf(step - 1, 0), bytes, place);
          } else {
            // A compact part may end short of its room: a write each.
            // Every part starts a stretch of its own.
            for (unsigned c = 0; c < copiers; ++c) {
              if (marks != nullptr && parts[c] > 0)
                marks->push_back({(step - 1) * perStep + c * perBuffer, written + bytes});
              writeAll(fd, partOf(step - 1, c), parts[c], place);
              bytes += parts[c];
            }
          }
          written += bytes;
          if (progress != nullptr) progress->advance(bytes);
          return;
        }
        if (step == steps) return;
        const std::size_t start = step * perStep, end = std::min(count, start + perStep);
        const std::size_t from = std::min(end, start + (t - 1) * perBuffer), to = std::min(end, from + perBuffer);
        unsigned char* const out = partOf(step, t - 1);
        filled[step % 2][t - 1] = static_cast<std::size_t>(gather(from, to, out) - out);
      });
    }
    mapOutSideBySide({{buffers.get(), 2 * copiers * room}}, *workers);
    return written;
  }
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[room]);
  std::size_t n = 0;
  while (n < count) {
    const std::size_t end = std::min(count, n + perBuffer);
    unsigned char* const out = gather(n, end, buffer.get());
    if (marks != nullptr && layout != nullptr) marks->push_back({n, written});
    n = end;
    const std::size_t bytes = static_cast<std::size_t>(out - buffer.get());
    writeAll(fd, buffer.get(), bytes, place);
    written += bytes;
    if (progress != nullptr) progress->advance(bytes);
  }
  return written;
}

std::vector<Run> writeRun(const unsigned char* records, std::size_t recordLength, const std::uint32_t* order,
                          std::size_t count, const std::string& outputName, const std::string& place, Workers* workers,
                          const PackedKeys& packed, const RunLayout* layout, bool inPieces) {
  const unsigned threads = workers != nullptr ? workers->count() : 1;
  std::vector<Run> pieces;
  if (!inPieces || threads < 2 || count < threads * kMinPieceRecords || recordLength >= kWriteBuffer) {
    Run run{runWorkFile(outputName), count};
    run.compact = layout != nullptr;
    run.bytes = writeInOrder(records, recordLength, order, count, run.file.fd, place, nullptr, workers, packed, layout,
                             &run.marks);
    pieces.push_back(std::move(run));
    return pieces;
  }
  for (unsigned t = 0; t < threads; ++t) {
    pieces.push_back(Run{runWorkFile(outputName), count * (t + 1) / threads - count * t / threads});
    pieces.back().compact = layout != nullptr;
  }
  const std::size_t perBuffer = kWriteBuffer / recordLength;
  const std::size_t room = perBuffer * (recordLength + (layout != nullptr ? RunLayout::kHeader : 0));
  std::vector<std::exception_ptr> failures(threads);
  workers->run([&](unsigned t) {
    try {
      Run& piece = pieces[t];
      const std::size_t from = count * t / threads, to = from + static_cast<std::size_t>(piece.records);
      std::unique_ptr<unsigned char[]> buffer(new unsigned char[room]);
      for (std::size_t n = from; n < to;) {
        const std::size_t end = std::min(to, n + perBuffer);
        unsigned char* const out =
            layout != nullptr
                ? gatherCompact(packed, *layout, records, recordLength, order, n, end, count, buffer.get())
            : recordLength == kLogRecordLength
                ? gatherRecords<kLogRecordLength>(records, recordLength, order, n, end, count, buffer.get())
                : gatherRecords<0>(records, recordLength, order, n, end, count, buffer.get());
        if (layout != nullptr) piece.marks.push_back({n - from, piece.bytes});
        const std::size_t bytes = static_cast<std::size_t>(out - buffer.get());
        writeAll(piece.file.fd, buffer.get(), bytes, place);
        piece.bytes += bytes;
        n = end;
      }
    } catch (...) {
      failures[t] = std::current_exception();
    }
  });
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  return pieces;
}

}  // namespace lsort
