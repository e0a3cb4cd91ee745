#include "workers.h"

#include <malloc.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <thread>

#include "arguments.h"

namespace lsort {

namespace {

// Waits a little while awake for `ready`: a sleeping thread takes far
// longer to wake (on a virtual machine above all) than the gaps between
// the sort's steps last. False when it is not ready by then.
template <class Ready>
bool spinUntil(const Ready& ready, bool spin) {
  if (!spin) return ready();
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

}  // namespace

unsigned availableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned threadsWanted(const char* lsortThreads, unsigned processors) {
  if (lsortThreads == nullptr || *lsortThreads == '\0') return std::clamp(processors, 1u, kMaxThreads);
  unsigned value = 0;
  const std::string text = lsortThreads;
  for (const char c : text) {
    if (c < '0' || c > '9' || value > 1000) {
      value = 0;
      break;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0) {
    throw SortRefusal{"LSORT_THREADS \"" + text + "\" is no number of threads: a whole number from 1 (at most " +
                      std::to_string(kMaxThreads) + " are used)"};
  }
  return std::min(value, kMaxThreads);
}

Workers::Workers(unsigned wanted, unsigned processors) {
  if (wanted <= 1) return;
  spin_ = wanted <= processors;
  // Room for every thread first: once one runs, nothing here may throw.
  threads_.reserve(wanted - 1);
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
    // Short of memory for a thread's start, the sort goes on with the
    // threads it has: nothing here throws past threads already running.
    auto* start = new (std::nothrow) Start{this, t};
    if (start == nullptr) break;
    pthread_t thread;
    if (::pthread_create(&thread, &attributes, &Workers::main, start) != 0) {
      delete start;
      break;
    }
    threads_.push_back(thread);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::pthread_attr_destroy(&attributes);
}

Workers::~Workers() { stopAndJoin(); }

void Workers::stopAndJoin() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
  for (pthread_t thread : threads_) ::pthread_join(thread, nullptr);
  threads_.clear();
}

void Workers::run(const std::function<void(unsigned)>& work) {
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
  if (!spinUntil(allDone, spin_)) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, allDone);
  }
  if (failure) std::rethrow_exception(failure);
}

void* Workers::main(void* argument) {
  const Start start = *static_cast<Start*>(argument);
  delete static_cast<Start*>(argument);
  start.workers->serve(start.number);
  return nullptr;
}

void Workers::serve(unsigned number) {
  unsigned seen = 0;
  auto called = [&] {
    return stop_.load(std::memory_order_acquire) || generation_.load(std::memory_order_acquire) != seen;
  };
  for (;;) {
    if (!spinUntil(called, spin_)) {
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

namespace {

// Gives the kernel `advice` for the whole pages of `spans`, their 2 MB
// pieces spread over the threads.
void adviseSideBySide(const std::vector<MemorySpan>& spans, Workers& workers, int advice) {
  if (workers.count() < 2) return;
  constexpr std::size_t kPiece = std::size_t{2} << 20;
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  struct Piece {
    std::uintptr_t begin, end;
  };
  std::vector<Piece> pieces;
  for (const MemorySpan& span : spans) {
    if (span.begin == nullptr) continue;
    const auto first = reinterpret_cast<std::uintptr_t>(span.begin);
    const std::uintptr_t end = first + span.bytes;
    // Whole pages only: the page that holds the span's start or end may
    // hold other data, and is left as it is.
    for (std::uintptr_t at = (first + page - 1) / page * page; at + page <= end;) {
      const std::uintptr_t to = std::min<std::uintptr_t>(end / page * page, (at / kPiece + 1) * kPiece);
      pieces.push_back({at, to});
      at = to;
    }
  }
  const unsigned threads = workers.count();
  workers.run([&](unsigned t) {
    for (std::size_t p = t; p < pieces.size(); p += threads) {
      ::madvise(reinterpret_cast<void*>(pieces[p].begin), pieces[p].end - pieces[p].begin, advice);
    }
  });
}

}  // namespace

void mapInSideBySide(const std::vector<MemorySpan>& spans, Workers& workers) {
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
  adviseSideBySide(spans, workers, MADV_POPULATE_WRITE);
}

void mapOutSideBySide(const std::vector<MemorySpan>& spans, Workers& workers) {
  adviseSideBySide(spans, workers, MADV_DONTNEED);
}

}  // namespace lsort
