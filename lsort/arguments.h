// LSORT's command: the job it describes, read from the arguments, and the
// memory budget read from LSORT_MEMORY.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum class KeyType { Integer, Characters };

struct SortKey {
  std::size_t position = 1;  // first byte, from 1
  std::size_t length = 1;
  KeyType type = KeyType::Characters;
  bool descending = false;
};

inline constexpr std::size_t kDefaultMemoryBudget = std::size_t{64} << 20;

struct SortJob {
  std::string inputName;
  std::string outputName;
  std::size_t recordLength = 0;
  std::vector<SortKey> keys;
  std::size_t memoryBudget = kDefaultMemoryBudget;  // bytes
  // The threads for a sort of many records and the processors the
  // process may run on; 0: as sched_getaffinity says (workers.h).
  unsigned threads = 0;
  unsigned processors = 0;
};

// A command or an input that LSORT refuses; `message` says why, in one
// line. A refused command is followed by the usage line; a refused input
// (`showUsage` false) is not.
struct SortRefusal {
  std::string message;
  bool showUsage = true;
};

// The usage line shown after every refused command.
std::string usageText();

// The text of LSORT --help: the command, the keys, LSORT_MEMORY.
std::string helpText();

// A memory budget as LSORT_MEMORY gives it: a whole number of bytes, or of
// KiB, MiB or GiB with the suffix K, M or G ("64M"); throws SortRefusal for
// anything else or for 0.
std::size_t parseMemoryBudget(const std::string& text);

// The least budget LSORT_MEMORY may give: below it a run holds too few
// records for the merge to make sense, and "64" is most likely meant as
// 64M.
inline constexpr std::size_t kMemoryFloor = std::size_t{1} << 20;

// The budget the environment gives: `lsortMemory` (LSORT_MEMORY, null or
// empty when unset) read by parseMemoryBudget, the default when unset;
// refused (SortRefusal, saying the floor and the units) below `floor`,
// clamped to `machine`, the memory the machine has.
std::size_t memoryBudgetFrom(const char* lsortMemory, std::size_t floor, std::size_t machine);

// The memory the machine has, in bytes.
std::size_t machineMemory();

// What the environment says of a sort; null or empty for unset.
struct SortEnvironment {
  const char* memory = nullptr;       // LSORT_MEMORY
  const char* memoryFloor = nullptr;  // LSORT_MEMORY_FLOOR: a lower floor, for tests of runs on small inputs
  const char* threads = nullptr;      // LSORT_THREADS
};

// Sets the job's budget, threads and processors from the environment and
// the machine; throws SortRefusal.
void applyEnvironment(SortJob& job, const SortEnvironment& environment);

// Reads the arguments after the program name; throws SortRefusal.
SortJob parseSortArguments(const std::vector<std::string>& arguments);
