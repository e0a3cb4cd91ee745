// How main ends a run that a stop or a failure cut short: the words on the
// screen or on standard error, and the exit status.
#include "guarded_main.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include "console.h"
#include "failure.h"
#include "test_support.h"

namespace {

// What a run that throws `thrown` ends with on a console in memory.
template <typename Thrown>
int consoleRunEndingIn(const Thrown& thrown) {
  startMemoryConsole(25, 80);
  printText("Initializing...");
  endLine();
  try {
    throw thrown;
  } catch (...) {
    return exitStatusOfConsoleRun("mtally", "running mtally");
  }
}

struct PlainEnd {
  int status = -1;
  std::string errors;  // standard error
};

// What a program without a screen ends with after `thrown`; its standard
// error is caught in a file in memory.
template <typename Thrown>
PlainEnd plainRunEndingIn(const Thrown& thrown, const std::string& usageLine) {
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  const int caught = ::memfd_create("stderr", 0);
  ::dup2(caught, STDERR_FILENO);
  PlainEnd end;
  try {
    throw thrown;
  } catch (...) {
    end.status = exitStatusOfPlainRun("DETAIL2", "making the report", usageLine);
  }
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::lseek(caught, 0, SEEK_SET);
  end.errors = testing_support::readAllFd(caught);
  ::close(caught);
  return end;
}

TEST(ConsoleRunEnd, AStopEndsWithItsExitCodeAndNoReport) {
  EXPECT_EQ(consoleRunEndingIn(ProgramStop{1, "Major Malfunction with those dates!"}), 1);
  EXPECT_EQ(screenText(), "Initializing...\n");
  EXPECT_EQ(consoleRunEndingIn(ProgramStop{0, ""}), 0);
}

TEST(ConsoleRunEnd, AFailureShowsTheErrorReportAndEndsWithItsNumber) {
  EXPECT_EQ(consoleRunEndingIn(RunError{kErrFileNotFound, "opening hubmail.aut"}), 53);
  EXPECT_EQ(screenText(), "Initializing...\nError 53 opening hubmail.aut: file not found\n");
}

TEST(ConsoleRunEnd, RunningOutOfMemoryIsError7AtThePlaceGiven) {
  EXPECT_EQ(consoleRunEndingIn(std::bad_alloc()), kErrOutOfMemory);
  EXPECT_EQ(screenText(), "Initializing...\nError 7 running mtally: out of memory\n");
}

TEST(ConsoleRunEnd, AnyOtherExceptionGoesOnOut) {
  EXPECT_THROW(consoleRunEndingIn(std::logic_error("not ours")), std::logic_error);
}

TEST(PlainRunEnd, AFailureIsOneLineOnStandardErrorThenTheUsageLine) {
  struct Case {
    int number;
    const char* place;
    const char* usageLine;
    const char* errors;
  };
  const Case cases[] = {
      {kErrFileNotFound, "opening DL3.TST", "", "DETAIL2: Error 53 opening DL3.TST: file not found\n"},
      {kErrDiskFull, "writing Y_SUM.045", "usage: DETAIL2 ...",
       "DETAIL2: Error 61 writing Y_SUM.045: disk full\nusage: DETAIL2 ...\n"},
  };
  for (const Case& c : cases) {
    const PlainEnd end = plainRunEndingIn(RunError{c.number, c.place}, c.usageLine);
    EXPECT_EQ(end.status, c.number);
    EXPECT_EQ(end.errors, c.errors);
  }
}

TEST(PlainRunEnd, RunningOutOfMemoryIsError7AtThePlaceGiven) {
  const PlainEnd end = plainRunEndingIn(std::bad_alloc(), "");
  EXPECT_EQ(end.status, kErrOutOfMemory);
  EXPECT_EQ(end.errors, "DETAIL2: Error 7 making the report: out of memory\n");
}

}  // namespace
