#include "lsort.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "failure.h"

namespace {

constexpr std::size_t kMaxRecordLength = std::size_t{1} << 30;
constexpr std::size_t kOutputBufferSize = std::size_t{1} << 20;

// Memory for the records and the key entries. Large blocks are asked for
// in huge pages where the system offers them: the kernel then clears 2 MB
// at a time instead of taking a fault for every 4 KB page, which is a good
// part of the run time of a sort this size.
using Memory = std::unique_ptr<void, decltype(&std::free)>;

Memory allocateMemory(std::size_t size) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  if (size < kHugePage) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return Memory(block, &std::free);
  }
  const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
  void* block = std::aligned_alloc(kHugePage, rounded);
  if (block == nullptr) throw std::bad_alloc();
  ::madvise(block, rounded, MADV_HUGEPAGE);
  return Memory(block, &std::free);
}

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
    throw SortRefusal{place + "position " + quoted(arguments[at]) + " is no byte of a " +
                      std::to_string(recordLength) + "-byte record"};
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

std::size_t totalKeyLength(const std::vector<SortKey>& keys) {
  std::size_t total = 0;
  for (const SortKey& key : keys) total += key.length;
  return total;
}

// --- The sort -------------------------------------------------------------
//
// Each record's keys are turned into one text of bytes that compares by
// unsigned value in the order the keys ask for: an integer's bytes from the
// most significant one with its sign bit flipped (so negative values come
// first), characters as they are, every byte of a descending key inverted.
// The record's position follows as four more bytes, so no two texts are
// equal and any sort gives the stable order. The text is held as W
// big-endian 64-bit words, compared word by word.

void putKeyBytes(const unsigned char* record, const std::vector<SortKey>& keys, unsigned char* out) {
  for (const SortKey& key : keys) {
    const unsigned char* field = record + (key.position - 1);
    if (key.type == KeyType::Integer) {
      for (std::size_t j = 0; j < key.length; ++j) out[j] = field[key.length - 1 - j];
      out[0] ^= 0x80;
    } else {
      std::memcpy(out, field, key.length);
    }
    if (key.descending) {
      for (std::size_t j = 0; j < key.length; ++j) out[j] = static_cast<unsigned char>(~out[j]);
    }
    out += key.length;
  }
}

std::uint64_t loadBigEndian64(const unsigned char* bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
  return value;
}

template <int W>
struct KeyEntry {
  std::uint64_t word[W];  // the last word ends with the record's position
};

template <int W>
bool entryLess(const KeyEntry<W>& a, const KeyEntry<W>& b) {
  for (int i = 0; i < W - 1; ++i) {
    if (a.word[i] != b.word[i]) return a.word[i] < b.word[i];
  }
  return a.word[W - 1] < b.word[W - 1];
}

template <int W>
std::vector<std::uint32_t> sortByKeyEntries(const SortJob& job, const unsigned char* records, std::size_t count) {
  const Memory memory = allocateMemory(count * sizeof(KeyEntry<W>));
  KeyEntry<W>* const entries = static_cast<KeyEntry<W>*>(memory.get());
  unsigned char bytes[8 * W];
  for (std::size_t n = 0; n < count; ++n) {
    std::memset(bytes, 0, sizeof bytes);
    putKeyBytes(records + n * job.recordLength, job.keys, bytes);
    for (int i = 0; i < W; ++i) entries[n].word[i] = loadBigEndian64(bytes + 8 * i);
    entries[n].word[W - 1] |= static_cast<std::uint32_t>(n);
  }
  std::sort(entries, entries + count, entryLess<W>);
  std::vector<std::uint32_t> order(count);
  for (std::size_t n = 0; n < count; ++n) order[n] = static_cast<std::uint32_t>(entries[n].word[W - 1]);
  return order;
}

// Keys compared straight from the records: for key lists too long for the
// key entries, or records too short for them to pay.
std::int64_t integerField(const unsigned char* field, std::size_t length) {
  std::uint64_t value = 0;
  for (std::size_t j = length; j-- > 0;) value = (value << 8) | field[j];
  const unsigned shift = static_cast<unsigned>(64 - 8 * length);
  return static_cast<std::int64_t>(value << shift) >> shift;
}

int compareRecords(const unsigned char* a, const unsigned char* b, const std::vector<SortKey>& keys) {
  for (const SortKey& key : keys) {
    const std::size_t offset = key.position - 1;
    int order = 0;
    if (key.type == KeyType::Integer) {
      const std::int64_t x = integerField(a + offset, key.length);
      const std::int64_t y = integerField(b + offset, key.length);
      order = x < y ? -1 : (x > y ? 1 : 0);
    } else {
      order = std::memcmp(a + offset, b + offset, key.length);
    }
    if (order != 0) return key.descending ? -order : order;
  }
  return 0;
}

std::vector<std::uint32_t> sortByRecords(const SortJob& job, const unsigned char* records, std::size_t count) {
  std::vector<std::uint32_t> order(count);
  for (std::size_t n = 0; n < count; ++n) order[n] = static_cast<std::uint32_t>(n);
  std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
    const int c = compareRecords(records + std::size_t{x} * job.recordLength,
                                 records + std::size_t{y} * job.recordLength, job.keys);
    return c != 0 ? c < 0 : x < y;
  });
  return order;
}

// --- Files ------------------------------------------------------------------

struct InputRecords {
  Memory memory{nullptr, &std::free};
  std::size_t size = 0;
  const unsigned char* bytes() const { return static_cast<const unsigned char*>(memory.get()); }
};

InputRecords readWholeFile(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throwErrno("opening " + name);
  InputRecords input;
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    throwErrno("reading " + name);
  }
  // A regular file is read into a buffer of its size; anything else (a
  // pipe) into a buffer that grows as it fills.
  std::size_t capacity = S_ISREG(status.st_mode) ? static_cast<std::size_t>(status.st_size) : (1u << 20);
  try {
    input.memory = allocateMemory(capacity);
    for (;;) {
      if (input.size == capacity) {
        if (S_ISREG(status.st_mode)) break;
        Memory larger = allocateMemory(capacity * 2);
        std::memcpy(larger.get(), input.memory.get(), input.size);
        input.memory = std::move(larger);
        capacity *= 2;
      }
      unsigned char* const bytes = static_cast<unsigned char*>(input.memory.get());
      const ssize_t got = ::read(fd, bytes + input.size, capacity - input.size);
      if (got < 0) {
        if (errno == EINTR) continue;
        throwErrno("reading " + name);
      }
      if (got == 0) break;
      input.size += static_cast<std::size_t>(got);
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return input;
}

void writeAll(int fd, const unsigned char* bytes, std::size_t n, const std::string& place) {
  while (n > 0) {
    const ssize_t put = ::write(fd, bytes, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      throwErrno(place);
    }
    bytes += put;
    n -= static_cast<std::size_t>(put);
  }
}

// A new file beside the output, created exclusively so that nothing of
// someone else's is overwritten.
int createTemporaryBeside(const std::string& outputName, std::string& temporaryName) {
  for (int attempt = 0;; ++attempt) {
    temporaryName = outputName + ".lsort-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    const int fd = ::open(temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST || attempt == 100) throwErrno("creating a work file beside " + outputName);
  }
}

void writeSortedOutput(const SortJob& job, const unsigned char* records, const std::vector<std::uint32_t>& order) {
  std::string temporaryName;
  const int fd = createTemporaryBeside(job.outputName, temporaryName);
  const std::string place = "writing " + job.outputName;
  try {
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kOutputBufferSize]);
    const std::size_t perBuffer = std::max<std::size_t>(1, kOutputBufferSize / job.recordLength);
    std::size_t n = 0;
    while (n < order.size()) {
      const std::size_t end = std::min(order.size(), n + perBuffer);
      if (job.recordLength > kOutputBufferSize) {
        writeAll(fd, records + std::size_t{order[n]} * job.recordLength, job.recordLength, place);
        ++n;
        continue;
      }
      unsigned char* out = buffer.get();
      for (; n < end; ++n) {
        if (n + 16 < order.size()) __builtin_prefetch(records + std::size_t{order[n + 16]} * job.recordLength);
        std::memcpy(out, records + std::size_t{order[n]} * job.recordLength, job.recordLength);
        out += job.recordLength;
      }
      writeAll(fd, buffer.get(), static_cast<std::size_t>(out - buffer.get()), place);
    }
    if (::close(fd) != 0) {
      ::unlink(temporaryName.c_str());
      throwErrno(place);
    }
  } catch (...) {
    ::close(fd);
    ::unlink(temporaryName.c_str());
    throw;
  }
  if (::rename(temporaryName.c_str(), job.outputName.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temporaryName.c_str());
    errno = saved;
    throwErrno("putting " + job.outputName + " in place");
  }
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat x {}, y {};
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

}  // namespace

std::string usageText() {
  return "usage: LSORT -H H d d INPUT OUTPUT F RECLEN {POSITION LENGTH I|C A|D}... 0";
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
  if (arguments.size() < 8 || !readCount(arguments[7], kMaxRecordLength, job.recordLength) ||
      job.recordLength == 0) {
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

std::vector<std::uint32_t> sortedOrder(const SortJob& job, const unsigned char* records, std::size_t count) {
  // The key entries pay when they are no larger than the records: the
  // entries, the order and the records then stay within twice the input.
  const std::size_t words = (totalKeyLength(job.keys) + 4 + 7) / 8;
  if (8 * words + 4 <= job.recordLength || count <= 4096) {
    switch (words) {
      case 1: return sortByKeyEntries<1>(job, records, count);
      case 2: return sortByKeyEntries<2>(job, records, count);
      case 3: return sortByKeyEntries<3>(job, records, count);
      case 4: return sortByKeyEntries<4>(job, records, count);
      default: break;
    }
  }
  return sortByRecords(job, records, count);
}

void runSort(const SortJob& job) {
  if (sameFile(job.inputName, job.outputName)) {
    throw SortRefusal{job.outputName + " is the input: the sorted records go to another file"};
  }
  const InputRecords input = readWholeFile(job.inputName);
  if (input.size % job.recordLength != 0) {
    throw SortRefusal{job.inputName + ": " + std::to_string(input.size) + " bytes are no whole number of " +
                      std::to_string(job.recordLength) + "-byte records (" +
                      std::to_string(input.size % job.recordLength) + " bytes over)"};
  }
  const std::size_t count = input.size / job.recordLength;
  if (count > UINT32_MAX) {
    throw SortRefusal{job.inputName + ": more than " + std::to_string(UINT32_MAX) + " records"};
  }
  const std::vector<std::uint32_t> order = sortedOrder(job, input.bytes(), count);
  writeSortedOutput(job, input.bytes(), order);
}
