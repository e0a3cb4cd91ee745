// A few threads that carry out one piece of work side by side, each on its
// own part, and return to the caller when all are done.
//
// LSORT numbers the keys, counts and places the records and copies them
// into sorted order this way; the result is the same as one thread's,
// record for record. The work a thread is given allocates nothing and
// raises nothing where it can: it reads the records and the keys' table
// and writes its own part of the arrays.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace lsort {

// At most this many threads, where the system has the cores (a small
// board has four): past eight the writes, one thread's work, dominate.
inline constexpr unsigned kMaxThreads = 8;
// Fewer records are sorted by one thread: starting the others would cost
// more than they save.
inline constexpr std::size_t kMinRecordsSideBySide = 16384;
// Each thread counts every key of its part: up to this many keys always
// side by side, more only in a run of many more records (lsort.cpp).
inline constexpr std::size_t kMaxKeysSideBySide = 1 << 16;

// The processors this process may run on (its affinity mask, as taskset
// sets it), at least 1.
unsigned availableProcessors();

// The threads a sort of many records uses: `lsortThreads` (LSORT_THREADS,
// null or empty when unset: the processors available), at most
// kMaxThreads. Throws SortRefusal for anything but a whole number from 1.
unsigned threadsWanted(const char* lsortThreads, unsigned processors);

class Workers {
 public:
  // `wanted` threads in all, the caller's included. Fewer when the system
  // refuses a thread (count() says how many); never throws, and a thread
  // started is always joined. The threads wait for their next part awake
  // for a moment only when each has a processor of its own (`processors`):
  // with more threads than processors, one spinning would hold up the
  // others.
  explicit Workers(unsigned wanted, unsigned processors = 1);
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers();

  unsigned count() const { return static_cast<unsigned>(threads_.size()) + 1; }

  // Calls work(t) for every thread t from 0 to count() - 1, the caller
  // being thread 0, and returns when all are done. What the caller's part
  // throws is raised again once the others are done; the others' parts
  // must not throw.
  void run(const std::function<void(unsigned)>& work);

 private:
  struct Start {
    Workers* workers;
    unsigned number;
  };
  static void* main(void* argument);
  void serve(unsigned number);
  void stopAndJoin();

  std::vector<pthread_t> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  // Set before `generation_` moves on, read after it has.
  std::atomic<const std::function<void(unsigned)>*> work_{nullptr};
  std::atomic<unsigned> pending_{0};
  std::atomic<unsigned> generation_{0};
  std::atomic<bool> stop_{false};
  bool spin_ = false;
};

// Maps the fresh memory of `spans` in before it is used, its 2 MB pieces
// spread over the threads. The kernel clears every piece at its first
// touch, which on a virtual machine whose host has taken the memory back
// costs milliseconds a piece: the threads of a sort writing one array
// would all wait for each piece in turn. With one thread, or where the
// system cannot, the pieces come as they are first touched, as before.
struct MemorySpan {
  void* begin;
  std::size_t bytes;
};
void mapInSideBySide(const std::vector<MemorySpan>& spans, Workers& workers);

// Gives the pages of `spans` back side by side, just before the memory is
// freed or unmapped: its contents are not read again. One thread freeing
// the pages of a run's arrays and unmapping its window took some 4 ms at
// 1M records here, a sixth of the sort.
void mapOutSideBySide(const std::vector<MemorySpan>& spans, Workers& workers);

}  // namespace lsort
