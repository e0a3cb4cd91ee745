// LSORT's input: a file that shrinks while it is sorted ends the sort with
// a clear message, and nothing of it is put in place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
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
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace fs = std::filesystem;

using lsort_testing::kMtallyWords;

std::string extract(int count) {
  std::string records;
  for (int n = 0; n < count; ++n) {
    RecordFields f;
    f.zone = 2;
    f.net = static_cast<std::int16_t>(n % 97);
    f.node = static_cast<std::int16_t>(count - n);
    f.area = n % 3 == 0 ? "ECHO" : "NET";
    records += recordString(f);
  }
  return records;
}

bool straceWorks() { return std::system("strace -f -o /dev/null true >/dev/null 2>&1") == 0; }

// Waits for `ready`, for at most 30 s.
template <class Ready>
bool waitFor(const Ready& ready) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < limit) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(LsortInput, AnInputThatShrinksWhileItIsSortedIsAClearError) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  ScratchDir dir;
  writeFile(dir / "DL3.TMP", extract(100000));
  writeFile(dir / "DL3.TST", "kept");
  const int err = ::memfd_create("stderr", 0);
  // strace holds LSORT for 3 s right after the input is mapped, so that
  // the file shrinks under a mapped window before a byte of it is read.
  std::vector<std::string> words = {"strace",
                                    "-f",
                                    "-o",
                                    "/dev/null",
                                    "-P",
                                    "DL3.TMP",
                                    "-e",
                                    "trace=mmap",
                                    "-e",
                                    "inject=mmap:delay_exit=3000000",
                                    programPath("LSORT").string()};
  words.insert(words.end(), kMtallyWords.begin(), kMtallyWords.end());
  const pid_t tracer = ::fork();
  if (tracer == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(err, 2);
    // A sanitized build's leak check cannot run under a tracer.
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    std::vector<char*> args;
    for (auto& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  // strace starts a few short-lived children of its own before LSORT:
  // every child it has is looked at, again and again.
  const fs::path children = "/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children";
  const bool mapped = waitFor([&] {
    std::istringstream pids(readFile(children));
    for (std::string pid; pids >> pid;) {
      // A child of strace's own may end between the list and its maps.
      std::string maps;
      try {
        maps = readFile("/proc/" + pid + "/maps");
      } catch (const std::exception&) {
        continue;
      }
      if (maps.find((dir / "DL3.TMP").string()) != std::string::npos) return true;
    }
    return false;
  });
  EXPECT_TRUE(mapped) << "LSORT never mapped its input";
  ASSERT_EQ(::truncate((dir / "DL3.TMP").c_str(), 41 * 10), 0);
  int status = 0;
  ::waitpid(tracer, &status, 0);
  ::lseek(err, 0, SEEK_SET);
  const std::string errors = testing_support::readAllFd(err);
  ::close(err);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2) << errors;
  EXPECT_NE(errors.find("LSORT: DL3.TMP shrank while it was sorted\n"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("usage"), std::string::npos) << errors;
  EXPECT_TRUE(readFile(dir / "DL3.TST") == "kept") << "the output was replaced";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"DL3.TMP", "DL3.TST"}));
}

}  // namespace
