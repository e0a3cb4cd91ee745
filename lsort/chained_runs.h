// LSORT's sort on one thread: each run put together in one pass over its
// records, as they come, instead of numbering them, ordering them and
// fetching them back in sorted order from a window of the input.
//
// Every record's key is numbered (keys.h) a batch at a time, and the
// record is added to its key's chain: the first record of a key in a run
// kept whole, the others only by the bytes no key covers (RunLayout), in
// blocks of a pool that the key takes one after another. Records of one
// key thus stay in input order. At the end of the run its keys are taken
// in their order, and each key's chain is written as one stretch of a
// compact run, or, where the whole input was one run, as whole records
// straight into the output. The input is read through small windows,
// each unmapped when its records are in the chains, so that a run is
// bounded by the budget alone: 17 bytes of the pool a record of mtally's
// extract, not the 41 mapped bytes and the order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "merge.h"
#include "progress.h"
#include "run_format.h"

namespace lsort {

// Whether the chains serve a job: its keys lie close together (direct),
// its runs may be compact and its records have bytes of their own.
bool chainsServe(const Sorter& sorter);

// Whether the first records of the input (read from `input`, of
// `knownSize` bytes) have few keys against their number, as mtally's
// extracts have: else the chains would hold mostly first records, and
// the sort by order serves better.
bool fewKeysAhead(const Sorter& sorter, int input, std::uint64_t knownSize, const std::string& readPlace);

// Sorts the mapped input of `knownSize` bytes into `outputFd` on this
// thread alone: runs put together in chains within the job's budget,
// written compact beside the output and merged into it, or one run
// written straight into it.
void sortInChains(Sorter& sorter, int input, std::uint64_t knownSize, int outputFd, const std::string& readPlace,
                  Progress& progress, const MergeLimits& limits);

}  // namespace lsort
