// LSORT's merge side by side: the runs cut into parts by ranges of keys,
// so that threads merge the parts apart, each into its own stretch of the
// output, and the parts one after another are the merge of the whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "merge.h"
#include "run_format.h"
#include "workers.h"

namespace lsort {

// Where a part of a run starts: the records before it and, of a compact
// run, the byte its stretch starts at (of a whole run, the records' bytes).
struct RunCut {
  std::uint64_t records = 0;
  std::uint64_t bytes = 0;
};

// Cuts every run into `parts` parts of about as many records in all:
// cuts[p][r] is where part p of run r starts, cuts[parts][r] its end. The
// parts are cut at keys read from the runs (a compact run's marks, a few
// hundred records of a whole one): part p holds in every run exactly the
// records whose keys lie in its range, all records of a key in one part,
// so that the order of equal keys is kept. The threads read the keys side
// by side. A work file cut short throws RunError naming `place`.
std::vector<std::vector<RunCut>> cutRuns(const Sorter& sorter, const std::vector<Run>& runs, unsigned parts,
                                         Workers& workers, const std::string& place);

}  // namespace lsort
