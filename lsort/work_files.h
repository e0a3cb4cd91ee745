// LSORT's files of its own: the output's work file, put in place only when
// complete, the runs' work files, which vanish with the process, and the
// clean-up on the signals that end it.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace lsort {

// A descriptor closed when it goes.
struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  explicit Descriptor(int d) : fd(d) {}
  Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();
};

// Writes all n bytes, again after an interruption; throws RunError naming
// `place`.
void writeAll(int fd, const unsigned char* bytes, std::size_t n, const std::string& place);

// The directory a file name lies in: "." for a name without a slash.
std::string directoryOf(const std::string& name);

// The output's work file: a new file beside the output, created
// exclusively so that nothing of someone else's is overwritten, removed
// unless it is put in place, on the ending signals too.
struct OutputWorkFile {
  Descriptor file;
  std::string name;
  bool placed = false;

  explicit OutputWorkFile(const std::string& outputName);
  OutputWorkFile(const OutputWorkFile&) = delete;
  OutputWorkFile& operator=(const OutputWorkFile&) = delete;
  ~OutputWorkFile();

  // Closes the work file and gives it the output's name.
  void putInPlace(const std::string& outputName);
};

// A work file for one run in the output's directory: nameless where the
// file system allows it, else named and removed at once, so that it
// vanishes with its descriptor whatever ends the process.
Descriptor runWorkFile(const std::string& outputName);

}  // namespace lsort
