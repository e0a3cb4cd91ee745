// LSORT's workers: every part run once on every call, the caller's
// failure raised only after the others are done, and no thread left
// behind.
#include "workers.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "arguments.h"

// Allocations without exceptions fail from the given one on while a test
// arms them: a thread's start that cannot be allocated.
std::atomic<int> gNothrowAllocationsLeft{-1};

// The block comes from the ordinary operator new, so that the ordinary
// delete frees it.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (gNothrowAllocationsLeft.load() >= 0 && gNothrowAllocationsLeft.fetch_sub(1) <= 0) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* block, const std::nothrow_t&) noexcept { ::operator delete(block); }

namespace {

using lsort::Workers;

// The threads of this process by their ids. A sanitizer's runtime may
// start a thread of its own at any moment, so the tests look at the
// threads the workers started, not at a count.
std::set<std::string> threadsOfThisProcess() {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(entry.path().filename().string());
  }
  return ids;
}

std::set<std::string> startedSince(const std::set<std::string>& before) {
  std::set<std::string> started;
  for (const std::string& id : threadsOfThisProcess()) {
    if (before.count(id) == 0) started.insert(id);
  }
  return started;
}

// How many of `threads` have gone, once at least `expected` of them have
// or after 5 s: a joined thread may stay listed for a moment while the
// kernel reaps it. A sanitizer's own thread among them never goes, so the
// count, not "all", is what the tests check.
std::size_t goneOf(const std::set<std::string>& threads, std::size_t expected) {
  std::size_t gone = 0;
  for (int tries = 0; tries < 500; ++tries) {
    gone = 0;
    for (const std::string& id : threads) gone += std::filesystem::exists("/proc/self/task/" + id) ? 0 : 1;
    if (gone >= expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return gone;
}

TEST(Workers, EveryPartRunsOnceOnEveryCall) {
  // With a processor each (the threads wait awake for a moment) and with
  // more threads than processors (they sleep at once).
  for (const unsigned wanted : {1u, 2u, 4u, 8u})
    for (const unsigned processors : {1u, 16u}) {
      SCOPED_TRACE(std::to_string(wanted) + " threads, " + std::to_string(processors) + " processors");
      Workers workers(wanted, processors);
      ASSERT_GE(workers.count(), 1u);
      ASSERT_LE(workers.count(), wanted);
      std::vector<std::atomic<unsigned>> calls(workers.count());
      constexpr unsigned kRounds = 300;
      for (unsigned round = 0; round < kRounds; ++round) {
        std::atomic<unsigned> inThisRound{0};
        workers.run([&](unsigned t) {
          ++calls.at(t);
          ++inThisRound;
        });
        // run() returns only when every part of this call is done.
        ASSERT_EQ(inThisRound.load(), workers.count());
      }
      for (unsigned t = 0; t < workers.count(); ++t) EXPECT_EQ(calls[t].load(), kRounds) << t;
    }
}

TEST(Workers, PartZeroRunsOnTheCaller) {
  Workers workers(4);
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::thread::id> ranOn(workers.count());
  workers.run([&](unsigned t) { ranOn[t] = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn[0], caller);
  for (unsigned t = 1; t < workers.count(); ++t) EXPECT_NE(ranOn[t], caller) << t;
}

TEST(Workers, TheCallersFailureIsRaisedOnlyAfterTheOthersAreDone) {
  Workers workers(4);
  if (workers.count() < 2) GTEST_SKIP() << "no second thread on this system";
  std::vector<std::atomic<bool>> finished(workers.count());
  try {
    workers.run([&](unsigned t) {
      if (t == 0) throw std::runtime_error("the caller's part failed");
      // The others still use what the caller's frame holds.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      finished[t] = true;
    });
    ADD_FAILURE() << "the failure was not raised";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "the caller's part failed");
    for (unsigned t = 1; t < workers.count(); ++t) EXPECT_TRUE(finished[t].load()) << t;
  }
  // The workers serve the next call as before.
  std::atomic<unsigned> parts{0};
  workers.run([&](unsigned) { ++parts; });
  EXPECT_EQ(parts.load(), workers.count());
}

TEST(Workers, EveryThreadEndsWithTheWorkers) {
  std::set<std::string> started;
  std::size_t threads = 0;
  {
    const std::set<std::string> before = threadsOfThisProcess();
    Workers workers(6);
    started = startedSince(before);
    threads = workers.count() - 1;
    EXPECT_GE(started.size(), threads);
    workers.run([](unsigned) {});
  }
  EXPECT_GE(goneOf(started, threads), threads);
  // Workers that never ran a call end as well.
  {
    const std::set<std::string> before = threadsOfThisProcess();
    Workers idle(3);
    started = startedSince(before);
    threads = idle.count() - 1;
    EXPECT_GE(started.size(), threads);
  }
  EXPECT_GE(goneOf(started, threads), threads);
}

TEST(Workers, AStartThatCannotBeAllocatedLeavesFewerThreadsAllJoined) {
  std::set<std::string> started;
  {
    const std::set<std::string> before = threadsOfThisProcess();
    gNothrowAllocationsLeft = 2;  // two threads start, the third cannot
    Workers workers(6, 16);
    gNothrowAllocationsLeft = -1;
    EXPECT_EQ(workers.count(), 3u);
    started = startedSince(before);
    EXPECT_GE(started.size(), 2u);
    std::atomic<unsigned> parts{0};
    workers.run([&](unsigned) { ++parts; });
    EXPECT_EQ(parts.load(), 3u);
  }
  EXPECT_GE(goneOf(started, 2), 2u);
}

TEST(Workers, TheThreadsWantedComeFromTheProcessorsOrLsortThreads) {
  const struct {
    const char* lsortThreads;
    unsigned processors;
    unsigned expected;
  } cases[] = {
      {nullptr, 1, 1}, {nullptr, 4, 4}, {nullptr, 15, lsort::kMaxThreads}, {"", 15, lsort::kMaxThreads},
      {"1", 15, 1},    {"3", 1, 3},     {"99", 4, lsort::kMaxThreads},     {"0008", 2, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lsortThreads == nullptr ? "unset" : c.lsortThreads);
    EXPECT_EQ(lsort::threadsWanted(c.lsortThreads, c.processors), c.expected);
  }
  for (const char* bad : {"0", "x", "-1", "2.5", "4 ", "99999999999"}) {
    EXPECT_THROW(lsort::threadsWanted(bad, 4), SortRefusal) << bad;
  }
}

TEST(Workers, TheProcessorsAvailableFollowTheAffinityMask) {
  // On a thread of its own, so that the test's own mask stays as it is.
  unsigned seen = 0;
  std::thread probe([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    cpu_set_t mine;
    if (::sched_getaffinity(0, sizeof mine, &mine) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &mine)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    if (::sched_setaffinity(0, sizeof one, &one) != 0) return;
    seen = lsort::availableProcessors();
  });
  probe.join();
  EXPECT_EQ(seen, 1u);
}

}  // namespace

// Mapping memory in side by side leaves what it holds as it was, within
// the spans, at their ragged ends and around them, and fresh memory reads
// as zero bytes.
TEST(Workers, MappingInKeepsWhatTheMemoryHolds) {
  constexpr std::size_t kBytes = std::size_t{9} << 20;
  std::unique_ptr<unsigned char[]> written(new unsigned char[kBytes]);
  for (std::size_t b = 0; b < kBytes; ++b) written[b] = static_cast<unsigned char>(b * 7 + 3);
  std::unique_ptr<unsigned char[]> fresh(new unsigned char[kBytes]());
  for (const unsigned threads : {1u, 4u}) {
    lsort::Workers workers(threads);
    // Spans that start and end inside pages, and one of a few bytes.
    lsort::mapInSideBySide({{written.get() + 100, (std::size_t{5} << 20) + 333},
                            {written.get() + (std::size_t{6} << 20) + 1, 10},
                            {fresh.get() + 4000, kBytes - 8000}},
                           workers);
    std::size_t changed = 0, notZero = 0;
    for (std::size_t b = 0; b < kBytes; ++b) {
      changed += written[b] != static_cast<unsigned char>(b * 7 + 3);
      notZero += fresh[b] != 0;
    }
    EXPECT_EQ(changed, 0u) << threads << " threads";
    EXPECT_EQ(notZero, 0u) << threads << " threads";
  }
}
