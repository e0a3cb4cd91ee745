#include "order.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace lsort {

namespace {

// Fewer distinct keys are sorted by one thread.
constexpr std::size_t kMinKeysSortedSideBySide = std::size_t{1} << 15;
// The places of fewer distinct keys are handed out by one thread.
constexpr std::size_t kMinKeysPlacedSideBySide = std::size_t{1} << 13;

}  // namespace

// The numbers of keys [first, groups.count) in the order of their keys.
// Keys of up to four words are sorted as they lie, the others through
// their numbers. With workers and many keys, each worker sorts its part
// and the parts are merged in pairs side by side; the keys are all
// different, so the order is the one of a single sort.
template <std::size_t W>
std::vector<std::uint32_t> sortedKeyNumbers(const KeyGroups& groups, std::size_t first, Workers* workers) {
  struct Entry {
    std::uint64_t word[W];
    std::uint32_t number;
  };
  const auto less = [](const Entry& x, const Entry& y) { return compareWords(x.word, y.word, W) < 0; };
  const std::size_t count = groups.count - first;
  std::vector<Entry> entries(count);
  auto fill = [&](std::size_t from, std::size_t to) {
    for (std::size_t e = from; e < to; ++e) {
      std::memcpy(entries[e].word, &groups.sortKeys[(first + e) * W], sizeof entries[e].word);
      entries[e].number = static_cast<std::uint32_t>(first + e);
    }
  };
  const unsigned parts = workers != nullptr ? workers->count() : 1;
  Entry* sortedEntries = entries.data();
  std::vector<Entry> other;
  if (parts < 2 || count < kMinKeysSortedSideBySide) {
    fill(0, count);
    std::sort(entries.begin(), entries.end(), less);
  } else {
    other.resize(count);
    std::vector<std::size_t> edges(parts + 1);
    for (unsigned t = 0; t <= parts; ++t) edges[t] = count * t / parts;
    workers->run([&](unsigned t) {
      fill(edges[t], edges[t + 1]);
      std::sort(entries.begin() + static_cast<std::ptrdiff_t>(edges[t]),
                entries.begin() + static_cast<std::ptrdiff_t>(edges[t + 1]), less);
    });
    Entry* from = entries.data();
    Entry* to = other.data();
    std::vector<std::size_t> merged;
    while (edges.size() > 2) {
      // Parts 2i and 2i + 1 become one; an odd last part is copied.
      const std::size_t segments = edges.size() - 1, pairs = (segments + 1) / 2;
      merged.clear();
      for (std::size_t i = 0; i < segments; i += 2) merged.push_back(edges[i]);
      merged.push_back(edges.back());
      workers->run([&](unsigned t) {
        for (std::size_t pair = t; pair < pairs; pair += parts) {
          const std::size_t a = edges[2 * pair], m = edges[std::min(2 * pair + 1, segments)],
                            e = edges[std::min(2 * pair + 2, segments)];
          std::merge(from + a, from + m, from + m, from + e, to + a, less);
        }
      });
      std::swap(from, to);
      edges.swap(merged);
    }
    sortedEntries = from;
  }
  std::vector<std::uint32_t> sorted(count);
  for (std::size_t g = 0; g < count; ++g) sorted[g] = sortedEntries[g].number;
  return sorted;
}

std::vector<std::uint32_t> sortedKeyNumbers(const KeyGroups& groups, const PackedKeys& packed, std::size_t first,
                                            Workers* workers) {
  switch (packed.words) {
    case 1: return sortedKeyNumbers<1>(groups, first, workers);
    case 2: return sortedKeyNumbers<2>(groups, first, workers);
    case 3: return sortedKeyNumbers<3>(groups, first, workers);
    case 4: return sortedKeyNumbers<4>(groups, first, workers);
    default: break;
  }
  const std::size_t words = packed.words;
  const std::uint64_t* keys = groups.sortKeys.data();
  std::vector<std::uint32_t> sorted(groups.count - first);
  for (std::size_t g = first; g < groups.count; ++g) sorted[g - first] = static_cast<std::uint32_t>(g);
  std::sort(sorted.begin(), sorted.end(), [&](std::uint32_t x, std::uint32_t y) {
    return compareWords(keys + x * words, keys + y * words, words) < 0;
  });
  return sorted;
}

// The key numbers in the order of their keys. The order of the keys a
// table kept from the run before is known: only the keys added since are
// sorted, and merged into it.
const std::vector<std::uint32_t>& keysInOrder(KeyGroups& groups, const PackedKeys& packed, Workers* workers) {
  if (groups.sortedCount == groups.count) return groups.sorted;
  std::vector<std::uint32_t> added = sortedKeyNumbers(groups, packed, groups.sortedCount, workers);
  if (groups.sortedCount == 0) {
    groups.sorted.swap(added);
  } else {
    const std::size_t words = packed.words;
    const std::uint64_t* keys = groups.sortKeys.data();
    std::vector<std::uint32_t> merged(groups.count);
    std::merge(groups.sorted.begin(), groups.sorted.end(), added.begin(), added.end(), merged.begin(),
               [&](std::uint32_t x, std::uint32_t y) {
                 return compareWords(keys + x * words, keys + y * words, words) < 0;
               });
    groups.sorted.swap(merged);
  }
  groups.sortedCount = groups.count;
  return groups.sorted;
}

// The first place in sorted order of the records of each key: the keys in
// their order, each followed by as many places as it has records.
std::vector<std::uint32_t> firstPlaces(KeyGroups& groups, const PackedKeys& packed, const std::uint32_t* groupOf,
                                       std::size_t count) {
  const std::vector<std::uint32_t>& sortedGroups = keysInOrder(groups, packed);
  std::vector<std::uint32_t> next(groups.count, 0u);
  for (std::size_t n = 0; n < count; ++n) ++next[groupOf[n]];
  std::uint32_t place = 0;
  for (const std::uint32_t g : sortedGroups) {
    const std::uint32_t many = next[g];
    next[g] = place;
    place += many;
  }
  return next;
}

// The records' places in sorted order, from the key number of each record
// (`groupOf`, in input order): a counting pass, so equal keys keep their
// input order.
void orderByGroups(KeyGroups& groups, const PackedKeys& packed, const std::uint32_t* groupOf, std::size_t count,
                   std::uint32_t* order) {
  std::vector<std::uint32_t> next = firstPlaces(groups, packed, groupOf, count);
  for (std::size_t n = 0; n < count; ++n) order[next[groupOf[n]]++] = static_cast<std::uint32_t>(n);
}

// The records' places in sorted order as orderByGroups gives them, the
// counting and the placing split over the threads: each counts its part,
// and the records of one key from a later part follow those from the
// earlier parts, so the order is the same.
void orderByGroupsSideBySide(KeyGroups& groups, const PackedKeys& packed, const std::uint32_t* groupOf,
                             std::size_t count, std::uint32_t* order, Workers& workers) {
  const unsigned parts = workers.count();
  const std::vector<std::uint32_t>& sortedGroups = keysInOrder(groups, packed, &workers);
  std::vector<std::vector<std::uint32_t>> next(parts, std::vector<std::uint32_t>(groups.count, 0u));
  auto bound = [&](unsigned t) { return count * t / parts; };
  workers.run([&](unsigned t) {
    std::uint32_t* const mine = next[t].data();
    for (std::size_t n = bound(t); n < bound(t + 1); ++n) ++mine[groupOf[n]];
  });
  if (groups.count < kMinKeysPlacedSideBySide) {
    std::uint32_t place = 0;
    for (const std::uint32_t g : sortedGroups) {
      for (unsigned t = 0; t < parts; ++t) {
        const std::uint32_t many = next[t][g];
        next[t][g] = place;
        place += many;
      }
    }
  } else {
    // The parts' counts of many keys, walked in the keys' order, are
    // reads all over every part's array: the threads add up each key's
    // records over the parts, one thread walks the totals alone, and the
    // threads hand each part its places.
    std::vector<std::uint32_t> firstPlace(groups.count);
    auto keyBound = [&](unsigned t) { return groups.count * t / parts; };
    workers.run([&](unsigned t) {
      for (std::size_t g = keyBound(t); g < keyBound(t + 1); ++g) {
        std::uint32_t many = 0;
        for (unsigned p = 0; p < parts; ++p) many += next[p][g];
        firstPlace[g] = many;
      }
    });
    std::uint32_t place = 0;
    for (const std::uint32_t g : sortedGroups) {
      const std::uint32_t many = firstPlace[g];
      firstPlace[g] = place;
      place += many;
    }
    workers.run([&](unsigned t) {
      for (std::size_t g = keyBound(t); g < keyBound(t + 1); ++g) {
        std::uint32_t at = firstPlace[g];
        for (unsigned p = 0; p < parts; ++p) {
          const std::uint32_t many = next[p][g];
          next[p][g] = at;
          at += many;
        }
      }
    });
  }
  workers.run([&](unsigned t) {
    std::uint32_t* const mine = next[t].data();
    for (std::size_t n = bound(t); n < bound(t + 1); ++n) order[mine[groupOf[n]]++] = static_cast<std::uint32_t>(n);
  });
}

std::size_t numberKeysSideBySide(const PackedKeys& packed, std::size_t recordLength, const MappedWindow& window,
                                 std::size_t from, std::size_t to, KeyGroups& groups, std::uint32_t* groupOf,
                                 std::uint32_t* unknown, std::size_t perPart, Workers& workers,
                                 const std::function<bool(std::size_t)>& spent) {
  const unsigned parts = workers.count();
  std::vector<std::size_t> unknownCount(parts, 0);
  auto bound = [&](unsigned t) { return from + (to - from) * t / parts; };
  workers.run([&](unsigned t) {
    window.populate(bound(t) * recordLength, (bound(t + 1) - bound(t)) * recordLength);
    lookUpKeys(packed, recordLength, window.records, bound(t), bound(t + 1), groups, groupOf, unknown + t * perPart,
               unknownCount[t]);
  });
  for (unsigned t = 0; t < parts; ++t) {
    const std::size_t end = numberUnknownKeys(packed, recordLength, window.records, unknown + t * perPart,
                                              unknownCount[t], groups, groupOf, to, spent);
    if (end != to) return end;
  }
  return to;
}

}  // namespace lsort
