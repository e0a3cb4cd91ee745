#include "work_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "failure.h"
#include "test_support.h"

namespace {

using testing_support::directoryNames;
using testing_support::readFile;
using testing_support::ScratchDir;
using testing_support::writeFile;

void writeText(WorkFile& file, const std::string& text) {
  ASSERT_EQ(writeAll(file.file.fd, text.data(), text.size()), 0);
}

// A process number that no process has now: a child that has ended.
long endedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// Every test runs with unnamed files (where the file system has them) and
// with named work files, as on a file system without them.
class WorkFileTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { setUnnamedWorkFilesRefused(GetParam()); }
  void TearDown() override { setUnnamedWorkFilesRefused(false); }
  std::string dir() const { return dir_.path().string(); }
  std::string pidText() const { return std::to_string(::getpid()); }
  ScratchDir dir_;
};

TEST_P(WorkFileTest, TheTargetAppearsOnlyWhenComplete) {
  WorkFile file = createWorkFile(dir(), "FEB_SUM.069", "report");
  writeText(file, "the whole report\n");
  const std::vector<std::string> whileWriting = directoryNames(dir_.path());
  if (GetParam()) {
    EXPECT_EQ(whileWriting, (std::vector<std::string>{"FEB_SUM.069.report-" + pidText() + "-0"}));
  } else {
    EXPECT_TRUE(whileWriting.empty());
  }
  EXPECT_TRUE(commitWorkFile(file, false));
  EXPECT_EQ(directoryNames(dir_.path()), (std::vector<std::string>{"FEB_SUM.069"}));
  EXPECT_EQ(readFile(dir_ / "FEB_SUM.069"), "the whole report\n");
}

TEST_P(WorkFileTest, AnExistingTargetIsReplacedOnlyWhenAsked) {
  writeFile(dir_ / "DL3.TST", "old");
  {
    WorkFile file = createWorkFile(dir(), "DL3.TST", "lsort");
    writeText(file, "new");
    try {
      commitWorkFile(file, false);
      ADD_FAILURE() << "replaced";
    } catch (const RunError& error) {
      EXPECT_EQ(error.number, kErrFileAlreadyExists);
      EXPECT_EQ(error.place, "putting DL3.TST in place");
    }
    EXPECT_EQ(readFile(dir_ / "DL3.TST"), "old");
  }
  // The work file that was not put in place went with its object.
  EXPECT_EQ(directoryNames(dir_.path()), (std::vector<std::string>{"DL3.TST"}));

  WorkFile file = createWorkFile(dir(), "DL3.TST", "lsort");
  writeText(file, "new");
  commitWorkFile(file, true);
  EXPECT_EQ(readFile(dir_ / "DL3.TST"), "new");
  EXPECT_EQ(directoryNames(dir_.path()), (std::vector<std::string>{"DL3.TST"}));
}

TEST_P(WorkFileTest, AKeptFileHasANameTheCleanUpLeavesAlone) {
  writeFile(dir_ / ("FEB_SUM.069.part-" + pidText() + "-0"), "an earlier one");
  WorkFile file = createWorkFile(dir(), "FEB_SUM.069", "report");
  writeText(file, "kept");
  const std::string kept = keepWorkFile(file, "part");
  EXPECT_EQ(kept, "FEB_SUM.069.part-" + pidText() + "-1");
  EXPECT_EQ(readFile(dir_ / kept), "kept");
  EXPECT_EQ(readFile(dir_ / ("FEB_SUM.069.part-" + pidText() + "-0")), "an earlier one");
  EXPECT_EQ(directoryNames(dir_.path()).size(), 2u);
  EXPECT_EQ(removeStaleWorkFiles(dir(), "report"), 0);
  EXPECT_EQ(directoryNames(dir_.path()).size(), 2u);
}

TEST_P(WorkFileTest, DiscardedAndDroppedFilesLeaveNothing) {
  {
    WorkFile dropped = createWorkFile(dir(), "A.069", "report");
    writeText(dropped, "x");
    WorkFile moved = createWorkFile(dir(), "B.069", "report");
    WorkFile holder(std::move(moved));
    writeText(holder, "y");
    WorkFile discarded = createWorkFile(dir(), "C.069", "report");
    discardWorkFile(discarded);
    EXPECT_EQ(discarded.file.fd, -1);
  }
  EXPECT_TRUE(directoryNames(dir_.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(UnnamedAndNamed, WorkFileTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& named) {
                           return named.param ? std::string("Named") : std::string("Unnamed");
                         });

TEST(WorkFileNames, ThePatternIsReadExactly) {
  struct Case {
    const char* name;
    const char* tag;
    long pid;
  };
  const Case cases[] = {
      {"DL3.TST.lsort-123-0", "lsort", 123},
      {"FEB_SUM.069.report-4567-12", "report", 4567},
      {"FEB_SUM.069.report-4567-12", "lsort", 0},
      {"FEB_SUM.069.part-4567-0", "report", 0},
      {".report-1-0", "report", 0},  // nothing before the dot
      {"X.report-1-", "report", 0},  // no attempt number
      {"X.report--0", "report", 0},  // no process number
      {"X.report-1x-0", "report", 0},
      {"X.report-1-0x", "report", 0},
      {"X.report-1-0-2", "report", 0},
      {"X.report-1234567890-0", "report", 0},  // more digits than a process number has
      {"FEB_SUM.069", "report", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(workFileProcess(c.name, c.tag), c.pid) << c.name << " " << c.tag;
}

TEST(WorkFileNames, OnlyWorkFilesOfEndedRunsAreStale) {
  ScratchDir dir;
  const std::string ended = std::to_string(endedProcess());
  const std::string running = std::to_string(::getppid());
  writeFile(dir / ("FEB_SUM.069.report-" + ended + "-0"), "stale");
  writeFile(dir / ("JAN_DET.032.report-" + ended + "-3"), "stale");
  writeFile(dir / ("FEB_SUM.069.report-" + running + "-0"), "a run going on");
  writeFile(dir / ("FEB_SUM.069.part-" + ended + "-0"), "a kept report");
  writeFile(dir / ("DL3.TST.lsort-" + ended + "-0"), "another program's");
  writeFile(dir / "FEB_SUM.069", "a report");
  std::filesystem::create_directory(dir / ("DIR.report-" + ended + "-0"));
  EXPECT_EQ(removeStaleWorkFiles(dir.path().string(), "report"), 2);
  EXPECT_EQ(directoryNames(dir.path()),
            (std::vector<std::string>{"DIR.report-" + ended + "-0", "DL3.TST.lsort-" + ended + "-0", "FEB_SUM.069",
                                      "FEB_SUM.069.part-" + ended + "-0", "FEB_SUM.069.report-" + running + "-0"}));
  EXPECT_EQ(removeStaleWorkFiles((dir / "missing").string(), "report"), 0);
}

// A pipe takes a large write in pieces (short writes) while its reader
// reads slowly: every byte arrives once. A failure is given as its errno.
TEST(WriteAll, ShortWritesGoOnAndFailuresAreTheirErrno) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::string bytes(1 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  std::string got;
  std::thread reader([&] {
    char piece[1000];
    ssize_t n;
    while ((n = ::read(ends[0], piece, sizeof piece)) > 0) got.append(piece, static_cast<std::size_t>(n));
  });
  EXPECT_EQ(writeAll(ends[1], bytes.data(), bytes.size()), 0);
  ::close(ends[1]);
  reader.join();
  ::close(ends[0]);
  EXPECT_EQ(got, bytes);

  const int full = ::open("/dev/full", O_WRONLY);
  if (full >= 0) {
    EXPECT_EQ(writeAll(full, "x", 1), ENOSPC);
    ::close(full);
  }
  EXPECT_EQ(writeAll(-1, "x", 1), EBADF);
  EXPECT_EQ(writeAll(-1, "", 0), 0);  // nothing to write: no call at all
}

// A descriptor is closed once, by whichever object holds it last.
TEST(DescriptorOwnership, MovedDescriptorsAreClosedOnce) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[1]);
  {
    Descriptor first(ends[0]);
    Descriptor second(std::move(first));
    EXPECT_EQ(first.fd, -1);
    Descriptor third;
    third = std::move(second);
    EXPECT_EQ(third.fd, ends[0]);
    EXPECT_NE(::fcntl(ends[0], F_GETFD), -1);
  }
  EXPECT_EQ(::fcntl(ends[0], F_GETFD), -1);
}

// An ending signal while a work file has a name removes it; the unnamed
// one goes with the process anyway.
TEST(WorkFileSignals, AnEndingSignalRemovesTheNamedWorkFile) {
  for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    ScratchDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      setUnnamedWorkFilesRefused(true);
      installWorkFileCleanup();
      WorkFile file = createWorkFile(dir.path().string(), "FEB_SUM.069", "report");
      [[maybe_unused]] const ssize_t put = ::write(ready[1], "r", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(directoryNames(dir.path()).size(), 1u);
    ::kill(child, signalNumber);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << signalNumber;
    EXPECT_TRUE(directoryNames(dir.path()).empty()) << signalNumber;
  }
}

}  // namespace
