// LSORT's files of its own: the output's work file, put in place only when
// complete, the runs' work files, which vanish with the process, and the
// clean-up on the signals that end it, all through the system's work files
// (common/work_file.h) with the tag "lsort".
//
// Every work file is unnamed while it is written (O_TMPFILE in the
// output's directory), so that nothing of it stays behind whatever ends
// the process, kill -9 included. The output's work file then takes a work
// name beside the output (NAME.lsort-PID-N) and, in the same step, the
// output's name. A file system without unnamed files gets named work files
// of that pattern, and NAME.lsort-run-PID-N for runs, from the start; a
// run that was killed leaves them, and the next run removes those whose
// process is gone (removeStaleWorkFiles).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "descriptor.h"
#include "work_file.h"

namespace lsort {

// The one descriptor type of the system (descriptor.h).
using ::Descriptor;

// Writes all n bytes by the system's one write loop (descriptor.h); a
// failure throws RunError naming `place`.
void writeAll(int fd, const unsigned char* bytes, std::size_t n, const std::string& place);

// The directory a file name lies in: "." for a name without a slash.
std::string directoryOf(const std::string& name);

// Removes the work files of LSORT beside `finalName` that a process left
// which has ended (its number no longer runs, or is this process's own).
// Files of a process that still runs, and files of other names, stay.
void removeStaleWorkFiles(const std::string& finalName);

// The output's work file, removed unless it is put in place, on the
// ending signals too. Failures throw RunError naming the output.
struct OutputWorkFile {
  ::WorkFile work;

  explicit OutputWorkFile(const std::string& outputName);

  int fd() const { return work.file.fd; }
  // Closes the work file and gives it the output's name, replacing what
  // had it; the signals that end the process wait until the name is
  // given. On a failure the output is as it was and the work file gone.
  void putInPlace(const std::string& outputName);
};

// A work file for one run in the output's directory; it vanishes with its
// descriptor whatever ends the process.
Descriptor runWorkFile(const std::string& outputName);

// Asks for the blocks of the `bytes` a file will get, its length left as
// it is: the writes then find their place ready, which on ext4 saves them
// reserving each block. Only a help: a file system without it, or one
// that is full, shows what it can take in the writes themselves.
void askForBlocks(int fd, std::uint64_t bytes);

}  // namespace lsort
