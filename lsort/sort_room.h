// How much LSORT may hold: its memory budget counts only its own memory
// (key numbers, order, key table, buffers), not the input's pages, which
// the page cache holds; the input is read through a window of its own
// bound. Under a limit on the address space (RLIMIT_AS, prlimit --as) both
// shrink to fit it, so that the sort completes, more slowly, in runs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lsort {

// The bound of the input's window, and of a run's window and own memory
// (8 bytes a record, the key table) together: with the buffers and the
// program, LSORT then stays within about 80 MB in all, the page cache's
// pages of the window included.
inline constexpr std::size_t kInputWindow = std::size_t{60} << 20;
inline constexpr std::size_t kRunResident = std::size_t{71} << 20;

// Room kept in the address space for what is not counted in the budget:
// the threads' stacks, the write buffers, the allocator's own.
inline constexpr std::size_t kAddressReserve = std::size_t{8} << 20;

struct SortRoom {
  std::size_t budget = 0;  // bytes of the sort's own memory
  std::size_t window = 0;  // bytes of the input mapped at once
};

// The room of a sort with `budget` bytes, under an address space limit
// of `limit` bytes (SIZE_MAX for none) of which `used` are taken: the
// window first gets up to half of what is free, the budget the rest, each
// at least 1 MiB, so that a sort under a tight limit still runs.
SortRoom roomWithin(std::size_t budget, std::size_t limit, std::size_t used);

// RLIMIT_AS of this process (SIZE_MAX for none) and the address space it
// takes now.
std::size_t addressSpaceLimit();
std::size_t addressSpaceUsed();

}  // namespace lsort
