// LSORT's key table: every record gets the number of its key, numbers in
// the order keys first appear, through the table's growth, for keys of
// every width, read as they lie or packed; and the look-ups side by side
// give the numbers of one thread.
#include "keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "order.h"

namespace {

using lsort::KeyGroups;
using lsort::PackedKeys;

constexpr std::size_t kLength = 41;

struct TableCase {
  const char* name;
  std::vector<SortKey> keys;
  bool direct;  // the keys read as they lie
};

// Records of `distinct` keys in random order, each key written into every
// key field, the bytes no key covers random too: those must not part
// records of equal keys.
std::string recordsOf(const std::vector<SortKey>& keys, std::size_t count, std::size_t distinct, unsigned seed,
                      std::vector<std::size_t>& keyOf) {
  std::mt19937 random(seed);
  // Every key's bytes drawn once: equal keys have equal bytes and
  // different keys (almost surely) different ones; the test compares by
  // the bytes themselves.
  std::size_t keyBytes = 0;
  for (const SortKey& key : keys) keyBytes += key.length;
  std::string bytesOfKey(distinct * keyBytes, '\0');
  for (char& b : bytesOfKey) b = static_cast<char>(random() & 0xFF);
  std::string records(count * kLength, '\0');
  keyOf.assign(count, 0);
  for (std::size_t n = 0; n < count; ++n) {
    for (std::size_t b = 0; b < kLength; ++b) records[n * kLength + b] = static_cast<char>(random() & 0xFF);
    const std::size_t k = random() % distinct;
    keyOf[n] = k;
    const char* from = bytesOfKey.data() + k * keyBytes;
    for (const SortKey& key : keys) {
      for (std::size_t j = 0; j < key.length; ++j) records[n * kLength + key.position - 1 + j] = *from++;
    }
  }
  return records;
}

// The numbers one thread gives: in the order the keys' bytes first appear.
std::vector<std::uint32_t> expectedNumbers(const std::vector<SortKey>& keys, const std::string& records) {
  std::map<std::string, std::uint32_t> seen;
  std::vector<std::uint32_t> numbers;
  for (std::size_t n = 0; n < records.size() / kLength; ++n) {
    std::string key;
    for (const SortKey& k : keys) key += records.substr(n * kLength + k.position - 1, k.length);
    const auto it = seen.emplace(key, static_cast<std::uint32_t>(seen.size())).first;
    numbers.push_back(it->second);
  }
  return numbers;
}

const unsigned char* bytesOf(const std::string& records) {
  return reinterpret_cast<const unsigned char*>(records.data());
}

class KeyTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(KeyTable, NumbersKeysInTheOrderTheyFirstAppear) {
  const TableCase& c = GetParam();
  const PackedKeys packed = lsort::packedKeysOf(c.keys, kLength);
  ASSERT_EQ(packed.direct, c.direct);
  // Few keys, and enough to grow the table of 4,096 slots three times.
  for (const std::size_t distinct : {std::size_t{3}, std::size_t{20000}}) {
    SCOPED_TRACE(distinct);
    std::vector<std::size_t> keyOf;
    const std::string records = recordsOf(c.keys, 60000, distinct, 5, keyOf);
    const std::vector<std::uint32_t> expected = expectedNumbers(c.keys, records);
    KeyGroups groups;
    groups.words = packed.direct ? packed.spanWords : packed.words;
    std::vector<std::uint32_t> groupOf(60000);
    // In uneven pieces, as the chunks of a run come.
    for (std::size_t from = 0; from < 60000; from += 7001) {
      lsort::numberKeys(packed, kLength, bytesOf(records), from, std::min<std::size_t>(60000, from + 7001), groups,
                        groupOf.data());
    }
    EXPECT_EQ(groupOf, expected);
    EXPECT_EQ(groups.count, expected.empty() ? 0 : *std::max_element(expected.begin(), expected.end()) + 1);
    // Each key's packed text is the one of its first record.
    std::vector<unsigned char> scratch(8 * packed.words);
    std::vector<std::uint64_t> words(packed.words);
    for (std::size_t n = 0; n < 60000; n += 997) {
      lsort::packKey(packed, bytesOf(records) + n * kLength, scratch.data(), words.data());
      for (std::size_t w = 0; w < packed.words; ++w) {
        ASSERT_EQ(groups.sortKeys[groupOf[n] * packed.words + w], words[w]) << "record " << n;
      }
    }
  }
}

// A cleared table numbers the next run's keys afresh, from 0.
TEST_P(KeyTable, ClearedNumbersAfresh) {
  const TableCase& c = GetParam();
  const PackedKeys packed = lsort::packedKeysOf(c.keys, kLength);
  std::vector<std::size_t> keyOf;
  const std::string first = recordsOf(c.keys, 9000, 5000, 1, keyOf);
  const std::string second = recordsOf(c.keys, 9000, 40, 2, keyOf);
  KeyGroups groups;
  groups.words = packed.direct ? packed.spanWords : packed.words;
  std::vector<std::uint32_t> groupOf(9000);
  lsort::numberKeys(packed, kLength, bytesOf(first), 0, 9000, groups, groupOf.data());
  groups.clear();
  lsort::numberKeys(packed, kLength, bytesOf(second), 0, 9000, groups, groupOf.data());
  EXPECT_EQ(groupOf, expectedNumbers(c.keys, second));
}

SortKey key(std::size_t position, std::size_t length, KeyType type = KeyType::Characters, bool descending = false) {
  return SortKey{position, length, type, descending};
}

INSTANTIATE_TEST_SUITE_P(
    EveryWidth, KeyTable,
    ::testing::Values(TableCase{"one_word", {key(3, 2, KeyType::Integer), key(6, 3)}, true},
                      TableCase{"two_words", {key(5, 12, KeyType::Characters, true)}, true},
                      TableCase{"mtally_s_keys",
                                {key(30, 2, KeyType::Integer), key(32, 2, KeyType::Integer),
                                 key(34, 2, KeyType::Integer), key(36, 2, KeyType::Integer), key(14, 16)},
                                true},
                      TableCase{"four_words", {key(1, 2, KeyType::Integer), key(25, 8, KeyType::Integer)}, true},
                      TableCase{"packed_far_apart", {key(1, 8, KeyType::Integer), key(37, 5)}, false}),
    [](const ::testing::TestParamInfo<TableCase>& param) { return std::string(param.param.name); });

// Look-ups side by side against a table that holds some of the keys, then
// the unknown ones numbered in input order: the numbers of one thread.
TEST(KeyTableLookUp, UnknownKeysNumberedAfterwardsGiveOneThreadsNumbers) {
  const std::vector<SortKey> keys = {key(30, 2, KeyType::Integer), key(32, 2, KeyType::Integer),
                                     key(34, 2, KeyType::Integer), key(36, 2, KeyType::Integer), key(14, 16)};
  const PackedKeys packed = lsort::packedKeysOf(keys, kLength);
  ASSERT_TRUE(packed.direct);
  std::vector<std::size_t> keyOf;
  const std::string records = recordsOf(keys, 50000, 12000, 9, keyOf);
  const std::vector<std::uint32_t> expected = expectedNumbers(keys, records);
  KeyGroups groups;
  groups.words = packed.spanWords;
  std::vector<std::uint32_t> groupOf(50000);
  lsort::numberKeys(packed, kLength, bytesOf(records), 0, 10000, groups, groupOf.data());
  // Two parts looked up as two threads would, the table as it stands.
  std::vector<std::uint32_t> unknown(40000);
  std::size_t unknownFirst = 0, unknownSecond = 0;
  lsort::lookUpKeys(packed, kLength, bytesOf(records), 10000, 30000, groups, groupOf.data(), unknown.data(),
                    unknownFirst);
  lsort::lookUpKeys(packed, kLength, bytesOf(records), 30000, 50000, groups, groupOf.data(), unknown.data() + 20000,
                    unknownSecond);
  EXPECT_GT(unknownFirst, 0u);
  EXPECT_LT(unknownFirst, 20000u);
  const auto never = [](std::size_t) { return false; };
  EXPECT_EQ(lsort::numberUnknownKeys(packed, kLength, bytesOf(records), unknown.data(), unknownFirst, groups,
                                     groupOf.data(), 50000, never),
            50000u);
  EXPECT_EQ(lsort::numberUnknownKeys(packed, kLength, bytesOf(records), unknown.data() + 20000, unknownSecond, groups,
                                     groupOf.data(), 50000, never),
            50000u);
  EXPECT_EQ(groupOf, expected);
  // Ordered from those numbers, which were counted only in part as they
  // came, the run is in the order of one thread's numbering.
  std::vector<std::uint32_t> order(50000), oneThread(50000), oneThreadGroupOf(50000);
  lsort::orderByGroups(groups, packed, groupOf.data(), 50000, order.data());
  KeyGroups alone;
  alone.words = packed.spanWords;
  lsort::numberKeys(packed, kLength, bytesOf(records), 0, 50000, alone, oneThreadGroupOf.data());
  lsort::orderByGroups(alone, packed, oneThreadGroupOf.data(), 50000, oneThread.data());
  EXPECT_EQ(order, oneThread);
}

// The order of a run, numbered in a table fresh or kept from the run
// before.
std::vector<std::uint32_t> orderOf(const PackedKeys& packed, const std::string& records, KeyGroups& groups) {
  const std::size_t count = records.size() / kLength;
  std::vector<std::uint32_t> groupOf(count), order(count);
  lsort::numberKeys(packed, kLength, bytesOf(records), 0, count, groups, groupOf.data());
  lsort::orderByGroups(groups, packed, groupOf.data(), count, order.data());
  return order;
}

// A table kept from the run before, with keys the next run lacks and the
// next run's new keys added to it, orders the next run as a fresh table
// does; a table of many keys against its run is cleared.
TEST(KeyTableNextRun, KeptKeysOrderTheNextRunAsAFreshTable) {
  const std::vector<SortKey> keys = {key(30, 2, KeyType::Integer), key(32, 2, KeyType::Integer),
                                     key(34, 2, KeyType::Integer), key(36, 2, KeyType::Integer), key(14, 16)};
  const PackedKeys packed = lsort::packedKeysOf(keys, kLength);
  std::vector<std::size_t> keyOf;
  // The second run draws from more keys than the first: some new, some
  // of the first's gone.
  const std::string first = recordsOf(keys, 40000, 3000, 3, keyOf);
  const std::string second = recordsOf(keys, 40000, 4500, 3, keyOf).substr(0, 30000 * kLength);
  KeyGroups kept;
  kept.words = packed.spanWords;
  orderOf(packed, first, kept);
  lsort::startRun(kept, 40000);
  EXPECT_EQ(kept.count, 3000u) << "few keys against the run before: kept";
  KeyGroups fresh;
  fresh.words = packed.spanWords;
  EXPECT_EQ(orderOf(packed, second, kept), orderOf(packed, second, fresh));
  lsort::startRun(kept, 4 * kept.count);
  EXPECT_EQ(kept.count, 0u) << "many keys against the run before: cleared";
  EXPECT_EQ(orderOf(packed, second, kept), orderOf(packed, second, fresh));
}

}  // namespace

namespace {

// Side by side, with few keys and with many, the order is the one of one
// thread: the records of a key from a later part after those of the
// earlier parts.
TEST(KeyOrder, SideBySideIsTheOrderOfOneThread) {
  const std::vector<SortKey> keys = {key(30, 2, KeyType::Integer), key(32, 2, KeyType::Integer),
                                     key(34, 2, KeyType::Integer), key(36, 2, KeyType::Integer), key(14, 16)};
  const PackedKeys packed = lsort::packedKeysOf(keys, kLength);
  for (const std::size_t distinct : {std::size_t{50}, std::size_t{30000}}) {
    SCOPED_TRACE(distinct);
    std::vector<std::size_t> keyOf;
    const std::string records = recordsOf(keys, 90001, distinct, 4, keyOf);
    KeyGroups groups;
    groups.words = packed.spanWords;
    std::vector<std::uint32_t> groupOf(90001), alone(90001), together(90001);
    lsort::numberKeys(packed, kLength, bytesOf(records), 0, 90001, groups, groupOf.data());
    lsort::orderByGroups(groups, packed, groupOf.data(), 90001, alone.data());
    for (const unsigned threads : {2u, 5u}) {
      lsort::Workers workers(threads);
      lsort::orderByGroupsSideBySide(groups, packed, groupOf.data(), 90001, together.data(), workers);
      EXPECT_EQ(together, alone) << threads << " threads";
    }
  }
}

}  // namespace
