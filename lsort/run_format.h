// LSORT's runs: a sorted run in a work file, its records whole or compact,
// and the writing of records in sorted order, to a run or to the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "keys.h"
#include "log_record.h"
#include "progress.h"
#include "work_files.h"
#include "workers.h"

namespace lsort {

// The length of the mailer's log record, which mtally's extract holds:
// records of this length are copied in a few moves, not a call.
inline constexpr std::size_t kLogRecordLength = kLogRecordSize;

// A run of many records to a key is written compactly: each stretch of
// records of one key as its count (4 bytes), its first record whole, and
// of every other record only the bytes no key covers, for equal keys have
// equal bytes. A whole-log extract of mtally keeps 17 of its 41 bytes a
// record, so its runs take less than half the disk and the page cache.
struct RunLayout {
  struct Range {
    std::size_t from = 0, length = 0;
  };
  std::vector<Range> keyed;  // the bytes some key covers
  std::vector<Range> own;    // the others, in record order
  std::size_t ownLength = 0;
  bool usable = false;  // whether runs may be compact

  static constexpr std::size_t kHeader = 4;
  // Records longer than this are always written whole: a record is put
  // together in the merge's output buffer.
  static constexpr std::size_t kLongestRecord = std::size_t{64} << 10;
};

RunLayout runLayoutOf(const std::vector<SortKey>& keys, std::size_t recordLength);

// A place in a run where a stretch starts: the records before it and its
// byte in the file.
struct RunMark {
  std::uint64_t records = 0;
  std::uint64_t bytes = 0;
};

// A sorted run in a work file: its records whole, or compact (RunLayout).
struct Run {
  Descriptor file;
  std::uint64_t records = 0;
  bool compact = false;
  std::uint64_t bytes = 0;  // the file's length
  unsigned level = 0;       // 0 for a run of the input, one more for each merge
  // Of a compact run, where each part its writing put together starts, the
  // first at 0: a merge side by side finds its keys' places from them.
  std::vector<RunMark> marks = {};
};

// Whether two records have the same key: the same bytes where keys lie.
inline bool sameKeyBytes(const PackedKeys& packed, const RunLayout& layout, const unsigned char* a,
                         const unsigned char* b) {
  if (packed.direct) {
    std::uint64_t differ = 0;
    for (std::size_t w = 0; w < packed.spanWords; ++w) {
      std::uint64_t x, y;
      std::memcpy(&x, a + packed.spanStart + 8 * w, 8);
      std::memcpy(&y, b + packed.spanStart + 8 * w, 8);
      differ |= (x ^ y) & packed.spanMask[w];
    }
    return differ == 0;
  }
  for (const RunLayout::Range& range : layout.keyed) {
    if (std::memcmp(a + range.from, b + range.from, range.length) != 0) return false;
  }
  return true;
}

// Copies n bytes, a few moves for up to 16 of them: the pieces of a
// record are short, and the same length comes again and again.
inline void copyPiece(unsigned char* to, const unsigned char* from, std::size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    std::uint64_t a, b;
    std::memcpy(&a, from, 8);
    std::memcpy(&b, from + n - 8, 8);
    std::memcpy(to, &a, 8);
    std::memcpy(to + n - 8, &b, 8);
  } else if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, from, 4);
    std::memcpy(&b, from + n - 4, 4);
    std::memcpy(to, &a, 4);
    std::memcpy(to + n - 4, &b, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

// Copies the bytes of a record that no key covers to `out`; returns the
// end of the copy.
inline unsigned char* putOwnBytes(const RunLayout& layout, const unsigned char* record, unsigned char* out) {
  for (const RunLayout::Range& range : layout.own) {
    copyPiece(out, record + range.from, range.length);
    out += range.length;
  }
  return out;
}

// Makes `count` records of a compact stretch from its first record and
// the own bytes of each, at `own`; L is the record length where fixed
// (0: `length`).
template <std::size_t L>
void makeRecords(const RunLayout& layout, const unsigned char* first, std::size_t length, const unsigned char* own,
                 std::size_t count, unsigned char* out) {
  const std::size_t recordLength = L == 0 ? length : L;
  for (std::size_t n = 0; n < count; ++n) {
    std::memcpy(out, first, recordLength);
    for (const RunLayout::Range& range : layout.own) {
      copyPiece(out + range.from, own, range.length);
      own += range.length;
    }
    out += recordLength;
  }
}

// Large writes start and end at multiples of kWriteAlignment in the file
// where they can: the page cache takes such writes in large pieces, which
// writes of whole records (41 bytes) at any offset do not, and they cost a
// fifth to a third less on ext4. The bytes past the last boundary wait for
// the next write.
inline constexpr std::int64_t kWriteAlignment = std::int64_t{1} << 18;

// How many of the n bytes that go at `offset` reach the last boundary of
// `alignment` among them: all n where none lies among them, or the offset
// is not known (negative).
inline std::size_t alignedPart(std::int64_t offset, std::size_t n, std::int64_t alignment) {
  if (offset < 0 || alignment <= 0) return n;
  const std::int64_t end = (offset + static_cast<std::int64_t>(n)) / alignment * alignment;
  return end > offset ? static_cast<std::size_t>(end - offset) : n;
}

// Writes records in the given order through a buffer of kWriteBuffer bytes,
// whole or (`layout`) in the compact form of a run, from the file's offset
// on, and leaves the offset past them; returns the bytes written. With
// workers, whole records are copied and written by every thread, a block
// of kWriteAlignment each at its place (pwrite); compact ones are copied
// by the others while this one writes. `marks`, when given, gets where
// each part of a compact run starts (Run::marks).
inline constexpr std::size_t kWriteBuffer = std::size_t{1} << 18;
std::uint64_t writeInOrder(const unsigned char* records, std::size_t recordLength, const std::uint32_t* order,
                           std::size_t count, int fd, const std::string& place, Progress* progress, Workers* workers,
                           const PackedKeys& packed, const RunLayout* layout = nullptr,
                           std::vector<RunMark>* marks = nullptr);

// Writes a sorted run's records (in the given order) to work files beside
// `outputName`: one file, or with workers side by side as many pieces as
// threads, each a work file of its own that its thread writes (writes to
// one file take its lock in turn). The pieces hold consecutive records of
// the run, in order: merged as runs one after another, equal keys keep
// their order. Compact (`layout`) or whole, as writeInOrder. Without
// `inPieces`, always one file.
std::vector<Run> writeRun(const unsigned char* records, std::size_t recordLength, const std::uint32_t* order,
                          std::size_t count, const std::string& outputName, const std::string& place, Workers* workers,
                          const PackedKeys& packed, const RunLayout* layout, bool inPieces = true);

// Fewer records a thread are written as one file.
inline constexpr std::size_t kMinPieceRecords = std::size_t{1} << 14;

}  // namespace lsort
