// LSORT's merge: sorted runs merged into one file in a single pass, equal
// keys from the earlier run first, so that the order stays stable.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "arguments.h"
#include "keys.h"
#include "progress.h"
#include "run_format.h"
#include "workers.h"

namespace lsort {

// What a sort keeps for its runs and their merge: the job, its packed
// keys, the compact layout of its runs and the places its errors name.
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

// Merges `runs`, in input order, into `fd`; the runs' windows take about
// the job's budget. With workers, one of them writes while this one
// merges.
void mergeRuns(Sorter& sorter, std::vector<Run>& runs, int fd, const std::string& place, Progress* progress,
               Workers* workers);

// The most runs one merge reads at once: each needs a buffer of at least a
// record (or a KiB) within the budget, and a descriptor.
std::size_t mergeWidth(const SortJob& job);

}  // namespace lsort
