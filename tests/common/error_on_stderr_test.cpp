// When the error report also goes to standard error: standard output not a
// terminal, standard error another file.
#include <fcntl.h>
#include <pty.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "failure.h"

namespace {

struct Descriptors {
  int pipeRead = -1, pipeWrite = -1;
  int file = -1, sameFileAgain = -1, otherFile = -1;
  int ptyMaster = -1, ptySlave = -1;
  Descriptors() {
    int ends[2];
    if (::pipe(ends) != 0) std::abort();
    pipeRead = ends[0];
    pipeWrite = ends[1];
    file = ::memfd_create("out", 0);
    // The same file through a descriptor opened on its own, not a dup.
    const std::string self = "/proc/self/fd/" + std::to_string(file);
    sameFileAgain = ::open(self.c_str(), O_WRONLY);
    otherFile = ::memfd_create("err", 0);
    if (::openpty(&ptyMaster, &ptySlave, nullptr, nullptr, nullptr) != 0) ptyMaster = ptySlave = -1;
  }
  ~Descriptors() {
    for (int fd : {pipeRead, pipeWrite, file, sameFileAgain, otherFile, ptyMaster, ptySlave}) {
      if (fd >= 0) ::close(fd);
    }
  }
};

TEST(ErrorOnStandardError, OnlyWhenOutputIsNoTerminalAndErrorsGoElsewhere) {
  Descriptors d;
  ASSERT_GE(d.sameFileAgain, 0);
  const int closed = 1000;  // a descriptor nothing has open
  struct Case {
    const char* name;
    int out, err;
    bool expected;
  } cases[] = {
      {"pipe, file", d.pipeWrite, d.otherFile, true},
      {"file, other file", d.file, d.otherFile, true},
      {"pipe, the same pipe", d.pipeWrite, d.pipeWrite, false},
      {"file, the same file opened again", d.file, d.sameFileAgain, false},
      {"pipe, no standard error", d.pipeWrite, closed, false},
      {"no standard output, file", closed, d.otherFile, true},
      {"terminal, file", d.ptySlave, d.otherFile, false},
      {"terminal, the same terminal", d.ptySlave, d.ptySlave, false},
  };
  for (const Case& c : cases) {
    if (c.out < 0 || c.err < 0) continue;  // no pseudo-terminal to be had
    EXPECT_EQ(errorReportAlsoOnStandardError(c.out, c.err), c.expected) << c.name;
  }
}

}  // namespace
