// LSORT's files: an output that is complete or absent, refused inputs and
// outputs, a full disk at every stage, the ending signals, and the
// standard descriptors closed.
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

// ---- the files ----

TEST_F(LsortFiles, SortsIntoTheOutputAndLeavesTheInputAsItWas) {
  const std::string input =
      extractRecord(2, 1, 1, 0, "B", 1) + extractRecord(1, 1, 1, 0, "A", 2) + extractRecord(1, 1, 1, 0, "A", 3);
  writeFile(dir_ / "DL3.TMP", input);
  writeFile(dir_ / "DL3.TST", "an older sorted extract");
  const auto result = sort();
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(readFile(dir_ / "DL3.TMP"), input);
  EXPECT_EQ(trafficOrder(readFile(dir_ / "DL3.TST")), (std::vector<std::int16_t>{2, 3, 1}));
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TMP", "DL3.TST"}));
}

TEST_F(LsortFiles, AnEmptyInputGivesAnEmptyOutput) {
  writeFile(dir_ / "DL3.TMP", "");
  EXPECT_EQ(sort().exitStatus, 0);
  ASSERT_TRUE(fs::exists(dir_ / "DL3.TST"));
  EXPECT_EQ(fs::file_size(dir_ / "DL3.TST"), 0u);
}

TEST_F(LsortFiles, AnInputOfNoWholeNumberOfRecordsIsRefused) {
  writeFile(dir_ / "DL3.TMP", extractRecord(1, 1, 1, 0, "A", 1) + "abc");
  writeFile(dir_ / "DL3.TST", "kept");
  const auto result = sort();
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.errors,
            "LSORT: DL3.TMP: 44 bytes are no whole number of 41-byte records (3 bytes over)\n" + usageText() + "\n");
  EXPECT_EQ(readFile(dir_ / "DL3.TST"), "kept");
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TMP", "DL3.TST"}));
}

TEST_F(LsortFiles, AMissingInputIsAnErrorAndNoOutputAppears) {
  const auto result = sort();
  EXPECT_EQ(result.exitStatus, 53);
  // A runtime error is the error alone: the command was right.
  EXPECT_EQ(result.errors, "LSORT: Error 53 opening DL3.TMP: file not found\n");
  EXPECT_TRUE(names().empty());
}

TEST_F(LsortFiles, TheInputIsNeverItsOwnOutput) {
  const std::string input = extractRecord(2, 1, 1, 0, "B", 1) + extractRecord(1, 1, 1, 0, "A", 2);
  writeFile(dir_ / "DL3.TMP", input);
  std::vector<std::string> words = kMtallyWords;
  words[5] = "./DL3.TMP";
  const auto result = sort(words);
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_NE(result.errors.find("is the input"), std::string::npos) << result.errors;
  EXPECT_EQ(readFile(dir_ / "DL3.TMP"), input);
}

TEST_F(LsortFiles, AnOutputThatCannotBePutInPlaceLeavesNoFile) {
  writeFile(dir_ / "DL3.TMP", extractRecord(1, 1, 1, 0, "A", 1));
  fs::create_directory(dir_ / "DL3.TST");
  writeFile(dir_ / "DL3.TST" / "inside", "x");
  const auto result = sort();
  EXPECT_NE(result.exitStatus, 0);
  EXPECT_NE(result.errors.find("LSORT: Error"), std::string::npos) << result.errors;
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TMP", "DL3.TST"}));
  EXPECT_TRUE(fs::is_directory(dir_ / "DL3.TST"));
}

TEST_F(LsortFiles, AnOutputInAMissingDirectoryIsAnError) {
  writeFile(dir_ / "DL3.TMP", extractRecord(1, 1, 1, 0, "A", 1));
  std::vector<std::string> words = kMtallyWords;
  words[5] = "nowhere/DL3.TST";
  const auto result = sort(words);
  EXPECT_EQ(result.exitStatus, 53);
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TMP"}));
}

TEST_F(LsortFiles, AFullDiskLeavesNoPartialOutput) {
  // 3000 records (123000 bytes) against a file size limit of 64 KB: the
  // writing fails part way.
  std::string input;
  for (int n = 0; n < 3000; ++n) input += extractRecord(1, 1, static_cast<std::int16_t>(3000 - n), 0, "A", 1);
  writeFile(dir_ / "DL3.TMP", input);
  writeFile(dir_ / "DL3.TST", "kept");
  const auto result = sort(kMtallyWords, "ulimit -f 128;");
  EXPECT_EQ(result.exitStatus, 61) << result.errors;
  EXPECT_EQ(result.errors.rfind("LSORT: Error 61 writing DL3.TST: disk full\n", 0), 0u) << result.errors;
  EXPECT_EQ(readFile(dir_ / "DL3.TST"), "kept");
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TMP", "DL3.TST"}));
}

TEST_F(LsortFiles, AFullDiskInAMergeBetweenRunsLeavesNoFileBehind) {
  // A budget of 4 KiB makes runs of about 3 KB that are merged three at a
  // time while the input is read; the merged runs outgrow a file size limit
  // of 16 KB long before the output would.
  const auto result = sortUnderLimit(descendingExtract(3000), "4K", 16 * 1024);
  EXPECT_EQ(result.exitStatus, 61) << result.errors;
  EXPECT_EQ(result.errors.rfind("LSORT: Error 61 writing a work file beside DL3.TST: disk full\n", 0), 0u)
      << result.errors;
  EXPECT_EQ(readFile(dir_ / "DL3.TST"), "kept");
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TMP", "DL3.TST"}));
}

// Inputs large enough for several threads: the writes fail while other
// threads are still copying records into sorted order.
TEST_F(LsortFiles, AFullDiskWhileThreadsCopyLeavesNoPartialOutput) {
  const std::string input = descendingExtract(60000);
  // In memory, the output fails; in runs of about 850 KB, the first run
  // under a limit of 512 KB, the merge into the output under 1.5 MB.
  const struct {
    const char* budget;
    std::size_t limit;
  } cases[] = {{"64M", 512 * 1024}, {"1M", 512 * 1024}, {"1M", 1536 * 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.budget) + " " + std::to_string(c.limit));
    const auto result = sortUnderLimit(input, c.budget, c.limit);
    EXPECT_EQ(result.exitStatus, 61) << result.errors;
    EXPECT_NE(result.errors.find("disk full"), std::string::npos) << result.errors;
    EXPECT_EQ(readFile(dir_ / "DL3.TST"), "kept");
    EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TMP", "DL3.TST"}));
  }
}

TEST_F(LsortFiles, AFullDiskWhileWritingACompactRunLeavesNoFileBehind) {
  // Six keys against 20000 records: runs of 16384 records (8 bytes each
  // of the budget) kept compactly, the first some 280 KB, past a file size
  // limit of 32 KB.
  std::string input;
  for (int n = 0; n < 20000; ++n) {
    input += extractRecord(2, static_cast<std::int16_t>(250 + n % 3), 1, 0, n % 2 == 0 ? "ECHO" : "NET",
                           static_cast<std::int16_t>(n));
  }
  const auto result = sortUnderLimit(input, "128K", 32 * 1024);
  EXPECT_EQ(result.exitStatus, 61) << result.errors;
  EXPECT_EQ(result.errors.rfind("LSORT: Error 61 writing a work file beside DL3.TST: disk full\n", 0), 0u)
      << result.errors;
  EXPECT_EQ(readFile(dir_ / "DL3.TST"), "kept");
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TMP", "DL3.TST"}));
}

TEST_F(LsortFiles, AFullDiskInTheFinalMergeLeavesNoPartialOutput) {
  // Three runs of about 53 KB fit under the 100 KB limit; the 123 KB
  // output does not.
  const auto result = sortUnderLimit(descendingExtract(3000), "64K", 100 * 1024);
  EXPECT_EQ(result.exitStatus, 61) << result.errors;
  EXPECT_EQ(result.errors.rfind("LSORT: Error 61 writing DL3.TST: disk full\n", 0), 0u) << result.errors;
  EXPECT_EQ(readFile(dir_ / "DL3.TST"), "kept");
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TMP", "DL3.TST"}));
}

TEST_F(LsortFiles, ABrokenRecordAtTheEndOfAPipeAfterSeveralMergesLeavesNothing) {
  // From a pipe the length is known only at its end, after runs were
  // written and merged.
  RunOptions options;
  options.arguments = kMtallyWords;
  options.arguments[4] = "/dev/stdin";
  options.environment["LSORT_MEMORY"] = "4K";
  options.environment["LSORT_MEMORY_FLOOR"] = "0";
  options.input = descendingExtract(2000) + "xyz";
  writeFile(dir_ / "DL3.TST", "kept");
  const auto result = runProgram(programPath("LSORT"), dir_.path(), options);
  EXPECT_EQ(result.exitStatus, 2) << result.errors;
  EXPECT_EQ(result.errors, "LSORT: /dev/stdin: 82003 bytes are no whole number of 41-byte records (3 bytes over)\n" +
                               usageText() + "\n");
  EXPECT_EQ(readFile(dir_ / "DL3.TST"), "kept");
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TST"}));
}

// LSORT reading a FIFO that a test writes: the work file of the output
// exists while it waits for more.
pid_t startLsortOnFifo(const fs::path& dir, const std::vector<std::string>& words) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::setenv("LSORT_MEMORY", "4K", 1);
    ::setenv("LSORT_MEMORY_FLOOR", "0", 1);
    std::vector<std::string> argv = {programPath("LSORT").string()};
    argv.insert(argv.end(), words.begin(), words.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// A work file of LSORT's in `dir`: one of its work names, or an unnamed
// file in the directory that LSORT holds open.
bool hasWorkFile(const fs::path& dir, pid_t pid) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind("DL3.TST.lsort-", 0) == 0) return true;
  }
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (target.rfind((dir / "#").string(), 0) == 0) return true;
  }
  return false;
}

TEST_F(LsortFiles, SigtermOrSigintInTheMiddleRemovesTheWorkFiles) {
  for (const int signalNumber : {SIGTERM, SIGINT}) {
    ASSERT_EQ(::mkfifo((dir_ / "DL3.TMP").c_str(), 0600), 0);
    writeFile(dir_ / "DL3.TST", "kept");
    const pid_t pid = startLsortOnFifo(dir_.path(), kMtallyWords);
    const int fifo = ::open((dir_ / "DL3.TMP").c_str(), O_WRONLY);
    ASSERT_GE(fifo, 0);
    // Several runs' worth, merged already, and LSORT waiting for more.
    const std::string part = descendingExtract(1000);
    ASSERT_EQ(::write(fifo, part.data(), part.size()), static_cast<ssize_t>(part.size()));
    for (int wait = 0; wait < 500 && !hasWorkFile(dir_.path(), pid); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(hasWorkFile(dir_.path(), pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(pid, signalNumber);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fifo);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
    EXPECT_EQ(readFile(dir_ / "DL3.TST"), "kept");
    EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TMP", "DL3.TST"}));
    fs::remove(dir_ / "DL3.TMP");
  }
}

TEST_F(LsortFiles, AnOutputThatIsAFifoOrADeviceIsRefusedAndLeftAsItIs) {
  writeFile(dir_ / "DL3.TMP", extractRecord(1, 1, 1, 0, "A", 1));
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", dir_ / "null");
  for (const char* output : {"fifo", "null"}) {
    std::vector<std::string> words = kMtallyWords;
    words[5] = output;
    const auto result = sort(words);
    EXPECT_EQ(result.exitStatus, 2) << output;
    EXPECT_EQ(result.errors, std::string("LSORT: ") + output +
                                 " is a device, a FIFO or a socket, not a file: the sorted records go only to a"
                                 " file, and it is left as it is\n" +
                                 usageText() + "\n");
  }
  EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "null"));
  EXPECT_TRUE(fs::is_character_file(dir_ / "null"));
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TMP", "fifo", "null"}));
}

TEST_F(LsortFiles, ABadBudgetIsRefusedBeforeAnythingIsTouched) {
  writeFile(dir_ / "DL3.TMP", extractRecord(1, 1, 1, 0, "A", 1));
  RunOptions options;
  options.arguments = kMtallyWords;
  options.environment["LSORT_MEMORY"] = "lots";
  const auto result = runProgram(programPath("LSORT"), dir_.path(), options);
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_NE(result.errors.find("LSORT_MEMORY \"lots\""), std::string::npos) << result.errors;
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TMP"}));
}

TEST_F(LsortFiles, HelpAndVersionTouchNoFile) {
  for (const char* word : {"--help", "--version"}) {
    const auto result = sort({word});
    EXPECT_EQ(result.exitStatus, 0) << word;
    EXPECT_EQ(result.errors, "") << word;
    EXPECT_TRUE(names().empty()) << word;
    if (std::string(word) == "--help") {
      EXPECT_EQ(result.output, helpText());
      EXPECT_EQ(result.output.rfind(usageText() + "\n", 0), 0u);
      EXPECT_NE(result.output.find("LSORT_MEMORY"), std::string::npos);
    } else {
      EXPECT_EQ(result.output, "LSORT 1.1.0\n");
    }
  }
}

TEST_F(LsortFiles, ClosedStandardDescriptorsStillGiveTheSortedOutput) {
  const std::string input = extractRecord(2, 1, 1, 0, "B", 1) + extractRecord(1, 1, 1, 0, "A", 2);
  writeFile(dir_ / "DL3.TMP", input);
  std::string command = "exec '" + programPath("LSORT").string() + "'";
  for (const std::string& w : kMtallyWords) command += " " + w;
  RunOptions options;
  options.arguments = {"-c", command + " <&- >&- 2>&-"};
  const auto result = runProgram("/bin/sh", dir_.path(), options);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(trafficOrder(readFile(dir_ / "DL3.TST")), (std::vector<std::int16_t>{2, 1}));
  EXPECT_EQ(readFile(dir_ / "DL3.TMP"), input);
}

}  // namespace
