#include "progress.h"

#include <unistd.h>

#include <algorithm>

namespace lsort {

volatile std::sig_atomic_t gProgressShown = 0;

namespace {

void show(const std::string& text) {
  // A terminal that fails to take the row is no reason to stop the sort.
  [[maybe_unused]] const ssize_t ignored = ::write(1, text.data(), text.size());
}

}  // namespace

void Progress::advance(std::uint64_t bytes) {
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

void Progress::finish() {
  if (gProgressShown) show("\0338\033[K");
  gProgressShown = 0;
}

}  // namespace lsort
