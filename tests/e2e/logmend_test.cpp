// logmend as a program: its transcript, its exit status and its files, and
// the ways it stops: a log it may not write, renames the directory refuses,
// a full disk. Whatever stops it, the old log stays as it was.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "percent.h"
#include "reachable_program.h"
#include "test_support.h"
#include "text_number.h"

namespace {

using testing_support::programPath;
using testing_support::readFile;
using testing_support::RecordFields;
using testing_support::recordString;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace fs = std::filesystem;

const char kRenaming[] = "Renaming HUBMAIL.DL3 to DL3.BAK\n";

std::string sound(const std::string& date = "910101") {
  RecordFields fields;
  fields.date = date;
  return recordString(fields);
}

std::string soundRecords(int count) {
  std::string log;
  for (int i = 0; i < count; ++i) log += sound("91" + std::to_string(1001 + i % 200));
  return log;
}

RunResult runLogmend(const fs::path& directory) {
  return testing_support::runProgram(programPath("logmend"), directory);
}

RunResult runLogmendAsNobody(const fs::path& directory) {
  testing_support::RunOptions options;
  options.asNobody = true;
  const testing_support::ReachableProgram logmend("logmend");
  return testing_support::runProgram(logmend.path(), directory, options);
}

RunResult runLogmendWithFileLimit(const fs::path& directory, rlim_t bytes) {
  testing_support::RunOptions options;
  options.fileSizeLimit = bytes;
  return testing_support::runProgram(programPath("logmend"), directory, options);
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(LogmendTest, RepairsADamagedLogAndKeepsTheOldOne) {
  ScratchDir dir;
  const std::string log = "abcde" + sound() +
                          "\x06"
                          "9" +
                          sound("920202") + "xy";
  writeFile(dir / "HUBMAIL.DL3", log);
  const RunResult result = runLogmend(dir.path());
  EXPECT_EQ(result.exitStatus, 0);
  // The candidate at 46 fails its date (it reads into the next record), the
  // record at 48 is copied; the last two bytes are skipped, so the cursor
  // stands on row 3 when the renaming is shown.
  EXPECT_EQ(result.output, "Testing data at byte 91\n100.00% complete\n" + std::string(kRenaming) + "\nDone!\n");
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), sound() + sound("920202"));
  EXPECT_EQ(readFile(dir / "DL3.BAK"), log);
  EXPECT_FALSE(fs::exists(dir / "DL3.TMP"));
}

TEST(LogmendTest, MissingLogIsCreatedEmptyAndSwapped) {
  ScratchDir dir;
  const RunResult result = runLogmend(dir.path());
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.output, std::string(kRenaming) + "\nDone!\n");
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), "");
  EXPECT_EQ(readFile(dir / "DL3.BAK"), "");
}

TEST(LogmendTest, SecondRunWhileTheBackupExistsStopsWithError58) {
  ScratchDir dir;
  const std::string log = "zz" + soundRecords(3);
  writeFile(dir / "HUBMAIL.DL3", log);
  ASSERT_EQ(runLogmend(dir.path()).exitStatus, 0);
  const RunResult second = runLogmend(dir.path());
  EXPECT_EQ(second.exitStatus, 58);
  EXPECT_TRUE(endsWith(second.output,
                       std::string(kRenaming) + "Error 58 renaming HUBMAIL.DL3 to DL3.BAK: file already exists\n"))
      << second.output;
  EXPECT_EQ(readFile(dir / "DL3.BAK"), log);
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), soundRecords(3));
  EXPECT_EQ(readFile(dir / "DL3.TMP"), soundRecords(3));
}

// DL3.TMP is never cleared or written through a link: the link's target
// keeps its bytes.
TEST(LogmendTest, LinkNamedDL3TmpIsNotFollowed) {
  ScratchDir dir;
  writeFile(dir / "HUBMAIL.DL3", sound());
  writeFile(dir / "precious", "keep me");
  fs::create_symlink("precious", dir / "DL3.TMP");
  const RunResult result = runLogmend(dir.path());
  EXPECT_EQ(result.exitStatus, 75);
  EXPECT_EQ(result.output, "Error 75 clearing DL3.TMP: path/file access error\n");
  EXPECT_EQ(readFile(dir / "precious"), "keep me");
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), sound());
}

// The copy is on disk before it takes the log's name, and the swap (a
// hard link gives the old log its second name, one rename puts the copy in
// its place) is on disk before "Done!" is shown: seen in the system calls.
TEST(LogmendTest, CopyAndRenamesAreDurableBeforeDone) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  ScratchDir dir;
  writeFile(dir / "HUBMAIL.DL3", "x" + sound());
  testing_support::RunOptions options;
  options.arguments = {"-f",
                       "-s",
                       "400",
                       "-e",
                       "trace=openat,fsync,fdatasync,link,linkat,rename,renameat,renameat2,write",
                       "-o",
                       "trace",
                       programPath("logmend").string()};
  options.environment["ASAN_OPTIONS"] = "detect_leaks=0";  // the leak checker cannot run under ptrace
  const RunResult result = testing_support::runProgram("/usr/bin/strace", dir.path(), options);
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  const std::string trace = readFile(dir / "trace");
  // The position in the trace of the first line from `from` on holding all
  // the texts.
  const auto find = [&](std::initializer_list<std::string> texts, std::size_t from = 0) {
    for (std::size_t at = from; at < trace.size();) {
      const std::size_t end = std::min(trace.find('\n', at), trace.size());
      const std::string line = trace.substr(at, end - at);
      bool all = true;
      for (const std::string& text : texts) all = all && line.find(text) != std::string::npos;
      if (all) return at;
      at = end + 1;
    }
    return std::string::npos;
  };
  const auto descriptor = [&](std::size_t at) {
    return trace.substr(trace.find(") = ", at) + 4, trace.find('\n', at) - trace.find(") = ", at) - 4);
  };
  const std::size_t copyOpen = find({"\"DL3.TMP\"", "O_EXCL", "O_NOFOLLOW"});
  ASSERT_NE(copyOpen, std::string::npos) << trace;
  const std::size_t copySync = find({"fsync(" + descriptor(copyOpen) + ")"}, copyOpen);
  const std::size_t logRename = find({"linkat(", "\"HUBMAIL.DL3\"", "\"DL3.BAK\"", ") = 0"});
  const std::size_t copyRename = find({"rename", "\"DL3.TMP\"", "\"HUBMAIL.DL3\"", ") = 0"});
  ASSERT_NE(logRename, std::string::npos) << trace;
  ASSERT_NE(copyRename, std::string::npos) << trace;
  // Nothing else renames or links in the directory.
  EXPECT_EQ(find({"rename"}), copyRename) << trace;
  EXPECT_EQ(find({"link"}), logRename) << trace;
  const std::size_t directoryOpen = find({"\".\"", "O_DIRECTORY"});
  ASSERT_NE(directoryOpen, std::string::npos) << trace;
  const std::size_t directorySync = find({"fsync(" + descriptor(directoryOpen) + ")"}, directoryOpen);
  const std::size_t done = find({"write(1", "Done!"});
  EXPECT_LT(copyOpen, copySync);
  EXPECT_LT(copySync, logRename);
  EXPECT_LT(logRename, copyRename);
  EXPECT_LT(copyRename, directoryOpen);
  EXPECT_LT(directoryOpen, directorySync);
  EXPECT_LT(directorySync, done);
  EXPECT_NE(done, std::string::npos) << trace;
}

TEST(LogmendTest, ReadOnlyLogStopsBeforeAnyCopy) {
  ScratchDir dir;
  const std::string log = "x" + soundRecords(2);
  writeFile(dir / "HUBMAIL.DL3", log);
  fs::permissions(dir / "HUBMAIL.DL3", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(dir.path(), fs::perms::all);
  const RunResult result = runLogmendAsNobody(dir.path());
  EXPECT_EQ(result.exitStatus, 75);
  EXPECT_EQ(result.output, "Error 75 opening HUBMAIL.DL3: path/file access error\n");
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), log);
  EXPECT_FALSE(fs::exists(dir / "DL3.TMP"));
  EXPECT_FALSE(fs::exists(dir / "DL3.BAK"));
}

// In a sticky directory only a file's owner may rename it or remove it:
// the copy is made and complete, the old log gets its second name DL3.BAK,
// but the copy may not take the log's place, and the second name may not be
// taken back. The log keeps its bytes under its name.
TEST(LogmendTest, DirectoryRefusingTheRenameStopsWithTheCopyComplete) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the log to another user";
  ScratchDir dir;
  const std::string log = soundRecords(4) + "tail";
  writeFile(dir / "HUBMAIL.DL3", log);
  fs::permissions(dir / "HUBMAIL.DL3",
                  fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
  fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
  const RunResult result = runLogmendAsNobody(dir.path());
  EXPECT_EQ(result.exitStatus, 75);
  EXPECT_TRUE(endsWith(result.output,
                       std::string(kRenaming) + "Error 75 renaming DL3.TMP to HUBMAIL.DL3: path/file access error\n"))
      << result.output;
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), log);
  EXPECT_EQ(readFile(dir / "DL3.TMP"), soundRecords(4));
  struct stat logStatus {};
  struct stat backupStatus {};
  ASSERT_EQ(::stat((dir / "HUBMAIL.DL3").c_str(), &logStatus), 0);
  if (::stat((dir / "DL3.BAK").c_str(), &backupStatus) == 0) {
    EXPECT_EQ(backupStatus.st_ino, logStatus.st_ino);
  }
}

// A disk that takes only 4096 bytes of the copy, whether the copy outgrows
// it during the scan (a large log) or only when it is put on disk at the
// end (a small one).
TEST(LogmendTest, FullDiskStopsWithError61AndTheLogUnchanged) {
  for (int records : {200, 30000}) {
    SCOPED_TRACE(records);
    ScratchDir dir;
    const std::string log = soundRecords(records);
    writeFile(dir / "HUBMAIL.DL3", log);
    const RunResult result = runLogmendWithFileLimit(dir.path(), 4096);
    EXPECT_EQ(result.exitStatus, 61);
    EXPECT_TRUE(endsWith(result.output, "Error 61 writing DL3.TMP: disk full\n")) << result.output;
    EXPECT_EQ(result.output.find("Renaming"), std::string::npos);
    // Above the report, the rows of the last record tested, although the
    // scan shows no progress row to a transcript until it stops.
    const std::string testing = "Testing data at byte ";
    ASSERT_EQ(result.output.compare(0, testing.size(), testing), 0) << result.output;
    const long long start = std::stoll(result.output.substr(testing.size()));
    EXPECT_EQ(start % 41, 0);
    const std::string rows = testing + std::to_string(start) + "\n" +
                             percentText(start, static_cast<std::int64_t>(log.size()), "###.##") + "% complete\n";
    EXPECT_EQ(result.output.compare(0, rows.size(), rows), 0) << result.output;
    EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), log);
    EXPECT_FALSE(fs::exists(dir / "DL3.BAK"));
    EXPECT_EQ(log.compare(0, readFile(dir / "DL3.TMP").size(), readFile(dir / "DL3.TMP")), 0);
  }
}

// The same on a real file system that runs out of space: a small tmpfs in a
// mount namespace of this test process, where the system allows one.
TEST(LogmendTest, FullFileSystemStopsWithError61AndTheLogUnchanged) {
  ScratchDir dir;
  const fs::path disk = dir / "disk";
  fs::create_directory(disk);
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "no tmpfs mount here";
  }
  const std::string log = soundRecords(1000);  // 41000 bytes: the copy cannot fit beside it
  writeFile(disk / "HUBMAIL.DL3", log);
  const RunResult result = runLogmend(disk);
  EXPECT_EQ(result.exitStatus, 61);
  EXPECT_TRUE(endsWith(result.output, "Error 61 writing DL3.TMP: disk full\n")) << result.output;
  EXPECT_EQ(readFile(disk / "HUBMAIL.DL3"), log);
  EXPECT_FALSE(fs::exists(disk / "DL3.BAK"));
  ::umount2(disk.c_str(), MNT_DETACH);
}

}  // namespace
