#include "keys.h"

#include <algorithm>
#include <cstdint>

namespace lsort {

std::size_t totalKeyLength(const std::vector<SortKey>& keys) {
  std::size_t total = 0;
  for (const SortKey& key : keys) total += key.length;
  return total;
}

PackedKeys packedKeysOf(const std::vector<SortKey>& keys, std::size_t recordLength) {
  PackedKeys packed;
  packed.keys = keys;
  packed.words = std::max<std::size_t>(1, (totalKeyLength(keys) + 7) / 8);
  if (keys.empty()) return packed;
  std::size_t start = SIZE_MAX, end = 0;
  for (const SortKey& key : keys) {
    start = std::min(start, key.position - 1);
    end = std::max(end, key.position - 1 + key.length);
  }
  const std::size_t words = (end - start + 7) / 8;
  if (words > 4 || start + 8 * words > recordLength) return packed;
  packed.direct = true;
  packed.spanStart = start;
  packed.spanWords = words;
  unsigned char mask[32] = {};
  for (const SortKey& key : keys) std::memset(mask + (key.position - 1 - start), 0xFF, key.length);
  for (std::size_t w = 0; w < words; ++w) std::memcpy(&packed.spanMask[w], mask + 8 * w, 8);
  return packed;
}

void startRun(KeyGroups& groups, std::size_t recordsOfRunBefore) {
  if (groups.count * 8 > recordsOfRunBefore) groups.clear();
}

// The number of a key in the groups, a new one for a key not seen before.
// W is the number of words, fixed where it can be so that the comparisons
// unroll; 0 means `groups.words`.
template <std::size_t W>
inline std::uint32_t keyNumber(KeyGroups& groups, const std::uint64_t* key, std::uint64_t h, const PackedKeys& packed,
                               const unsigned char* record) {
  const std::size_t words = W == 0 ? groups.words : W;
  const std::size_t mask = groups.slotCount - 1;
  const std::uint64_t tag = h << 32;
  std::size_t at = groups.placeOf(h);
  std::uint64_t* slot;
  for (;;) {
    slot = groups.slotAt(at, words + 1);
    if (slot[0] == 0) break;
    if ((slot[0] & 0xFFFFFFFF00000000u) == tag && compareWords(slot + 1, key, words) == 0) {
      return static_cast<std::uint32_t>((slot[0] & 0xFFFFFFFFu) - 1);
    }
    at = (at + 1) & mask;
  }
  slot[0] = tag | (groups.count + 1);
  std::memcpy(slot + 1, key, words * 8);
  groups.scratch.resize(8 * packed.words);
  groups.sortKeys.resize((groups.count + 1) * packed.words);
  packKey(packed, record, groups.scratch.data(), &groups.sortKeys[groups.count * packed.words]);
  return static_cast<std::uint32_t>(groups.count++);
}

// Numbers the keys of records [from, to) into groupOf: W words of the
// keys' bytes as they lie, or (W = 0) the packed key.
template <std::size_t W>
void numberKeys(const PackedKeys& packed, std::size_t recordLength, const unsigned char* records, std::size_t from,
                std::size_t to, KeyGroups& groups, std::uint32_t* groupOf) {
  if constexpr (W == 0) {
    std::vector<unsigned char> bytes(8 * packed.words);
    std::vector<std::uint64_t> key(packed.words);
    for (std::size_t n = from; n < to; ++n) {
      packKey(packed, records + n * recordLength, bytes.data(), key.data());
      if (groups.wantsRoom(1)) groups.grow();
      groupOf[n] =
          keyNumber<0>(groups, key.data(), hashWords(key.data(), packed.words), packed, records + n * recordLength);
    }
  } else {
    // A batch of records at a time: their table slots are fetched ahead
    // while the keys before them are looked up. 32 hide the wait of a
    // table that outgrows the nearest caches (60,000 keys) a little
    // better than 16.
    constexpr std::size_t kBatch = 32;
    std::uint64_t key[kBatch][W];
    std::uint64_t hash[kBatch];
    for (std::size_t n = from; n < to; n += kBatch) {
      const std::size_t batch = std::min(kBatch, to - n);
      if (groups.wantsRoom(batch)) groups.grow();
      for (std::size_t b = 0; b < batch; ++b) {
        const unsigned char* record = records + (n + b) * recordLength + packed.spanStart;
        // The input is read once, from memory no cache holds, and the
        // processor's own fetching ahead stops at each page's end: the
        // record a page on is asked for now (4 % less time on one core).
        __builtin_prefetch(record + 4096);
        for (std::size_t w = 0; w < W; ++w) {
          std::memcpy(&key[b][w], record + 8 * w, 8);
          key[b][w] &= packed.spanMask[w];
        }
        hash[b] = hashWords(key[b], W);
        __builtin_prefetch(groups.slotAt(groups.placeOf(hash[b]), W + 1));
      }
      for (std::size_t b = 0; b < batch; ++b) {
        groupOf[n + b] = keyNumber<W>(groups, key[b], hash[b], packed, records + (n + b) * recordLength);
      }
    }
  }
}

void numberKeys(const PackedKeys& packed, std::size_t recordLength, const unsigned char* records, std::size_t from,
                std::size_t to, KeyGroups& groups, std::uint32_t* groupOf) {
  switch (packed.direct ? packed.spanWords : 0) {
    case 1: return numberKeys<1>(packed, recordLength, records, from, to, groups, groupOf);
    case 2: return numberKeys<2>(packed, recordLength, records, from, to, groups, groupOf);
    case 3: return numberKeys<3>(packed, recordLength, records, from, to, groups, groupOf);
    case 4: return numberKeys<4>(packed, recordLength, records, from, to, groups, groupOf);
    default: return numberKeys<0>(packed, recordLength, records, from, to, groups, groupOf);
  }
}

// The key bytes of a record as they lie, masked, as W words.
template <std::size_t W>
inline void spanOf(const PackedKeys& packed, const unsigned char* record, std::uint64_t* key) {
  const unsigned char* bytes = record + packed.spanStart;
  for (std::size_t w = 0; w < W; ++w) {
    std::memcpy(&key[w], bytes + 8 * w, 8);
    key[w] &= packed.spanMask[w];
  }
}

// Looks up the keys of records [from, to) in the table without changing
// it: a key not in it gets kUnknownKey and its record goes to `unknown`,
// which has room for to - from more.
template <std::size_t W>
void lookUpKeys(const PackedKeys& packed, std::size_t recordLength, const unsigned char* records, std::size_t from,
                std::size_t to, const KeyGroups& groups, std::uint32_t* groupOf, std::uint32_t* unknown,
                std::size_t& unknownCount) {
  constexpr std::size_t kBatch = 32;
  std::uint64_t key[kBatch][W];
  std::uint64_t hash[kBatch];
  const std::size_t mask = groups.slotCount - 1;
  for (std::size_t n = from; n < to; n += kBatch) {
    const std::size_t batch = std::min(kBatch, to - n);
    for (std::size_t b = 0; b < batch; ++b) {
      spanOf<W>(packed, records + (n + b) * recordLength, key[b]);
      hash[b] = hashWords(key[b], W);
      __builtin_prefetch(groups.slotAt(groups.placeOf(hash[b]), W + 1));
    }
    for (std::size_t b = 0; b < batch; ++b) {
      const std::uint64_t tag = hash[b] << 32;
      std::size_t at = groups.placeOf(hash[b]);
      std::uint32_t found = kUnknownKey;
      for (;;) {
        const std::uint64_t* slot = groups.slotAt(at, W + 1);
        if (slot[0] == 0) break;
        if ((slot[0] & 0xFFFFFFFF00000000u) == tag && compareWords(slot + 1, key[b], W) == 0) {
          found = static_cast<std::uint32_t>((slot[0] & 0xFFFFFFFFu) - 1);
          break;
        }
        at = (at + 1) & mask;
      }
      groupOf[n + b] = found;
      if (found == kUnknownKey) unknown[unknownCount++] = static_cast<std::uint32_t>(n + b);
    }
  }
}

// Numbers the records a parallel look-up left unknown, in input order, so
// that every key gets the number it would have got from one thread. Stops
// before the record whose new key would spend the budget (`spent` says so
// for a number of records) and returns that record, else `end`.
template <std::size_t W>
std::size_t numberUnknownKeys(const PackedKeys& packed, std::size_t recordLength, const unsigned char* records,
                              const std::uint32_t* unknown, std::size_t unknownCount, KeyGroups& groups,
                              std::uint32_t* groupOf, std::size_t end, const std::function<bool(std::size_t)>& spent) {
  for (std::size_t u = 0; u < unknownCount; ++u) {
    const std::size_t n = unknown[u];
    const unsigned char* record = records + n * recordLength;
    std::uint64_t key[W];
    spanOf<W>(packed, record, key);
    const std::size_t before = groups.count;
    if (groups.wantsRoom(1)) {
      if (spent(n)) return n;
      groups.grow();
    }
    groupOf[n] = keyNumber<W>(groups, key, hashWords(key, W), packed, record);
    if (groups.count != before && spent(n)) {
      // Its key is in the table now, which does no harm: the run ends
      // before it and the next run numbers it again.
      return n;
    }
  }
  return end;
}

void lookUpKeys(const PackedKeys& packed, std::size_t recordLength, const unsigned char* records, std::size_t from,
                std::size_t to, const KeyGroups& groups, std::uint32_t* groupOf, std::uint32_t* unknown,
                std::size_t& unknownCount) {
  switch (packed.spanWords) {
    case 1: return lookUpKeys<1>(packed, recordLength, records, from, to, groups, groupOf, unknown, unknownCount);
    case 2: return lookUpKeys<2>(packed, recordLength, records, from, to, groups, groupOf, unknown, unknownCount);
    case 3: return lookUpKeys<3>(packed, recordLength, records, from, to, groups, groupOf, unknown, unknownCount);
    default: return lookUpKeys<4>(packed, recordLength, records, from, to, groups, groupOf, unknown, unknownCount);
  }
}

std::size_t numberUnknownKeys(const PackedKeys& packed, std::size_t recordLength, const unsigned char* records,
                              const std::uint32_t* unknown, std::size_t unknownCount, KeyGroups& groups,
                              std::uint32_t* groupOf, std::size_t end, const std::function<bool(std::size_t)>& spent) {
  switch (packed.spanWords) {
    case 1:
      return numberUnknownKeys<1>(packed, recordLength, records, unknown, unknownCount, groups, groupOf, end, spent);
    case 2:
      return numberUnknownKeys<2>(packed, recordLength, records, unknown, unknownCount, groups, groupOf, end, spent);
    case 3:
      return numberUnknownKeys<3>(packed, recordLength, records, unknown, unknownCount, groups, groupOf, end, spent);
    default:
      return numberUnknownKeys<4>(packed, recordLength, records, unknown, unknownCount, groups, groupOf, end, spent);
  }
}

}  // namespace lsort
