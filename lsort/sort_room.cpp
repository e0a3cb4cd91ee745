#include "sort_room.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace lsort {

SortRoom roomWithin(std::size_t budget, std::size_t limit, std::size_t used) {
  constexpr std::size_t kLeast = std::size_t{1} << 20;
  SortRoom room{budget, kInputWindow};
  if (limit == SIZE_MAX) return room;
  const std::size_t taken = used + kAddressReserve;
  const std::size_t free = limit > taken ? limit - taken : 0;
  room.window = std::max(kLeast, std::min(kInputWindow, free / 2));
  room.budget = std::max(kLeast, std::min(budget, free > room.window ? free - room.window : 0));
  return room;
}

std::size_t addressSpaceLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t addressSpaceUsed() {
  std::FILE* statm = std::fopen("/proc/self/statm", "re");
  if (statm == nullptr) return 0;
  unsigned long long pages = 0;
  const int read = std::fscanf(statm, "%llu", &pages);
  std::fclose(statm);
  if (read != 1) return 0;
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace lsort
