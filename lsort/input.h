// LSORT's reading: the input of known size through windows mapped from
// the page cache, anything else (a pipe) through read().
//
// A mapped file that shrinks under the sort would end the process with
// SIGBUS at the first page past its new end. The input's windows are
// guarded instead: such a page reads as zero bytes, and the sort learns of
// it from throwIfInputShrank before anything it read is put in place.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace lsort {

// Reads up to n bytes; fewer only at the end of the input. Throws
// RunError naming `place`.
std::size_t readUpTo(int fd, unsigned char* bytes, std::size_t n, const std::string& place);

// A window of a file mapped for reading: the page cache's own pages,
// neither copied nor cleared.
struct MappedWindow {
  void* base = MAP_FAILED;
  std::size_t length = 0;
  const unsigned char* records = nullptr;
  int guardSlot = -1;  // its place among the guarded windows, or -1

  // Bytes [offset, offset + bytes) of the file. `populateAll`: all its
  // pages mapped at once; else they come as they are touched or as
  // populate() asks for them. `guarded`: a window of the input, whose
  // pages past a shrunk end read as zero bytes (see above).
  MappedWindow(int fd, std::uint64_t offset, std::size_t bytes, const std::string& place, bool populateAll = true,
               bool guarded = false);
  MappedWindow(const MappedWindow&) = delete;
  MappedWindow& operator=(const MappedWindow&) = delete;
  ~MappedWindow();

  // Maps the pages of bytes [from, from + n) of the window in one go, where
  // the system can; a system that cannot maps them as they are read.
  void populate(std::size_t from, std::size_t n) const;
};

// Throws SortRefusal "NAME shrank while it was sorted" (no usage line)
// when a guarded window met a page past the end of its file, or when the
// input `fd` is now shorter than `size`.
void throwIfInputShrank(int fd, std::uint64_t size, const std::string& inputName);

}  // namespace lsort
