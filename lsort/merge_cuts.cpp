#include "merge_cuts.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "failure.h"

namespace lsort {

namespace {

// A key read from a run, and how many records from it on it stands for.
struct Sample {
  std::vector<std::uint64_t> key;
  std::uint64_t weight = 0;
};

// Reads the keys of a run's records and stretches with pread, one record
// at a time: a cut needs a few dozen of them.
struct KeyReader {
  const Sorter& sorter;
  const std::string& place;
  std::vector<unsigned char> bytes = std::vector<unsigned char>(RunLayout::kHeader + sorter.recordLength());
  std::vector<unsigned char> scratch = std::vector<unsigned char>(8 * sorter.packed.words);

  void readAt(int fd, std::size_t n, std::uint64_t at) {
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd, bytes.data() + got, n - got, static_cast<off_t>(at + got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) throwErrno(place);
      if (r == 0) {
        // A work file is the sort's own and nameless: cut short, it was
        // damaged under the sort.
        errno = EIO;
        throwErrno(place);
      }
      got += static_cast<std::size_t>(r);
    }
  }
  // The key of whole record `n` of the run.
  void recordKey(const Run& run, std::uint64_t n, std::uint64_t* key) {
    readAt(run.file.fd, sorter.recordLength(), n * sorter.recordLength());
    packKey(sorter.packed, bytes.data(), scratch.data(), key);
  }
  // The key of the stretch at byte `at` of a compact run; gives its
  // records.
  std::uint32_t stretchKey(const Run& run, std::uint64_t at, std::uint64_t* key) {
    readAt(run.file.fd, bytes.size(), at);
    std::uint32_t count;
    std::memcpy(&count, bytes.data(), RunLayout::kHeader);
    packKey(sorter.packed, bytes.data() + RunLayout::kHeader, scratch.data(), key);
    return count;
  }
};

// About this many keys of a whole run are sampled.
constexpr std::uint64_t kSamplesPerRun = 256;

std::vector<Sample> samplesOf(const Sorter& sorter, const Run& run, KeyReader& reader) {
  const std::size_t words = sorter.packed.words;
  std::vector<Sample> samples;
  if (run.records == 0) return samples;
  if (run.compact) {
    for (std::size_t m = 0; m < run.marks.size(); ++m) {
      const std::uint64_t next = m + 1 < run.marks.size() ? run.marks[m + 1].records : run.records;
      Sample sample{std::vector<std::uint64_t>(words), next - run.marks[m].records};
      reader.stretchKey(run, run.marks[m].bytes, sample.key.data());
      samples.push_back(std::move(sample));
    }
    return samples;
  }
  const std::uint64_t step = std::max<std::uint64_t>(1, run.records / kSamplesPerRun);
  for (std::uint64_t n = 0; n < run.records; n += step) {
    Sample sample{std::vector<std::uint64_t>(words), std::min(step, run.records - n)};
    reader.recordKey(run, n, sample.key.data());
    samples.push_back(std::move(sample));
  }
  return samples;
}

RunCut endOf(const Sorter& sorter, const Run& run) {
  return {run.records, run.compact ? run.bytes : run.records * sorter.recordLength()};
}

// Where the first record of the run with a key not below `key` lies.
RunCut cutAt(const Sorter& sorter, const Run& run, const std::vector<Sample>& samples,
             const std::vector<std::uint64_t>& key, KeyReader& reader) {
  const std::size_t words = sorter.packed.words;
  std::vector<std::uint64_t> found(words);
  auto below = [&] { return compareWords(found.data(), key.data(), words) < 0; };
  if (!run.compact) {
    std::uint64_t low = 0, high = run.records;
    while (low < high) {
      const std::uint64_t middle = low + (high - low) / 2;
      reader.recordKey(run, middle, found.data());
      if (below()) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return {low, low * sorter.recordLength()};
  }
  // The marks' keys are the samples': the last mark below the key, then
  // its stretches one by one up to the next mark.
  const auto after = std::partition_point(samples.begin(), samples.end(), [&](const Sample& s) {
    return compareWords(s.key.data(), key.data(), words) < 0;
  });
  const std::size_t next = static_cast<std::size_t>(after - samples.begin());
  if (next == 0) return {0, 0};
  const RunCut end = next < run.marks.size() ? RunCut{run.marks[next].records, run.marks[next].bytes}
                                             : endOf(sorter, run);
  RunCut at{run.marks[next - 1].records, run.marks[next - 1].bytes};
  const std::size_t stretchHead = RunLayout::kHeader + sorter.recordLength();
  while (at.bytes < end.bytes) {
    const std::uint32_t count = reader.stretchKey(run, at.bytes, found.data());
    if (!below()) return at;
    at.bytes += stretchHead + std::uint64_t{count > 0 ? count - 1 : 0} * sorter.layout.ownLength;
    at.records += count;
  }
  return end;
}

}  // namespace

std::vector<std::vector<RunCut>> cutRuns(const Sorter& sorter, const std::vector<Run>& runs, unsigned parts,
                                         Workers& workers, const std::string& place) {
  const std::size_t k = runs.size();
  const std::size_t words = sorter.packed.words;
  const unsigned threads = workers.count();
  std::vector<std::vector<Sample>> samples(k);
  std::vector<std::exception_ptr> failures(threads);
  auto sideBySide = [&](const std::function<void(unsigned, KeyReader&)>& work) {
    workers.run([&](unsigned t) {
      try {
        KeyReader reader{sorter, place};
        work(t, reader);
      } catch (...) {
        failures[t] = std::current_exception();
      }
    });
    for (const std::exception_ptr& failure : failures) {
      if (failure) std::rethrow_exception(failure);
    }
  };
  sideBySide([&](unsigned t, KeyReader& reader) {
    for (std::size_t r = t; r < k; r += threads) samples[r] = samplesOf(sorter, runs[r], reader);
  });

  // The keys that split the records into parts of about equal weight.
  std::vector<const Sample*> all;
  std::uint64_t total = 0;
  for (const std::vector<Sample>& of : samples) {
    for (const Sample& sample : of) {
      all.push_back(&sample);
      total += sample.weight;
    }
  }
  std::stable_sort(all.begin(), all.end(), [&](const Sample* a, const Sample* b) {
    return compareWords(a->key.data(), b->key.data(), words) < 0;
  });
  std::vector<std::vector<std::uint64_t>> splits(parts);  // splits[p]: the first key of part p, p >= 1
  std::size_t at = 0;
  std::uint64_t before = 0;
  for (unsigned p = 1; p < parts && !all.empty(); ++p) {
    const std::uint64_t target = total / parts * p;
    while (at + 1 < all.size() && before + all[at]->weight <= target) before += all[at++]->weight;
    splits[p] = all[at]->key;
  }

  std::vector<std::vector<RunCut>> cuts(parts + 1, std::vector<RunCut>(k));
  for (std::size_t r = 0; r < k; ++r) cuts[parts][r] = endOf(sorter, runs[r]);
  if (all.empty()) {
    for (unsigned p = 1; p < parts; ++p) cuts[p] = cuts[parts];
    return cuts;
  }
  sideBySide([&](unsigned t, KeyReader& reader) {
    for (std::size_t n = t; n < (parts - 1) * k; n += threads) {
      const unsigned p = static_cast<unsigned>(n / k) + 1;
      const std::size_t r = n % k;
      cuts[p][r] = cutAt(sorter, runs[r], samples[r], splits[p], reader);
    }
  });
  return cuts;
}

}  // namespace lsort
