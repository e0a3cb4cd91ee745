// The fixed names found as DOS found them, and the lock on the directory.
#include "mailer_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console.h"
#include "failure.h"
#include "test_support.h"

namespace {

using testing_support::ScratchDir;
using testing_support::writeFile;

class MailerDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    startMemoryConsole(25, 80);
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  ScratchDir dir_;
  std::filesystem::path previous_;
};

TEST_F(MailerDirTest, NamesAreFoundIgnoringCaseWhenTheExactOneIsMissing) {
  struct Case {
    std::vector<std::string> present;
    std::string name;
    std::string found;
  };
  const Case cases[] = {
      {{}, "HUBMAIL.DL3", "HUBMAIL.DL3"},  // missing: the name itself
      {{"HUBMAIL.DL3"}, "HUBMAIL.DL3", "HUBMAIL.DL3"},
      {{"hubmail.dl3"}, "HUBMAIL.DL3", "hubmail.dl3"},
      {{"HUBMAIL.AUT"}, "hubmail.aut", "HUBMAIL.AUT"},
      {{"Dl3.Bak"}, "DL3.BAK", "Dl3.Bak"},
      {{"hubmail.dl3", "HubMail.Dl3", "HUBMAIL.DL3"}, "HUBMAIL.DL3", "HUBMAIL.DL3"},   // the exact name wins
      {{"HUBMAIL.DL", "HUBMAIL.DL3X", "XHUBMAIL.DL3"}, "HUBMAIL.DL3", "HUBMAIL.DL3"},  // no partial matches
      {{"dl3.tmp"}, "DL3.TST", "DL3.TST"},
  };
  for (const Case& c : cases) {
    ScratchDir scratch;
    std::filesystem::current_path(scratch.path());
    for (const std::string& name : c.present) writeFile(scratch / name, "x");
    EXPECT_EQ(mailerFileName(c.name), c.found) << c.name;
    std::filesystem::current_path(dir_.path());
  }
}

TEST_F(MailerDirTest, ALinkUnderTheNameCountsAsTheName) {
  std::filesystem::create_symlink(dir_ / "nowhere", dir_ / "hubmail.dl3");
  EXPECT_EQ(mailerFileName("HUBMAIL.DL3"), "hubmail.dl3");
  EXPECT_TRUE(entryExists("hubmail.dl3"));
  EXPECT_FALSE(entryExists("nowhere"));
}

TEST_F(MailerDirTest, SeveralMatchesStopTheRunNamingThemAll) {
  for (const char* name : {"hubmail.dl3", "Hubmail.Dl3", "HUBMAIL.dl3"}) writeFile(dir_ / name, "x");
  int exitCode = -1;
  try {
    mailerFileName("HUBMAIL.DL3");
  } catch (const ProgramStop& stop) {
    exitCode = stop.exitCode;
  }
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(screenText(),
            "Several files could be HUBMAIL.DL3: HUBMAIL.dl3, Hubmail.Dl3 and hubmail.dl3\n"
            "Keep one of them under that name.\n");
}

TEST_F(MailerDirTest, ADirectoryLockedByAnotherRunIsRefused) {
  const int other = ::open(dir_.path().c_str(), O_RDONLY);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  int exitCode = -1;
  try {
    lockMailerDirectory();
  } catch (const ProgramStop& stop) {
    exitCode = stop.exitCode;
  }
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(screenText(), "another mtally or logmend run is using this directory\n");
  ::close(other);
}

TEST_F(MailerDirTest, TheLockIsTakenAndOutlivesExec) {
  // Done in a child, so that the lock goes with it.
  const pid_t child = ::fork();
  if (child == 0) {
    lockMailerDirectory();
    // The descriptor that holds the lock is not closed by exec.
    bool kept = false;
    for (int fd = 3; fd < 64; ++fd) {
      const int flags = ::fcntl(fd, F_GETFD);
      if (flags >= 0 && (flags & FD_CLOEXEC) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) kept = true;
    }
    const int mine = ::open(".", O_RDONLY);
    const bool othersRefused = ::flock(mine, LOCK_EX | LOCK_NB) != 0;
    ::_exit(kept && othersRefused ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Gone with the child: the lock is free again.
  const int fd = ::open(dir_.path().c_str(), O_RDONLY);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

}  // namespace
