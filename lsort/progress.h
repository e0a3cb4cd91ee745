// LSORT's progress row: on a terminal, a row at the cursor that shows how
// far the sort is once it has run for a second; erased at the end, the
// cursor back where it was.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>

namespace lsort {

// Whether a progress row is on the screen, for the signal handler that
// erases it (work_files.h).
extern volatile std::sig_atomic_t gProgressShown;

struct Progress {
  bool enabled = false;
  std::uint64_t total = 0;  // bytes of work; 0 when the input size is unknown
  std::uint64_t done = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  int shownPercent = -1;
  std::uint64_t shownMegabytes = 0;

  // `bytes` more of the work done; shows the row when it changed.
  void advance(std::uint64_t bytes);
  // Erases the row.
  void finish();
};

}  // namespace lsort
