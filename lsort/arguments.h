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

// Reads the arguments after the program name; throws SortRefusal.
SortJob parseSortArguments(const std::vector<std::string>& arguments);
