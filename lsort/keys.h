// LSORT's keys: each record's keys packed into one text of bytes that
// compares by unsigned value in the order the keys ask for, and the
// numbering of the distinct keys of a run by a hash table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "arguments.h"

namespace lsort {

std::size_t totalKeyLength(const std::vector<SortKey>& keys);

// --- The order of a run ----------------------------------------------------
//
// Each record's keys are turned into one text of bytes that compares by
// unsigned value in the order the keys ask for: an integer's bytes from the
// most significant one with its sign bit flipped (so negative values come
// first), characters as they are, every byte of a descending key inverted.
// That text is held as big-endian 64-bit words, compared word by word.
//
// A run is sorted by distributing its records over their distinct keys: a
// hash table gives every record the number of its key, the distinct keys
// alone are sorted, and one counting pass over the records in input order
// puts each record at the next place of its key. Records with equal keys
// thus keep their input order, and the work per record is one hash look-up
// and two array steps, whatever the key. The logs this system sorts carry
// one key per address and area, a few thousand of them against millions of
// records; an input of all different keys still sorts, as a sort of its
// keys.

struct PackedKeys {
  std::vector<SortKey> keys;
  std::size_t words = 1;  // at least one, so that no keys is one empty key
  // Which records have equal keys needs no order: it is read from the
  // bytes the keys cover as they lie, up to four words from `spanStart`,
  // with the bytes of no key masked out. Where the keys lie too far apart
  // (or too near the record's end) `direct` is false and the packed key
  // serves.
  bool direct = false;
  std::size_t spanStart = 0;
  std::size_t spanWords = 0;
  std::uint64_t spanMask[4] = {};
};

PackedKeys packedKeysOf(const std::vector<SortKey>& keys, std::size_t recordLength);

// The key text of a record as words; `bytes` has room for 8 * words.
inline void packKey(const PackedKeys& packed, const unsigned char* record, unsigned char* bytes, std::uint64_t* words) {
  unsigned char* out = bytes;
  for (const SortKey& key : packed.keys) {
    const unsigned char* field = record + (key.position - 1);
    const unsigned char invert = key.descending ? 0xFF : 0x00;
    if (key.type == KeyType::Integer) {
      for (std::size_t j = 0; j < key.length; ++j) out[j] = field[key.length - 1 - j] ^ invert;
      out[0] ^= 0x80;
    } else if (invert == 0) {
      std::memcpy(out, field, key.length);
    } else {
      for (std::size_t j = 0; j < key.length; ++j) out[j] = field[j] ^ invert;
    }
    out += key.length;
  }
  std::memset(out, 0, 8 * packed.words - static_cast<std::size_t>(out - bytes));
  for (std::size_t w = 0; w < packed.words; ++w) {
    std::uint64_t value;
    std::memcpy(&value, bytes + 8 * w, 8);
    words[w] = __builtin_bswap64(value);
  }
}

inline int compareWords(const std::uint64_t* a, const std::uint64_t* b, std::size_t words) {
  for (std::size_t w = 0; w < words; ++w) {
    if (a[w] != b[w]) return a[w] < b[w] ? -1 : 1;
  }
  return 0;
}

// The words are multiplied each by its own odd number and summed, so that
// the multiplications of one key run side by side; one more multiplication
// mixes the sum. The table takes its place from the high bits and its tag
// from the low ones.
inline std::uint64_t hashWords(const std::uint64_t* words, std::size_t count) {
  static constexpr std::uint64_t kFactor[4] = {0x9E3779B97F4A7C15u, 0xC2B2AE3D27D4EB4Fu, 0x165667B19E3779F9u,
                                               0xD6E8FEB86659FD93u};
  std::uint64_t h = 0x243F6A8885A308D3u;
  for (std::size_t w = 0; w < count; ++w) h += (words[w] ^ (w + 1)) * kFactor[w & 3] + (w >= 4 ? h >> 29 : 0);
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93u;
  return h ^ (h >> 29);
}

// The distinct keys of a run and the number of each record's key.
struct KeyGroups {
  std::size_t words = 1;  // words of a key as the table holds it
  // The key of each distinct key packed for its order (PackedKeys words
  // each), made when the key is first seen.
  std::vector<std::uint64_t> sortKeys;
  std::vector<unsigned char> scratch;
  // Hash table of open addressing, `words` + 1 words a slot: first 0 when
  // the slot is empty, else the key number + 1 in the low half and the
  // low half of the key's hash above it; then the key itself. A look-up
  // thus reads one slot, which the batches fetch ahead, instead of a slot
  // and then the key elsewhere; the slots start on a cache line, so that
  // a slot of three words of key lies within one.
  std::vector<std::uint64_t> slots;
  std::size_t first = 0;  // the index in `slots` of slot 0
  std::size_t slotCount = 0;
  unsigned shift = 64;  // the place of a hash: its bits above `shift`

  std::size_t placeOf(std::uint64_t h) const { return static_cast<std::size_t>(h >> shift); }
  std::size_t count = 0;
  // The key numbers in the order of their keys, for the first `sortedCount`
  // keys: kept from one run to the next with the keys (order.cpp).
  std::vector<std::uint32_t> sorted;
  std::size_t sortedCount = 0;

  std::uint64_t* slotAt(std::size_t at, std::size_t stride) { return slots.data() + first + at * stride; }
  const std::uint64_t* slotAt(std::size_t at, std::size_t stride) const { return slots.data() + first + at * stride; }

  void clear() {
    sortKeys.clear();
    std::fill(slots.begin(), slots.end(), 0u);
    count = 0;
    sorted.clear();
    sortedCount = 0;
  }
  // What the groups hold, for the memory budget: table and keys, and the
  // order and counts of the keys when the run is sorted.
  std::size_t bytes() const { return sortKeys.capacity() * 8 + slots.size() * 8 + count * 48; }

  // Whether `adding` more keys need a larger table. A table of up to 2 MiB
  // is kept at most a quarter full, a larger one half full. With mtally's
  // whole-log extract (some 12,000 keys) in a table a third full, the
  // steps past other keys' slots, each a mispredicted branch, were an
  // eighth of the numbering's samples, and a sort on one core took 4 %
  // longer; a table of 60,000 keys a quarter full would take 8 MiB of the
  // budget instead of 4.
  bool wantsRoom(std::size_t adding) const {
    constexpr std::size_t kSparseBytes = std::size_t{2} << 20;
    const bool sparse = 2 * slotCount * (words + 1) * 8 <= kSparseBytes;
    return (sparse ? 4 : 2) * (count + adding) > slotCount;
  }

  void grow() {
    const std::size_t stride = words + 1;
    const std::size_t before = slotCount;
    slotCount = std::max<std::size_t>(4096, slotCount * 2);
    shift = 64 - static_cast<unsigned>(__builtin_ctzll(slotCount));
    std::vector<std::uint64_t> larger(slotCount * stride + 8, 0u);
    const std::size_t misaligned = reinterpret_cast<std::uintptr_t>(larger.data()) % 64;
    const std::size_t larger0 = misaligned == 0 ? 0 : (64 - misaligned) / 8;
    const std::size_t mask = slotCount - 1;
    for (std::size_t old = 0; old < before; ++old) {
      const std::uint64_t* slot = slotAt(old, stride);
      if (slot[0] == 0) continue;
      std::size_t at = placeOf(hashWords(slot + 1, words));
      while (larger[larger0 + at * stride] != 0) at = (at + 1) & mask;
      std::memcpy(&larger[larger0 + at * stride], slot, stride * 8);
    }
    slots.swap(larger);
    first = larger0;
  }
};

// Readies the table for the next run. The keys of the runs before stay
// where they were few against the records of the run before (at most one
// to eight, as in the logs this system sorts, where every run holds
// nearly the same keys): the next run then looks them up, side by side,
// instead of numbering each afresh on one thread, and their order is
// known. Else the table is cleared. Key numbers are the table's own: the
// order of a run is the same either way.
void startRun(KeyGroups& groups, std::size_t recordsOfRunBefore);

// Numbers the keys of records [from, to) into groupOf, in input order: a
// key not seen before gets the next number.
void numberKeys(const PackedKeys& packed, std::size_t recordLength, const unsigned char* records, std::size_t from,
                std::size_t to, KeyGroups& groups, std::uint32_t* groupOf);

// The number a look-up gives a key the table does not hold.
inline constexpr std::uint32_t kUnknownKey = UINT32_MAX;

// Looks up the keys of records [from, to) in the table without changing
// it: a key not in it gets kUnknownKey and its record goes to `unknown`,
// which has room for to - from more. Only for keys read as they lie
// (`packed.direct`); any number of threads may look up at once.
void lookUpKeys(const PackedKeys& packed, std::size_t recordLength, const unsigned char* records, std::size_t from,
                std::size_t to, const KeyGroups& groups, std::uint32_t* groupOf, std::uint32_t* unknown,
                std::size_t& unknownCount);

// Numbers the records a look-up left unknown, in input order, so that
// every key gets the number it would have got from one thread. Stops
// before the record whose new key would spend the budget (`spent` says so
// for a number of records) and returns that record, else `end`.
std::size_t numberUnknownKeys(const PackedKeys& packed, std::size_t recordLength, const unsigned char* records,
                              const std::uint32_t* unknown, std::size_t unknownCount, KeyGroups& groups,
                              std::uint32_t* groupOf, std::size_t end, const std::function<bool(std::size_t)>& spent);

}  // namespace lsort
