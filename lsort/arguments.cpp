#include "arguments.h"

#include <unistd.h>

#include <algorithm>

#include "workers.h"

namespace {

constexpr std::size_t kMaxRecordLength = std::size_t{1} << 30;
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// ASCII letters only, whatever the locale.
bool sameLetterWord(const std::string& word, char upperLetter) {
  return word.size() == 1 && (word[0] == upperLetter || word[0] == upperLetter + ('a' - 'A'));
}

bool isDriveLetter(const std::string& word) {
  return word.size() == 1 && ((word[0] >= 'A' && word[0] <= 'Z') || (word[0] >= 'a' && word[0] <= 'z'));
}

// A whole decimal number of digits only; false when it is none or exceeds
// `limit`.
bool readCount(const std::string& word, std::size_t limit, std::size_t& value) {
  if (word.empty()) return false;
  std::size_t result = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<std::size_t>(c - '0');
    if (result > limit) return false;
  }
  value = result;
  return true;
}

std::string keyPlace(std::size_t keyNumber) { return "key " + std::to_string(keyNumber) + ": "; }

SortKey readKey(const std::vector<std::string>& arguments, std::size_t at, std::size_t keyNumber,
                std::size_t recordLength) {
  const std::string place = keyPlace(keyNumber);
  if (at + 4 > arguments.size()) {
    throw SortRefusal{place + "a key needs a position, a length, a type and a direction, and the list ends with 0"};
  }
  SortKey key;
  if (!readCount(arguments[at], recordLength, key.position) || key.position == 0) {
    throw SortRefusal{place + "position " + quoted(arguments[at]) + " is no byte of a " + std::to_string(recordLength) +
                      "-byte record"};
  }
  if (!readCount(arguments[at + 1], recordLength, key.length) || key.length == 0) {
    throw SortRefusal{place + "length " + quoted(arguments[at + 1]) + " is not a whole number from 1 to " +
                      std::to_string(recordLength)};
  }
  if (key.position - 1 + key.length > recordLength) {
    throw SortRefusal{place + "bytes " + std::to_string(key.position) + " to " +
                      std::to_string(key.position - 1 + key.length) + " lie beyond the record length " +
                      std::to_string(recordLength)};
  }
  const std::string& type = arguments[at + 2];
  if (sameLetterWord(type, 'I')) {
    key.type = KeyType::Integer;
    if (key.length != 1 && key.length != 2 && key.length != 4 && key.length != 8) {
      throw SortRefusal{place + "an integer key has 1, 2, 4 or 8 bytes, not " + std::to_string(key.length)};
    }
  } else if (sameLetterWord(type, 'C')) {
    key.type = KeyType::Characters;
  } else {
    throw SortRefusal{place + "type " + quoted(type) + " is neither I nor C"};
  }
  const std::string& direction = arguments[at + 3];
  if (sameLetterWord(direction, 'A')) {
    key.descending = false;
  } else if (sameLetterWord(direction, 'D')) {
    key.descending = true;
  } else {
    throw SortRefusal{place + "direction " + quoted(direction) + " is neither A nor D"};
  }
  return key;
}
}  // namespace

std::string usageText() { return "usage: LSORT -H H d d INPUT OUTPUT F RECLEN {POSITION LENGTH I|C A|D}... 0"; }

std::string helpText() {
  return usageText() +
         "\n"
         "Sorts INPUT, a file of fixed-length records of RECLEN bytes, into OUTPUT.\n"
         "\n"
         "  -H H d d     accepted as mtally gives them; the drive letters have no effect\n"
         "  F RECLEN     fixed-length records of RECLEN bytes\n"
         "  POSITION LENGTH TYPE DIRECTION\n"
         "               a key: its first byte (from 1) and its length; type I is a\n"
         "               signed little-endian integer of 1, 2, 4 or 8 bytes, type C\n"
         "               bytes compared by unsigned value; direction A or D\n"
         "  0            ends the key list\n"
         "\n"
         "Records with equal keys keep their input order. OUTPUT is written as a\n"
         "nameless file beside it and takes its name only when complete.\n"
         "\n"
         "Environment:\n"
         "  LSORT_MEMORY  the memory the sort may hold: bytes, or a number with K, M\n"
         "                or G (default 64M, at least 1M, at most what the machine\n"
         "                has; empty is unset). A larger input is sorted in runs kept\n"
         "                in nameless work files in OUTPUT's directory, then merged.\n"
         "  LSORT_THREADS the threads for a large file (default: the processors\n"
         "                LSORT may run on, at most 8); the output is the same.\n"
         "\n"
         "  --help       this text\n"
         "  --version    the version\n";
}

std::size_t parseMemoryBudget(const std::string& text) {
  std::string digits = text;
  std::size_t unit = 1;
  if (!digits.empty()) {
    const char last = digits.back();
    if (last == 'K' || last == 'k') unit = std::size_t{1} << 10;
    if (last == 'M' || last == 'm') unit = std::size_t{1} << 20;
    if (last == 'G' || last == 'g') unit = std::size_t{1} << 30;
    if (unit != 1) digits.pop_back();
  }
  std::size_t value = 0;
  const std::size_t limit = (std::size_t{1} << 50) / unit;
  if (!readCount(digits, limit, value) || value == 0) {
    throw SortRefusal{"LSORT_MEMORY " + quoted(text) +
                      " is no memory size: a whole number of bytes, or with K, M or G (64M)"};
  }
  return value * unit;
}

std::size_t memoryBudgetFrom(const char* lsortMemory, std::size_t floor, std::size_t machine) {
  if (lsortMemory == nullptr || *lsortMemory == '\0') return std::min(kDefaultMemoryBudget, machine);
  const std::size_t budget = parseMemoryBudget(lsortMemory);
  if (budget < floor) {
    throw SortRefusal{"LSORT_MEMORY " + quoted(lsortMemory) + " is below the least budget of " +
                      std::to_string(floor >> 10) + "K (" + std::to_string(floor) +
                      " bytes): the value is in bytes unless K, M or G follows, as in 64M"};
  }
  return std::min(budget, machine);
}

std::size_t machineMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return SIZE_MAX;
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize);
}

void applyEnvironment(SortJob& job, const SortEnvironment& environment) {
  std::size_t floor = kMemoryFloor;
  if (environment.memoryFloor != nullptr && *environment.memoryFloor != '\0') {
    floor =
        std::min(floor, std::string(environment.memoryFloor) == "0" ? 0 : parseMemoryBudget(environment.memoryFloor));
  }
  job.memoryBudget = memoryBudgetFrom(environment.memory, floor, machineMemory());
  job.processors = lsort::availableProcessors();
  job.threads = lsort::threadsWanted(environment.threads, job.processors);
}

SortJob parseSortArguments(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2 || (arguments[0] != "-H" && arguments[0] != "-h") || !sameLetterWord(arguments[1], 'H')) {
    throw SortRefusal{"the command must begin with -H H"};
  }
  if (arguments.size() < 4 || !isDriveLetter(arguments[2]) || !isDriveLetter(arguments[3])) {
    throw SortRefusal{"two drive letters must follow -H H"};
  }
  if (arguments.size() < 6 || arguments[4].empty() || arguments[5].empty()) {
    throw SortRefusal{"an input and an output file must follow the drive letters"};
  }
  SortJob job;
  job.inputName = arguments[4];
  job.outputName = arguments[5];
  if (arguments.size() < 7 || !sameLetterWord(arguments[6], 'F')) {
    throw SortRefusal{"F (fixed-length records) must follow the file names"};
  }
  if (arguments.size() < 8 || !readCount(arguments[7], kMaxRecordLength, job.recordLength) || job.recordLength == 0) {
    throw SortRefusal{"record length " + (arguments.size() < 8 ? std::string("missing") : quoted(arguments[7])) +
                      ": a whole number from 1 to " + std::to_string(kMaxRecordLength) + " follows F"};
  }
  std::size_t at = 8;
  for (;;) {
    if (at >= arguments.size()) throw SortRefusal{"the key list must end with 0"};
    std::size_t value = 0;
    if (readCount(arguments[at], kMaxRecordLength, value) && value == 0) break;
    job.keys.push_back(readKey(arguments, at, job.keys.size() + 1, job.recordLength));
    at += 4;
  }
  if (at + 1 != arguments.size()) {
    throw SortRefusal{"nothing may follow the 0 that ends the key list (found " + quoted(arguments[at + 1]) + ")"};
  }
  return job;
}
