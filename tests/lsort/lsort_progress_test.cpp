// LSORT's progress row on a terminal: nothing for a quick sort, a row
// past a second, erased at the end.
#include "lsort.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lsort_test_support.h"
#include "pty_support.h"
#include "test_support.h"

namespace {

using testing_support::programPath;
using testing_support::readFile;
using testing_support::RecordFields;
using testing_support::recordString;
using testing_support::RunOptions;
using testing_support::runProgram;
using testing_support::ScratchDir;
using testing_support::writeFile;

using namespace lsort_testing;

namespace fs = std::filesystem;

// ---- the progress row on a terminal ----

TEST_F(LsortFiles, OnATerminalAQuickSortShowsNothing) {
  writeFile(dir_ / "DL3.TMP", descendingExtract(500));
  testing_support::PtyOptions options;
  options.arguments = kMtallyWords;
  const testing_support::PtyResult run = testing_support::runOnPty(programPath("LSORT"), dir_.path(), options);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output, "");
}

TEST_F(LsortFiles, OnATerminalASortPastASecondShowsItsProgressAndErasesIt) {
  // The input comes from a FIFO that pauses past a second between two
  // parts; after the pause LSORT shows its row, and at the end erases it
  // and puts the cursor back.
  ASSERT_EQ(::mkfifo((dir_ / "DL3.TMP").c_str(), 0600), 0);
  const std::string part = descendingExtract(60000);  // 2.46 MB
  std::thread writer([&] {
    const int fifo = ::open((dir_ / "DL3.TMP").c_str(), O_WRONLY);
    if (fifo < 0) return;
    auto put = [&](const std::string& bytes) {
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = ::write(fifo, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
    };
    put(part);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    put(part);
    ::close(fifo);
  });
  testing_support::PtyOptions options;
  options.arguments = kMtallyWords;
  const testing_support::PtyResult run = testing_support::runOnPty(programPath("LSORT"), dir_.path(), options);
  writer.join();
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output.rfind("\0337LSORT: sorting, ", 0), 0u) << run.output;
  EXPECT_NE(run.output.find(" MB\033[K"), std::string::npos) << run.output;
  const std::string erase = "\0338\033[K";
  ASSERT_GE(run.output.size(), erase.size());
  EXPECT_EQ(run.output.substr(run.output.size() - erase.size()), erase) << run.output;
  EXPECT_EQ(fs::file_size(dir_ / "DL3.TST"), 2 * part.size());
}

}  // namespace
