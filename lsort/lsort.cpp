#include "lsort.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <exception>
#include <new>
#include <thread>
#include <utility>

#include "failure.h"

namespace {

constexpr std::size_t kMaxRecordLength = std::size_t{1} << 30;
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// ASCII letters only, whatever the locale.
bool sameLetterWord(const std::string& word, char upperLetter) {
  return word.size() == 1 && (word[0] == upperLetter || word[0] == upperLetter + ('a' - 'A'));
}

bool isDriveLetter(const std::string& word) {
  return word.size() == 1 && ((word[0] >= 'A' && word[0] <= 'Z') || (word[0] >= 'a' && word[0] <= 'z'));
}

// A whole decimal number of digits only; false when it is none or exceeds
// `limit`.
bool readCount(const std::string& word, std::size_t limit, std::size_t& value) {
  if (word.empty()) return false;
  std::size_t result = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<std::size_t>(c - '0');
    if (result > limit) return false;
  }
  value = result;
  return true;
}

std::string keyPlace(std::size_t keyNumber) { return "key " + std::to_string(keyNumber) + ": "; }

SortKey readKey(const std::vector<std::string>& arguments, std::size_t at, std::size_t keyNumber,
                std::size_t recordLength) {
  const std::string place = keyPlace(keyNumber);
  if (at + 4 > arguments.size()) {
    throw SortRefusal{place + "a key needs a position, a length, a type and a direction, and the list ends with 0"};
  }
  SortKey key;
  if (!readCount(arguments[at], recordLength, key.position) || key.position == 0) {
    throw SortRefusal{place + "position " + quoted(arguments[at]) + " is no byte of a " +
                      std::to_string(recordLength) + "-byte record"};
  }
  if (!readCount(arguments[at + 1], recordLength, key.length) || key.length == 0) {
    throw SortRefusal{place + "length " + quoted(arguments[at + 1]) + " is not a whole number from 1 to " +
                      std::to_string(recordLength)};
  }
  if (key.position - 1 + key.length > recordLength) {
    throw SortRefusal{place + "bytes " + std::to_string(key.position) + " to " +
                      std::to_string(key.position - 1 + key.length) + " lie beyond the record length " +
                      std::to_string(recordLength)};
  }
  const std::string& type = arguments[at + 2];
  if (sameLetterWord(type, 'I')) {
    key.type = KeyType::Integer;
    if (key.length != 1 && key.length != 2 && key.length != 4 && key.length != 8) {
      throw SortRefusal{place + "an integer key has 1, 2, 4 or 8 bytes, not " + std::to_string(key.length)};
    }
  } else if (sameLetterWord(type, 'C')) {
    key.type = KeyType::Characters;
  } else {
    throw SortRefusal{place + "type " + quoted(type) + " is neither I nor C"};
  }
  const std::string& direction = arguments[at + 3];
  if (sameLetterWord(direction, 'A')) {
    key.descending = false;
  } else if (sameLetterWord(direction, 'D')) {
    key.descending = true;
  } else {
    throw SortRefusal{place + "direction " + quoted(direction) + " is neither A nor D"};
  }
  return key;
}

std::size_t totalKeyLength(const std::vector<SortKey>& keys) {
  std::size_t total = 0;
  for (const SortKey& key : keys) total += key.length;
  return total;
}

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

// The key text of a record as words; `bytes` has room for 8 * words.
inline void packKey(const PackedKeys& packed, const unsigned char* record, unsigned char* bytes,
                    std::uint64_t* words) {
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
  std::size_t words = 1;
  std::vector<std::uint64_t> keys;   // `words` words per distinct key, in order of first appearance
  // The key of each distinct key packed for its order (PackedKeys words
  // each), made when the key is first seen.
  std::vector<std::uint64_t> sortKeys;
  std::vector<unsigned char> scratch;
  // Hash table of one word a slot: 0 when empty, else the key number + 1
  // in the low half and the low half of the key's hash above it; the key
  // itself is in `keys`. The table of a few thousand keys stays in the
  // processor's nearest caches.
  std::vector<std::uint64_t> slots;
  std::size_t slotCount = 0;
  unsigned shift = 64;  // the place of a hash: its bits above `shift`

  std::size_t placeOf(std::uint64_t h) const { return static_cast<std::size_t>(h >> shift); }
  std::size_t count = 0;

  void clear() {
    keys.clear();
    sortKeys.clear();
    std::fill(slots.begin(), slots.end(), 0u);
    count = 0;
  }
  // What the groups hold, for the memory budget: keys, table, and the
  // order and counts of the keys when the run is sorted.
  std::size_t bytes() const { return (keys.capacity() + sortKeys.capacity()) * 8 + slots.size() * 8 + count * 48; }

  void grow() {
    slotCount = std::max<std::size_t>(4096, slotCount * 2);
    shift = 64 - static_cast<unsigned>(__builtin_ctzll(slotCount));
    std::vector<std::uint64_t> larger(slotCount, 0u);
    const std::size_t mask = slotCount - 1;
    for (std::size_t g = 0; g < count; ++g) {
      const std::uint64_t h = hashWords(&keys[g * words], words);
      std::size_t at = placeOf(h);
      while (larger[at] != 0) at = (at + 1) & mask;
      larger[at] = (h << 32) | (g + 1);
    }
    slots.swap(larger);
  }
};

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
  for (;;) {
    const std::uint64_t slot = groups.slots[at];
    if (slot == 0) break;
    if ((slot & 0xFFFFFFFF00000000u) == tag) {
      const std::size_t number = static_cast<std::size_t>(slot & 0xFFFFFFFFu) - 1;
      if (compareWords(&groups.keys[number * words], key, words) == 0) return static_cast<std::uint32_t>(number);
    }
    at = (at + 1) & mask;
  }
  groups.slots[at] = tag | (groups.count + 1);
  groups.keys.insert(groups.keys.end(), key, key + words);
  groups.scratch.resize(8 * packed.words);
  groups.sortKeys.resize((groups.count + 1) * packed.words);
  packKey(packed, record, groups.scratch.data(), &groups.sortKeys[groups.count * packed.words]);
  return static_cast<std::uint32_t>(groups.count++);
}

// The key numbers in the order of their keys. Keys of up to four words
// are sorted as they lie, the others through their numbers.
template <std::size_t W>
std::vector<std::uint32_t> sortedKeyNumbers(const KeyGroups& groups) {
  struct Entry {
    std::uint64_t word[W];
    std::uint32_t number;
  };
  std::vector<Entry> entries(groups.count);
  for (std::size_t g = 0; g < groups.count; ++g) {
    std::memcpy(entries[g].word, &groups.sortKeys[g * W], sizeof entries[g].word);
    entries[g].number = static_cast<std::uint32_t>(g);
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& x, const Entry& y) { return compareWords(x.word, y.word, W) < 0; });
  std::vector<std::uint32_t> sorted(groups.count);
  for (std::size_t g = 0; g < groups.count; ++g) sorted[g] = entries[g].number;
  return sorted;
}

std::vector<std::uint32_t> sortedKeyNumbers(const KeyGroups& groups, const PackedKeys& packed) {
  switch (packed.words) {
    case 1: return sortedKeyNumbers<1>(groups);
    case 2: return sortedKeyNumbers<2>(groups);
    case 3: return sortedKeyNumbers<3>(groups);
    case 4: return sortedKeyNumbers<4>(groups);
    default: break;
  }
  const std::size_t words = packed.words;
  const std::uint64_t* keys = groups.sortKeys.data();
  std::vector<std::uint32_t> sorted(groups.count);
  for (std::size_t g = 0; g < groups.count; ++g) sorted[g] = static_cast<std::uint32_t>(g);
  std::sort(sorted.begin(), sorted.end(), [&](std::uint32_t x, std::uint32_t y) {
    return compareWords(keys + x * words, keys + y * words, words) < 0;
  });
  return sorted;
}

// The first place in sorted order of the records of each key: the keys in
// their order, each followed by as many places as it has records.
std::vector<std::uint32_t> firstPlaces(const KeyGroups& groups, const PackedKeys& packed, const std::uint32_t* groupOf,
                                       std::size_t count) {
  const std::vector<std::uint32_t> sortedGroups = sortedKeyNumbers(groups, packed);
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
void orderByGroups(const KeyGroups& groups, const PackedKeys& packed, const std::uint32_t* groupOf, std::size_t count,
                   std::uint32_t* order) {
  std::vector<std::uint32_t> next = firstPlaces(groups, packed, groupOf, count);
  for (std::size_t n = 0; n < count; ++n) order[next[groupOf[n]]++] = static_cast<std::uint32_t>(n);
}

// Numbers the keys of records [from, to) into groupOf: W words of the
// keys' bytes as they lie, or (W = 0) the packed key.
template <std::size_t W>
void numberKeys(const PackedKeys& packed, std::size_t recordLength, const unsigned char* records,
                std::size_t from, std::size_t to, KeyGroups& groups, std::uint32_t* groupOf) {
  if constexpr (W == 0) {
    std::vector<unsigned char> bytes(8 * packed.words);
    std::vector<std::uint64_t> key(packed.words);
    for (std::size_t n = from; n < to; ++n) {
      packKey(packed, records + n * recordLength, bytes.data(), key.data());
      if (2 * (groups.count + 1) > groups.slotCount) groups.grow();
      groupOf[n] = keyNumber<0>(groups, key.data(), hashWords(key.data(), packed.words), packed,
                                records + n * recordLength);
    }
  } else {
    // A batch of records at a time: their table slots are fetched ahead
    // while the keys before them are looked up.
    constexpr std::size_t kBatch = 16;
    std::uint64_t key[kBatch][W];
    std::uint64_t hash[kBatch];
    for (std::size_t n = from; n < to; n += kBatch) {
      const std::size_t batch = std::min(kBatch, to - n);
      if (2 * (groups.count + batch) > groups.slotCount) groups.grow();
      for (std::size_t b = 0; b < batch; ++b) {
        const unsigned char* record = records + (n + b) * recordLength + packed.spanStart;
        for (std::size_t w = 0; w < W; ++w) {
          std::memcpy(&key[b][w], record + 8 * w, 8);
          key[b][w] &= packed.spanMask[w];
        }
        hash[b] = hashWords(key[b], W);
        __builtin_prefetch(&groups.slots[groups.placeOf(hash[b])]);
      }
      for (std::size_t b = 0; b < batch; ++b) {
        groupOf[n + b] = keyNumber<W>(groups, key[b], hash[b], packed, records + (n + b) * recordLength);
      }
    }
  }
}

void numberKeys(const PackedKeys& packed, std::size_t recordLength, const unsigned char* records,
                std::size_t from, std::size_t to, KeyGroups& groups, std::uint32_t* groupOf) {
  switch (packed.direct ? packed.spanWords : 0) {
    case 1: return numberKeys<1>(packed, recordLength, records, from, to, groups, groupOf);
    case 2: return numberKeys<2>(packed, recordLength, records, from, to, groups, groupOf);
    case 3: return numberKeys<3>(packed, recordLength, records, from, to, groups, groupOf);
    case 4: return numberKeys<4>(packed, recordLength, records, from, to, groups, groupOf);
    default: return numberKeys<0>(packed, recordLength, records, from, to, groups, groupOf);
  }
}

// --- Working side by side ----------------------------------------------------
//
// The numbering of the keys, the counting pass and the copy into sorted
// order are split over a few threads, each on its own part of the records;
// the result is the same as one thread's, record for record. The threads
// allocate nothing and raise nothing: they only read the records and the
// keys' table, and write their own parts of the arrays.

// At most this many threads, where the system has the cores (a small
// board has four): past eight the writes, one thread's work, dominate.
constexpr unsigned kMaxThreads = 8;
// Fewer records are sorted by one thread: starting the others would cost
// more than they save.
constexpr std::size_t kMinRecordsSideBySide = 16384;
// Each thread counts every key of its part: with more keys, one counts.
constexpr std::size_t kMaxKeysSideBySide = 1 << 16;

class Workers {
 public:
  // `wanted` threads in all, the caller's included.
  explicit Workers(unsigned wanted) {
    if (wanted <= 1) return;
    // One arena for every thread: each further arena would reserve 64 MB
    // of address space, which a limit on it (prlimit --as) would feel.
    ::mallopt(M_ARENA_MAX, 1);
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return;
    ::pthread_attr_setstacksize(&attributes, std::size_t{256} << 10);
    // The threads start with the ending signals blocked, so that the
    // handler runs on the main thread.
    sigset_t set, previous;
    sigemptyset(&set);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, signalNumber);
    ::pthread_sigmask(SIG_BLOCK, &set, &previous);
    for (unsigned t = 1; t < wanted; ++t) {
      pthread_t thread;
      auto* start = new Start{this, t};
      if (::pthread_create(&thread, &attributes, &Workers::main, start) != 0) {
        delete start;
        break;
      }
      threads_.push_back(thread);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::pthread_attr_destroy(&attributes);
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_.store(true, std::memory_order_release);
    }
    wake_.notify_all();
    for (pthread_t thread : threads_) ::pthread_join(thread, nullptr);
  }

  unsigned count() const { return static_cast<unsigned>(threads_.size()) + 1; }

  // Calls work(t) for every thread t from 0 to count() - 1, the caller
  // being thread 0, and returns when all are done.
  void run(const std::function<void(unsigned)>& work) {
    if (threads_.empty()) {
      work(0);
      return;
    }
    work_.store(&work, std::memory_order_relaxed);
    pending_.store(static_cast<unsigned>(threads_.size()), std::memory_order_relaxed);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    std::exception_ptr failure;
    try {
      work(0);
    } catch (...) {
      failure = std::current_exception();
    }
    // The others may still use what the caller holds: they end first.
    auto allDone = [&] { return pending_.load(std::memory_order_acquire) == 0; };
    if (!spinUntil(allDone)) {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, allDone);
    }
    if (failure) std::rethrow_exception(failure);
  }

 private:
  struct Start {
    Workers* workers;
    unsigned number;
  };
  static void* main(void* argument) {
    const Start start = *static_cast<Start*>(argument);
    delete static_cast<Start*>(argument);
    start.workers->serve(start.number);
    return nullptr;
  }
  // Waits a little while awake for `ready`: a sleeping thread takes far
  // longer to wake (on a virtual machine above all) than the gaps between
  // the sort's steps last. False when it is not ready by then.
  template <class Ready>
  static bool spinUntil(const Ready& ready) {
    constexpr auto kSpin = std::chrono::microseconds(50);
    const auto limit = std::chrono::steady_clock::now() + kSpin;
    for (unsigned i = 1;; ++i) {
      if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
      asm volatile("yield");
#endif
      if (i % 64 == 0 && std::chrono::steady_clock::now() > limit) return false;
    }
  }
  void serve(unsigned number) {
    unsigned seen = 0;
    auto called = [&] {
      return stop_.load(std::memory_order_acquire) || generation_.load(std::memory_order_acquire) != seen;
    };
    for (;;) {
      if (!spinUntil(called)) {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, called);
      }
      if (stop_.load(std::memory_order_acquire)) return;
      seen = generation_.load(std::memory_order_acquire);
      (*work_.load(std::memory_order_relaxed))(number);
      if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        const std::lock_guard<std::mutex> lock(mutex_);
        done_.notify_one();
      }
    }
  }

  std::vector<pthread_t> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  // Set before `generation_` moves on, read after it has.
  std::atomic<const std::function<void(unsigned)>*> work_{nullptr};
  std::atomic<unsigned> pending_{0};
  std::atomic<unsigned> generation_{0};
  std::atomic<bool> stop_{false};
};

unsigned threadsWanted() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, kMaxThreads);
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

constexpr std::uint32_t kUnknownKey = UINT32_MAX;

// Looks up the keys of records [from, to) in the table without changing
// it: a key not in it gets kUnknownKey and its record goes to `unknown`,
// which has room for to - from more.
template <std::size_t W>
void lookUpKeys(const PackedKeys& packed, std::size_t recordLength, const unsigned char* records, std::size_t from,
                std::size_t to, const KeyGroups& groups, std::uint32_t* groupOf, std::uint32_t* unknown,
                std::size_t& unknownCount) {
  constexpr std::size_t kBatch = 16;
  std::uint64_t key[kBatch][W];
  std::uint64_t hash[kBatch];
  const std::size_t mask = groups.slotCount - 1;
  for (std::size_t n = from; n < to; n += kBatch) {
    const std::size_t batch = std::min(kBatch, to - n);
    for (std::size_t b = 0; b < batch; ++b) {
      spanOf<W>(packed, records + (n + b) * recordLength, key[b]);
      hash[b] = hashWords(key[b], W);
      __builtin_prefetch(&groups.slots[groups.placeOf(hash[b])]);
    }
    for (std::size_t b = 0; b < batch; ++b) {
      const std::uint64_t tag = hash[b] << 32;
      std::size_t at = groups.placeOf(hash[b]);
      std::uint32_t found = kUnknownKey;
      for (;;) {
        const std::uint64_t slot = groups.slots[at];
        if (slot == 0) break;
        if ((slot & 0xFFFFFFFF00000000u) == tag) {
          const std::size_t number = static_cast<std::size_t>(slot & 0xFFFFFFFFu) - 1;
          if (compareWords(&groups.keys[number * W], key[b], W) == 0) {
            found = static_cast<std::uint32_t>(number);
            break;
          }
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
                              std::uint32_t* groupOf, std::size_t end,
                              const std::function<bool(std::size_t)>& spent) {
  for (std::size_t u = 0; u < unknownCount; ++u) {
    const std::size_t n = unknown[u];
    const unsigned char* record = records + n * recordLength;
    std::uint64_t key[W];
    spanOf<W>(packed, record, key);
    const std::size_t before = groups.count;
    if (2 * (groups.count + 1) > groups.slotCount) {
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

// The records' places in sorted order as orderByGroups gives them, the
// counting and the placing split over the threads: each counts its part,
// and the records of one key from a later part follow those from the
// earlier parts, so the order is the same.
void orderByGroupsSideBySide(const KeyGroups& groups, const PackedKeys& packed, const std::uint32_t* groupOf,
                             std::size_t count, std::uint32_t* order, Workers& workers) {
  const unsigned parts = workers.count();
  const std::vector<std::uint32_t> sortedGroups = sortedKeyNumbers(groups, packed);
  std::vector<std::vector<std::uint32_t>> next(parts, std::vector<std::uint32_t>(groups.count, 0u));
  auto bound = [&](unsigned t) { return count * t / parts; };
  workers.run([&](unsigned t) {
    std::uint32_t* const mine = next[t].data();
    for (std::size_t n = bound(t); n < bound(t + 1); ++n) ++mine[groupOf[n]];
  });
  std::uint32_t place = 0;
  for (const std::uint32_t g : sortedGroups) {
    for (unsigned t = 0; t < parts; ++t) {
      const std::uint32_t many = next[t][g];
      next[t][g] = place;
      place += many;
    }
  }
  workers.run([&](unsigned t) {
    std::uint32_t* const mine = next[t].data();
    for (std::size_t n = bound(t); n < bound(t + 1); ++n) order[mine[groupOf[n]]++] = static_cast<std::uint32_t>(n);
  });
}

// --- Files ------------------------------------------------------------------

// Memory for the records. Large blocks are asked for in huge pages where
// the system offers them: the kernel then clears 2 MB at a time instead of
// taking a fault for every 4 KB page.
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
  ::madvise(block, rounded, MADV_HUGEPAGE);
  return Memory(block, &std::free);
}

// A descriptor closed when it goes.
struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  explicit Descriptor(int d) : fd(d) {}
  Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd >= 0) ::close(fd);
      fd = std::exchange(other.fd, -1);
    }
    return *this;
  }
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

void writeAll(int fd, const unsigned char* bytes, std::size_t n, const std::string& place) {
  while (n > 0) {
    const ssize_t put = ::write(fd, bytes, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      throwErrno(place);
    }
    bytes += put;
    n -= static_cast<std::size_t>(put);
  }
}

// Reads up to n bytes; fewer only at the end of the input.
std::size_t readUpTo(int fd, unsigned char* bytes, std::size_t n, const std::string& place) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t part = ::read(fd, bytes + got, n - got);
    if (part < 0) {
      if (errno == EINTR) continue;
      throwErrno(place);
    }
    if (part == 0) break;
    got += static_cast<std::size_t>(part);
  }
  return got;
}

// The output's work file, known to the signal handler so that it can
// remove it. Set and cleared with the signals blocked.
char gWorkFileName[PATH_MAX + 64] = {};
// Whether a progress row is on the screen, for the signal handler.
volatile std::sig_atomic_t gProgressShown = 0;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

struct SignalBlock {
  sigset_t previous;
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int signalNumber : kEndingSignals) sigaddset(&set, signalNumber);
    ::sigprocmask(SIG_BLOCK, &set, &previous);
  }
  ~SignalBlock() { ::sigprocmask(SIG_SETMASK, &previous, nullptr); }
};

extern "C" void removeWorkFileAndEnd(int signalNumber) {
  if (gWorkFileName[0] != '\0') ::unlink(gWorkFileName);
  if (gProgressShown) {
    static const char erase[] = "\0338\033[K";
    [[maybe_unused]] const ssize_t ignored = ::write(1, erase, sizeof erase - 1);
  }
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

// The output's work file: a new file beside the output, created
// exclusively so that nothing of someone else's is overwritten, removed
// unless it is put in place.
struct OutputWorkFile {
  Descriptor file;
  std::string name;
  bool placed = false;

  explicit OutputWorkFile(const std::string& outputName) {
    for (int attempt = 0;; ++attempt) {
      name = outputName + ".lsort-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
      const SignalBlock block;
      const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0) {
        file.fd = fd;
        if (name.size() < sizeof gWorkFileName) std::memcpy(gWorkFileName, name.c_str(), name.size() + 1);
        return;
      }
      if (errno != EEXIST || attempt == 100) throwErrno("creating a work file beside " + outputName);
    }
  }
  OutputWorkFile(const OutputWorkFile&) = delete;
  OutputWorkFile& operator=(const OutputWorkFile&) = delete;
  ~OutputWorkFile() {
    const SignalBlock block;
    if (!placed) ::unlink(name.c_str());
    gWorkFileName[0] = '\0';
  }

  void putInPlace(const std::string& outputName) {
    const int fd = std::exchange(file.fd, -1);
    if (::close(fd) != 0) throwErrno("writing " + outputName);
    const SignalBlock block;
    if (::rename(name.c_str(), outputName.c_str()) != 0) throwErrno("putting " + outputName + " in place");
    placed = true;
    gWorkFileName[0] = '\0';
  }
};

std::string directoryOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : name.substr(0, slash);
}

// A work file for one run: nameless where the file system allows it, else
// named and removed at once, so that it vanishes with its descriptor
// whatever ends the process.
Descriptor runWorkFile(const std::string& outputName) {
  const std::string place = "creating a work file beside " + outputName;
  const int fd = ::open(directoryOf(outputName).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return Descriptor(fd);
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) throwErrno(place);
  for (int attempt = 0;; ++attempt) {
    const std::string name =
        outputName + ".lsort-run-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    const SignalBlock block;
    const int named = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (named >= 0) {
      ::unlink(name.c_str());
      return Descriptor(named);
    }
    if (errno != EEXIST || attempt == 100) throwErrno(place);
  }
}

// A window of a file mapped for reading: the page cache's own
// pages, neither copied nor cleared.
struct MappedWindow {
  void* base = MAP_FAILED;
  std::size_t length = 0;
  const unsigned char* records = nullptr;

  // `populate`: all its pages mapped at once; else they come as they are
  // touched or as populate() asks for them.
  MappedWindow(int fd, std::uint64_t offset, std::size_t bytes, const std::string& place, bool populateAll = true) {
    static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t aligned = offset / page * page;
    length = static_cast<std::size_t>(offset - aligned) + bytes;
    base = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | (populateAll ? MAP_POPULATE : 0), fd,
                  static_cast<off_t>(aligned));
    if (base == MAP_FAILED) throwErrno(place);
    records = static_cast<const unsigned char*>(base) + (offset - aligned);
  }
  // Maps the pages of bytes [from, from + n) of the window in one go, where
  // the system can; a system that cannot maps them as they are read.
  void populate(std::size_t from, std::size_t n) const {
#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(records + from) / page * page;
    const auto end = reinterpret_cast<std::uintptr_t>(records + from + n);
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_READ);
  }
  MappedWindow(const MappedWindow&) = delete;
  MappedWindow& operator=(const MappedWindow&) = delete;
  ~MappedWindow() {
    if (base != MAP_FAILED) ::munmap(base, length);
  }
};

// Numbers the keys of records [from, to) of a mapped window with every
// thread looking up its part in the table as it stands, then the keys not
// yet in it one after another; returns where the run's records end: `to`,
// or the record whose new key would spend the budget.
template <std::size_t W>
std::size_t numberKeysSideBySide(const PackedKeys& packed, std::size_t recordLength, const MappedWindow& window,
                                 std::size_t from, std::size_t to, KeyGroups& groups, std::uint32_t* groupOf,
                                 std::uint32_t* unknown, std::size_t perPart, Workers& workers,
                                 const std::function<bool(std::size_t)>& spent) {
  const unsigned parts = workers.count();
  std::size_t unknownCount[kMaxThreads] = {};
  auto bound = [&](unsigned t) { return from + (to - from) * t / parts; };
  workers.run([&](unsigned t) {
    window.populate(bound(t) * recordLength, (bound(t + 1) - bound(t)) * recordLength);
    lookUpKeys<W>(packed, recordLength, window.records, bound(t), bound(t + 1), groups, groupOf,
                  unknown + t * perPart, unknownCount[t]);
  });
  for (unsigned t = 0; t < parts; ++t) {
    const std::size_t end = numberUnknownKeys<W>(packed, recordLength, window.records, unknown + t * perPart,
                                                 unknownCount[t], groups, groupOf, to, spent);
    if (end != to) return end;
  }
  return to;
}

std::size_t numberKeysSideBySide(const PackedKeys& packed, std::size_t recordLength, const MappedWindow& window,
                                 std::size_t from, std::size_t to, KeyGroups& groups, std::uint32_t* groupOf,
                                 std::uint32_t* unknown, std::size_t perPart, Workers& workers,
                                 const std::function<bool(std::size_t)>& spent) {
  switch (packed.spanWords) {
    case 1: return numberKeysSideBySide<1>(packed, recordLength, window, from, to, groups, groupOf, unknown, perPart, workers, spent);
    case 2: return numberKeysSideBySide<2>(packed, recordLength, window, from, to, groups, groupOf, unknown, perPart, workers, spent);
    case 3: return numberKeysSideBySide<3>(packed, recordLength, window, from, to, groups, groupOf, unknown, perPart, workers, spent);
    default: return numberKeysSideBySide<4>(packed, recordLength, window, from, to, groups, groupOf, unknown, perPart, workers, spent);
  }
}

// --- Progress -----------------------------------------------------------------

// A row at the cursor that shows how far the sort is, once it has run for
// a second; erased at the end, the cursor back where it was.
struct Progress {
  bool enabled = false;
  std::uint64_t total = 0;  // bytes of work; 0 when the input size is unknown
  std::uint64_t done = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  int shownPercent = -1;
  std::uint64_t shownMegabytes = 0;

  void advance(std::uint64_t bytes) {
    done += bytes;
    if (!enabled) return;
    if (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) return;
    std::string text;
    if (total > 0) {
      const int percent = static_cast<int>(std::min<std::uint64_t>(99, done * 100 / total));
      if (percent == shownPercent) return;
      shownPercent = percent;
      text = "LSORT: sorting, " + std::to_string(percent) + " %";
    } else {
      const std::uint64_t megabytes = done >> 20;
      if (gProgressShown && megabytes == shownMegabytes) return;
      shownMegabytes = megabytes;
      text = "LSORT: sorting, " + std::to_string(megabytes) + " MB";
    }
    show((gProgressShown ? "\0338" : "\0337") + text + "\033[K");
    gProgressShown = 1;
  }
  void finish() {
    if (gProgressShown) show("\0338\033[K");
    gProgressShown = 0;
  }
  static void show(const std::string& text) {
    // A terminal that fails to take the row is no reason to stop the sort.
    [[maybe_unused]] const ssize_t ignored = ::write(1, text.data(), text.size());
  }
};

// --- Runs and the merge ------------------------------------------------------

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

struct Sorter {
  const SortJob& job;
  PackedKeys packed;
  RunLayout layout;
  Progress& progress;
  std::string outputPlace;  // "writing DL3.TST"
  std::string workPlace;    // "writing a work file beside DL3.TST"
  std::vector<unsigned char> keyBytes;

  Sorter(const SortJob& j, Progress& p)
      : job(j),
        packed(packedKeysOf(j.keys, j.recordLength)),
        layout(runLayoutOf(j.keys, j.recordLength)),
        progress(p),
        outputPlace("writing " + j.outputName),
        workPlace("writing a work file beside " + j.outputName),
        keyBytes(8 * packed.words) {}

  std::size_t recordLength() const { return job.recordLength; }
};

// A sorted run in a work file: its records whole, or compact (RunLayout).
struct Run {
  Descriptor file;
  std::uint64_t records = 0;
  bool compact = false;
  std::uint64_t bytes = 0;  // the file's length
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
    if (recordLength == 41) {
      std::memcpy(out, record, 41);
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

// Writes records in the given order through a buffer of kWriteBuffer bytes,
// whole or (`layout`) in the compact form of a run; returns the bytes
// written.
constexpr std::size_t kWriteBuffer = std::size_t{1} << 18;
std::uint64_t writeInOrder(const unsigned char* records, std::size_t recordLength, const std::uint32_t* order,
                           std::size_t count, int fd, const std::string& place, Progress* progress,
                           Workers* workers, const PackedKeys& packed, const RunLayout* layout = nullptr) {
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
    return recordLength == 41 ? gatherRecords<41>(records, recordLength, order, from, to, count, out)
                              : gatherRecords<0>(records, recordLength, order, from, to, count, out);
  };
  std::uint64_t written = 0;
  if (workers != nullptr && workers->count() > 1) {
    // The other threads copy the next records, each its share, into one
    // of two buffers while this one writes the other buffer's parts.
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
            for (unsigned c = 0; c < copiers; ++c) {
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
    return written;
  }
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[room]);
  std::size_t n = 0;
  while (n < count) {
    const std::size_t end = std::min(count, n + perBuffer);
    unsigned char* const out = gather(n, end, buffer.get());
    n = end;
    const std::size_t bytes = static_cast<std::size_t>(out - buffer.get());
    writeAll(fd, buffer.get(), bytes, place);
    written += bytes;
    if (progress != nullptr) progress->advance(bytes);
  }
  return written;
}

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
  std::unique_ptr<unsigned char[]> bytes{new unsigned char[kSize]};
  std::unique_ptr<unsigned char[]> spare{handoff != nullptr ? new unsigned char[kSize] : nullptr};
  std::size_t used = 0;

  void put(const unsigned char* from, std::size_t n) {
    while (n > 0) {
      const std::size_t part = std::min(n, kSize - used);
      std::memcpy(bytes.get() + used, from, part);
      used += part;
      from += part;
      n -= part;
      if (used == kSize) flush();
    }
  }
  std::size_t room() const { return kSize - used; }
  // Room for n bytes (n <= kSize) at the end of the buffer, counted as
  // used.
  unsigned char* slot(std::size_t n) {
    if (kSize - used < n) flush();
    unsigned char* const at = bytes.get() + used;
    used += n;
    return at;
  }
  void flush() {
    if (handoff != nullptr) {
      // The spare buffer is free once the writer is done with it.
      handoff->waitForWriter();
      if (used > 0) handoff->handOver(bytes.get(), used);
      std::swap(bytes, spare);
    } else {
      writeAll(fd, bytes.get(), used, place);
    }
    if (progress != nullptr) progress->advance(used);
    used = 0;
  }
  // Everything written, or the error raised.
  void finish() {
    flush();
    if (handoff != nullptr) handoff->waitForWriter();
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
};

// Merges runs, in input order, into `fd`; equal keys come from the earlier
// run first, so the order stays stable. The windows take about `budget`
// bytes; the output is written from them, a stretch of records of one run
// and one key at a time.
void mergeRunsInto(Sorter& sorter, std::vector<Run>& runs, OutputBuffer& output) {
  const std::size_t recordLength = sorter.recordLength();
  const std::size_t words = sorter.packed.words;
  const RunLayout& layout = sorter.layout;
  const std::size_t k = runs.size();
  const std::size_t share = sorter.job.memoryBudget / (k + 1);
  const std::size_t windowRecords =
      std::max<std::size_t>(1, std::min<std::size_t>(share, std::size_t{4} << 20) / recordLength);
  std::vector<std::uint64_t> keys(k * words);
  std::vector<RunReader> readers(k);
  const std::string readPlace = "reading a work file beside " + sorter.job.outputName;
  auto nextWindow = [&](RunReader& r) {
    r.window.reset();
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
  auto loadKey = [&](RunReader& r) {
    packKey(sorter.packed, r.compact ? r.first.data() : r.current(), sorter.keyBytes.data(), r.key);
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
        if (recordLength == 41) {
          makeRecords<41>(layout, r.first.data(), recordLength, bytes, n, out);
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
    reader.fd = runs[r].file.fd;
    reader.total = runs[r].records;
    reader.recordLength = recordLength;
    reader.windowRecords = windowRecords;
    reader.key = &keys[r * words];
    if (reader.total == 0) continue;
    if (runs[r].compact) {
      reader.compact = true;
      reader.fileBytes = runs[r].bytes;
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

// Merges runs into `fd` (mergeRunsInto); with threads, one of them writes
// while this one merges.
void mergeRuns(Sorter& sorter, std::vector<Run>& runs, int fd, const std::string& place, Progress* progress,
               Workers* workers) {
  if (workers == nullptr || workers->count() < 2) {
    OutputBuffer output{fd, place, progress};
    mergeRunsInto(sorter, runs, output);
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
    mergeRunsInto(sorter, runs, output);
  });
}

// The most runs one merge reads at once: each needs a buffer of at least a
// record (or a KiB) within the budget, and a descriptor.
std::size_t mergeWidth(const SortJob& job) {
  const std::size_t perRun = std::max<std::size_t>(job.recordLength, 1024);
  const std::size_t fit = job.memoryBudget / perRun;
  return std::clamp<std::size_t>(fit > 1 ? fit - 1 : 0, 2, 256);
}

// The records of one run in memory: the records, each one's key number,
// and the sorted order.
struct RunBuffer {
  std::size_t capacity = 0;  // records
  Memory records{nullptr, &std::free};
  // Both arrays in huge pages where the system offers them: a few faults
  // instead of one a page, which threads would take in turn.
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
  void release() {
    records.reset();
    groupOf.reset();
    order.reset();
    capacity = 0;
  }
  unsigned char* bytes() const { return static_cast<unsigned char*>(records.get()); }
};

std::string wholeRecordsRefusal(const SortJob& job, std::uint64_t size) {
  return job.inputName + ": " + std::to_string(size) + " bytes are no whole number of " +
         std::to_string(job.recordLength) + "-byte records (" + std::to_string(size % job.recordLength) +
         " bytes over)";
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat x {}, y {};
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// The sort itself: runs of records that fit in the budget, each sorted by
// its keys; one run goes straight to the output, several are merged.
// A file of known size is read through windows mapped one run at a time
// and each run written in sorted order straight from its window; anything
// else (a pipe) is read into a buffer a run at a time.
void sortStream(const SortJob& job, int input, std::uint64_t knownSize, OutputWorkFile& output,
                Progress& progress) {
  Sorter sorter(job, progress);
  const std::size_t recordLength = job.recordLength;
  const std::string readPlace = "reading " + job.inputName;
  const bool mapped = knownSize != UINT64_MAX;
  // Every record costs its bytes, its key number and its place in the
  // order; the distinct keys are counted as they come.
  const std::size_t perRecord = recordLength + 8;
  std::size_t capacity = std::max<std::size_t>(1, job.memoryBudget / perRecord);
  if (mapped) capacity = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, knownSize / recordLength));
  capacity = std::clamp<std::size_t>(capacity, 1, UINT32_MAX - 1);
  const std::size_t chunkRecords = std::max<std::size_t>(1, (std::size_t{1} << 20) / recordLength);

  RunBuffer buffer;
  KeyGroups groups;
  groups.words = sorter.packed.direct ? sorter.packed.spanWords : sorter.packed.words;
  std::vector<Run> runs;
  const std::size_t width = mergeWidth(job);
  std::uint64_t totalBytes = 0;
  std::vector<unsigned char> carry;  // bytes read beyond the previous run
  bool ended = false;
  // Threads side by side for a mapped input of some size whose keys lie
  // close together; else one.
  std::unique_ptr<Workers> workers;
  std::vector<std::uint32_t> unknown;
  if (mapped && sorter.packed.direct && knownSize / recordLength >= kMinRecordsSideBySide && threadsWanted() > 1) {
    workers = std::make_unique<Workers>(threadsWanted());
    if (workers->count() > 1) {
      unknown.resize(workers->count() * chunkRecords);
    } else {
      workers.reset();
    }
  }

  while (!ended) {
    if (buffer.capacity == 0) buffer.allocate(recordLength, capacity, !mapped);
    groups.clear();
    std::size_t count = 0;
    const unsigned char* records = nullptr;
    std::unique_ptr<MappedWindow> window;
    // The keys' table may double within the next chunk: the run ends
    // before that could pass the budget.
    const std::function<bool(std::size_t)> spentAt = [&](std::size_t held) {
      return held > 0 && held * perRecord + groups.bytes() + groups.slots.size() * 8 >= job.memoryBudget;
    };
    auto budgetSpent = [&] { return spentAt(count); };
    if (mapped) {
      // Numbers the keys a chunk at a time, until the run is full or the
      // budget spent.
      const std::uint64_t left = (knownSize - totalBytes) / recordLength;
      const std::size_t windowRecords = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, left));
      if (windowRecords > 0) {
        window = std::make_unique<MappedWindow>(input, totalBytes, windowRecords * recordLength, readPlace, false);
        records = window->records;
      }
      while (count < windowRecords && !budgetSpent()) {
        if (workers != nullptr && count > 0 && groups.count * 2 <= count) {
          // The first chunk has found most keys: the threads look up the
          // next ones side by side. Where most records so far had keys of
          // their own, the look-ups would find little: one thread goes on.
          const std::size_t to = std::min(windowRecords, count + workers->count() * chunkRecords);
          const std::size_t end = numberKeysSideBySide(sorter.packed, recordLength, *window, count, to, groups,
                                                       buffer.groupOf.get(), unknown.data(), chunkRecords,
                                                       *workers, spentAt);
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
      totalBytes += std::uint64_t{count} * recordLength;
      ended = totalBytes == knownSize;
    } else {
      unsigned char* const bytes = buffer.bytes();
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
        if (count == buffer.capacity || budgetSpent()) break;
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
    if (workers != nullptr && groups.count <= kMaxKeysSideBySide) {
      orderByGroupsSideBySide(groups, sorter.packed, buffer.groupOf.get(), count, buffer.order.get(), *workers);
    } else {
      orderByGroups(groups, sorter.packed, buffer.groupOf.get(), count, buffer.order.get());
    }

    if (ended && runs.empty()) {
      // The whole input in one run: straight into the output.
      progress.total = 2 * std::uint64_t{count} * recordLength;
      writeInOrder(records, recordLength, buffer.order.get(), count, output.file.fd, sorter.outputPlace,
                   &progress, workers.get(), sorter.packed);
      return;
    }
    Run run{runWorkFile(job.outputName), count};
    // Compact where the run's keys are few against its records.
    run.compact = sorter.layout.usable && groups.count * 8 <= count;
    run.bytes = writeInOrder(records, recordLength, buffer.order.get(), count, run.file.fd, sorter.workPlace,
                             nullptr, workers.get(), sorter.packed, run.compact ? &sorter.layout : nullptr);
    runs.push_back(std::move(run));
    window.reset();
    if (runs.size() == width && !ended) {
      // More runs than one merge can read: those so far become one.
      buffer.release();
      Run merged{runWorkFile(job.outputName), 0};
      for (const Run& r : runs) merged.records += r.records;
      merged.bytes = merged.records * recordLength;
      mergeRuns(sorter, runs, merged.file.fd, sorter.workPlace, nullptr, workers.get());
      runs.clear();
      runs.push_back(std::move(merged));
    }
  }
  buffer.release();
  groups = KeyGroups{};
  progress.total = 2 * totalBytes;
  mergeRuns(sorter, runs, output.file.fd, sorter.outputPlace, &progress, workers.get());
}

}  // namespace

std::string usageText() {
  return "usage: LSORT -H H d d INPUT OUTPUT F RECLEN {POSITION LENGTH I|C A|D}... 0";
}

std::string helpText() {
  return usageText() +
         "\n"
         "Sorts INPUT, a file of fixed-length records of RECLEN bytes, into OUTPUT.\n"
         "\n"
         "  -H H d d     accepted as mtally gives them; the drive letters have no effect\n"
         "  F RECLEN     fixed-length records of RECLEN bytes\n"
         "  POSITION LENGTH TYPE DIRECTION\n"
         "               a key: its first byte (from 1) and its length; type I is a\n"
         "               signed little-endian integer of 1, 2, 4 or 8 bytes, type C\n"
         "               bytes compared by unsigned value; direction A or D\n"
         "  0            ends the key list\n"
         "\n"
         "Records with equal keys keep their input order. OUTPUT is written under a\n"
         "work name beside it and takes its name only when complete.\n"
         "\n"
         "Environment:\n"
         "  LSORT_MEMORY  the memory the sort may hold: bytes, or a number with K, M\n"
         "                or G (default 64M). A larger input is sorted in runs kept in\n"
         "                nameless work files in OUTPUT's directory, then merged.\n"
         "\n"
         "  --help       this text\n"
         "  --version    the version\n";
}

std::size_t parseMemoryBudget(const std::string& text) {
  std::string digits = text;
  std::size_t unit = 1;
  if (!digits.empty()) {
    const char last = digits.back();
    if (last == 'K' || last == 'k') unit = std::size_t{1} << 10;
    if (last == 'M' || last == 'm') unit = std::size_t{1} << 20;
    if (last == 'G' || last == 'g') unit = std::size_t{1} << 30;
    if (unit != 1) digits.pop_back();
  }
  std::size_t value = 0;
  const std::size_t limit = (std::size_t{1} << 50) / unit;
  if (!readCount(digits, limit, value) || value == 0) {
    throw SortRefusal{"LSORT_MEMORY " + quoted(text) +
                      " is no memory size: a whole number of bytes, or with K, M or G (64M)"};
  }
  return value * unit;
}

SortJob parseSortArguments(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2 || (arguments[0] != "-H" && arguments[0] != "-h") || !sameLetterWord(arguments[1], 'H')) {
    throw SortRefusal{"the command must begin with -H H"};
  }
  if (arguments.size() < 4 || !isDriveLetter(arguments[2]) || !isDriveLetter(arguments[3])) {
    throw SortRefusal{"two drive letters must follow -H H"};
  }
  if (arguments.size() < 6 || arguments[4].empty() || arguments[5].empty()) {
    throw SortRefusal{"an input and an output file must follow the drive letters"};
  }
  SortJob job;
  job.inputName = arguments[4];
  job.outputName = arguments[5];
  if (arguments.size() < 7 || !sameLetterWord(arguments[6], 'F')) {
    throw SortRefusal{"F (fixed-length records) must follow the file names"};
  }
  if (arguments.size() < 8 || !readCount(arguments[7], kMaxRecordLength, job.recordLength) ||
      job.recordLength == 0) {
    throw SortRefusal{"record length " + (arguments.size() < 8 ? std::string("missing") : quoted(arguments[7])) +
                      ": a whole number from 1 to " + std::to_string(kMaxRecordLength) + " follows F"};
  }
  std::size_t at = 8;
  for (;;) {
    if (at >= arguments.size()) throw SortRefusal{"the key list must end with 0"};
    std::size_t value = 0;
    if (readCount(arguments[at], kMaxRecordLength, value) && value == 0) break;
    job.keys.push_back(readKey(arguments, at, job.keys.size() + 1, job.recordLength));
    at += 4;
  }
  if (at + 1 != arguments.size()) {
    throw SortRefusal{"nothing may follow the 0 that ends the key list (found " + quoted(arguments[at + 1]) + ")"};
  }
  return job;
}

std::vector<std::uint32_t> sortedOrder(const SortJob& job, const unsigned char* records, std::size_t count) {
  const PackedKeys packed = packedKeysOf(job.keys, job.recordLength);
  KeyGroups groups;
  groups.words = packed.direct ? packed.spanWords : packed.words;
  std::vector<std::uint32_t> groupOf(count);
  numberKeys(packed, job.recordLength, records, 0, count, groups, groupOf.data());
  std::vector<std::uint32_t> order(count);
  orderByGroups(groups, packed, groupOf.data(), count, order.data());
  return order;
}

void installSortSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = removeWorkFileAndEnd;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : kEndingSignals) sigaddset(&action.sa_mask, signalNumber);
  for (int signalNumber : kEndingSignals) {
    struct sigaction previous {};
    ::sigaction(signalNumber, nullptr, &previous);
    // A signal ignored by whoever started LSORT stays ignored.
    if (previous.sa_handler == SIG_IGN) continue;
    ::sigaction(signalNumber, &action, nullptr);
  }
}

void runSort(const SortJob& job, bool showProgress) {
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
  OutputWorkFile output(job.outputName);
  if (knownSize != UINT64_MAX && knownSize > 0) {
    // The output's blocks asked for at once, its length left as it is:
    // the writes then find their place ready, a fifth cheaper on ext4.
    // Only a help: a file system without it, or one that is full, shows
    // what it can take in the writes themselves.
    (void)::fallocate(output.file.fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(knownSize));
  }
  try {
    sortStream(job, input.fd, knownSize, output, progress);
    output.putInPlace(job.outputName);
  } catch (...) {
    progress.finish();
    throw;
  }
  progress.finish();
}
