// The end of logmend's run: the swap of the repaired copy and the old log,
// a log that is a symbolic link, records the mailer appends during the
// swap, a directory that cannot be synced and a file system that refuses
// hard links (the last three made by strace's fault injection).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "spawn_support.h"
#include "test_support.h"

namespace {

using testing_support::directoryNames;
using testing_support::programPath;
using testing_support::readFile;
using testing_support::RecordFields;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::SpawnOptions;
using testing_support::writeFile;

namespace fs = std::filesystem;

std::string records(int count, int first = 0) {
  std::string log;
  for (int i = first; i < first + count; ++i) {
    RecordFields f;
    f.date = "9510" + std::to_string(10 + i % 20);
    f.node = static_cast<std::int16_t>(i);
    log += testing_support::recordString(f);
  }
  return log;
}

const std::string kRenaming = "Renaming HUBMAIL.DL3 to DL3.BAK\n";

// logmend under strace with the given fault injections.
SpawnOptions underStrace(const std::vector<std::string>& injections) {
  SpawnOptions options;
  options.arguments = {"-f", "-o", "/dev/null"};
  for (const std::string& injection : injections) {
    options.arguments.push_back("-e");
    options.arguments.push_back("inject=" + injection);
  }
  options.arguments.push_back(programPath("logmend").string());
  options.environment["ASAN_OPTIONS"] = "detect_leaks=0";  // the leak checker cannot run under ptrace
  return options;
}

RunResult runUnderStrace(const fs::path& directory, const std::vector<std::string>& injections) {
  return testing_support::runWith("/usr/bin/strace", directory, underStrace(injections));
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(LogmendSwap, ALogThatIsASymbolicLinkIsRefusedNamingItsTarget) {
  ScratchDir dir;
  fs::create_directory(dir / "logs");
  fs::create_directory(dir / "mailer");
  const std::string log = "xx" + records(3);
  writeFile(dir / "logs" / "HUBMAIL.DL3", log);
  fs::create_symlink("../logs/HUBMAIL.DL3", dir / "mailer" / "HUBMAIL.DL3");
  const RunResult result = testing_support::runProgram(programPath("logmend"), dir / "mailer");
  EXPECT_EQ(result.exitStatus, 1);
  const std::string logs = fs::canonical(dir / "logs").string();
  EXPECT_EQ(result.output,
            "HUBMAIL.DL3 is a symbolic link to ../logs/HUBMAIL.DL3,\n"
            "where the mailer writes. A repair here would leave the link as DL3.BAK and a\n"
            "plain file in its place. Run logmend in " +
                logs +
                ",\n"
                "the directory of the log itself. Nothing has been changed.\n");
  EXPECT_EQ(directoryNames(dir / "mailer"), (std::vector<std::string>{"HUBMAIL.DL3"}));
  EXPECT_TRUE(fs::is_symlink(dir / "mailer" / "HUBMAIL.DL3"));
  EXPECT_EQ(directoryNames(dir / "logs"), (std::vector<std::string>{"HUBMAIL.DL3"}));
  EXPECT_EQ(readFile(dir / "logs" / "HUBMAIL.DL3"), log);

  // Run where the log is, the repair goes as ever.
  ASSERT_EQ(testing_support::runProgram(programPath("logmend"), dir / "logs").exitStatus, 0);
  EXPECT_EQ(readFile(dir / "logs" / "HUBMAIL.DL3"), records(3));
  EXPECT_EQ(readFile(dir / "logs" / "DL3.BAK"), log);
}

// Where the file system refuses hard links, the two renames do the swap:
// the screen and the end state are the same.
TEST(LogmendSwap, HardLinksRefusedTheTwoRenamesDoTheSwap) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  ScratchDir dir;
  const std::string log = "abc" + records(4);
  writeFile(dir / "HUBMAIL.DL3", log);
  const RunResult result = runUnderStrace(dir.path(), {"linkat,link:error=EPERM"});
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_TRUE(endsWith(result.output, kRenaming + "\nDone!\n")) << result.output;
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), records(4));
  EXPECT_EQ(readFile(dir / "DL3.BAK"), log);
  EXPECT_EQ(directoryNames(dir.path()), (std::vector<std::string>{"DL3.BAK", "HUBMAIL.DL3"}));
}

// The directory's sync fails after the swap (the copy's own sync is the
// first fsync, the directory's the second): a note, and "Done!".
TEST(LogmendSwap, ADirectoryThatCannotBeSyncedIsANoteOnceTheSwapIsDone) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  ScratchDir dir;
  const std::string log = "abc" + records(4);
  writeFile(dir / "HUBMAIL.DL3", log);
  const RunResult result = runUnderStrace(dir.path(), {"fsync:error=EIO:when=2"});
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_TRUE(endsWith(result.output,
                       kRenaming + "The directory could not be synced; the repaired log is in place all the same.\n"
                                   "\nDone!\n"))
      << result.output;
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), records(4));
  EXPECT_EQ(readFile(dir / "DL3.BAK"), log);

  // The next run meets a backup as after any repair.
  fs::remove(dir / "DL3.BAK");
  EXPECT_EQ(testing_support::runProgram(programPath("logmend"), dir.path()).exitStatus, 0);
}

// The system call a process is stopped in, from /proc: -1 when it runs or
// is gone.
// A file of /proc, or "" when its process is gone: other tests' processes
// come and go while the scan below reads them, and reading the file of
// one that has just ended fails (ESRCH).
std::string readProcFile(const fs::path& path) {
  try {
    return readFile(path);
  } catch (const std::exception&) {
    return "";
  }
}

long currentSystemCall(pid_t pid) {
  std::istringstream fields(readProcFile("/proc/" + std::to_string(pid) + "/syscall"));
  long number = -1;
  if (!(fields >> number)) return -1;
  return number;
}

pid_t childOf(pid_t parent) {
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = readProcFile(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    long ppid = 0;
    fields >> state >> ppid;
    if (ppid == parent) return static_cast<pid_t>(std::stol(name));
  }
  return -1;
}

// The mailer appends two records after logmend checked the log's length,
// while the swap is held at its hard link: they are only in DL3.BAK, and
// the run says how many bytes from where, and ends non-zero.
TEST(LogmendSwap, RecordsAppendedDuringTheSwapAreNamedAndTheRunFails) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  ScratchDir dir;
  const std::string log = "abc" + records(4);
  writeFile(dir / "HUBMAIL.DL3", log);
  testing_support::Spawned strace =
      testing_support::spawnProgram("/usr/bin/strace", dir.path(), underStrace({"linkat:delay_enter=1500000"}));
  pid_t logmend = -1;
  bool held = false;
  for (int i = 0; i < 2000 && !held; ++i) {
    if (logmend < 0) logmend = childOf(strace.pid);
    held = logmend > 0 && currentSystemCall(logmend) == SYS_linkat;
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const std::string appended = records(2, 100);
  if (held) {
    const int fd = ::open((dir / "HUBMAIL.DL3").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, appended.data(), appended.size()), static_cast<ssize_t>(appended.size()));
    ::close(fd);
  }
  const RunResult result = testing_support::waitForProgram(strace);
  ASSERT_TRUE(held) << result.output;
  EXPECT_EQ(result.exitStatus, 1);
  const std::string offset = std::to_string(log.size());
  EXPECT_TRUE(endsWith(result.output, kRenaming +
                                          "82 bytes that the mailer appended during the swap are only in DL3.BAK,\n"
                                          "from its byte " +
                                          offset +
                                          " on (counted from 0). Add them to HUBMAIL.DL3 before\n"
                                          "DL3.BAK is removed: tail -c +" +
                                          std::to_string(log.size() + 1) + " DL3.BAK >> HUBMAIL.DL3\n"))
      << result.output;
  EXPECT_EQ(result.output.find("Done!"), std::string::npos);
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), records(4));
  EXPECT_EQ(readFile(dir / "DL3.BAK"), log + appended);

  // The command it gives puts them back.
  SpawnOptions shell;
  shell.arguments = {"-c", "tail -c +" + std::to_string(log.size() + 1) + " DL3.BAK >> HUBMAIL.DL3"};
  ASSERT_EQ(testing_support::runWith("/bin/sh", dir.path(), shell).exitStatus, 0);
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), records(4) + appended);
}

}  // namespace
