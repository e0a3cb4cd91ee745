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

// Closes the runs' work files, with workers side by side. The last close
// of a nameless file frees its blocks and pages in the kernel, which for
// a run of hundreds of megabytes takes milliseconds; files of their own
// are freed in parallel.
void releaseRuns(std::vector<Run>& runs, Workers* workers);

// How many runs a merge reads at once (`width`, at least 2) and how many
// runs may wait for a merge at once (`held`, at least `width`): each run
// needs a window of at least a record (or a KiB) within the budget, and
// every run waiting holds a descriptor of the `descriptors` free.
struct MergeLimits {
  std::size_t width = 2;
  std::size_t held = 2;
};
MergeLimits mergeLimits(const SortJob& job, std::size_t descriptors);

// The descriptors this process may still open: RLIMIT_NOFILE less those
// open now.
std::size_t freeDescriptors();

// Where the runs waiting, of these levels in input order, should be merged
// into one: the first of the runs to merge, which are all those after it,
// or levels.size() for no merge yet. Runs of one level are merged as soon
// as `width` of them wait, so that every record takes part in about
// log(runs) / log(width) merges at any budget; more than `held` runs are
// merged from the last ones however they lie. Runs merged are always
// neighbours, so that equal keys keep their input order.
std::size_t runsToMerge(const std::vector<unsigned>& levels, const MergeLimits& limits);

// Whether adding `added` runs of the input to those waiting merges some
// (addRun): the buffers of the runs' sort go before the merge.
bool mergeDueWith(const std::vector<Run>& runs, std::size_t added, const MergeLimits& limits);

// Adds a run of the input to those waiting and merges as runsToMerge says.
void addRun(Sorter& sorter, std::vector<Run>& runs, Run run, const MergeLimits& limits, Workers* workers);

// Merges the last runs until at most `limits.width` are left, for the
// merge into the output.
void narrowRuns(Sorter& sorter, std::vector<Run>& runs, const MergeLimits& limits, Workers* workers);

}  // namespace lsort
