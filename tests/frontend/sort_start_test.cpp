// Starting the sort without the shell: LSORT gets what /bin/sh would have
// given it, and whatever /bin/sh would make of a command that does not
// start is still /bin/sh's.
#include "sort_start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sort_handover.h"
#include "test_support.h"

namespace {

using testing_support::readFile;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace fs = std::filesystem;

// A stand-in for LSORT that notes how it was run: its arguments and the
// PATH and PWD it was given, one run after the other in the file "ran".
constexpr const char* kNotingSort =
    "#!/bin/sh\nprintf '%s|' \"$@\" \"PATH=$PATH\" \"PWD=$PWD\" \"${PWD+set}\" >> ran\necho >> ran\n";

class RunSortCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    previousDir_ = fs::current_path();
    fs::current_path(dir_.path());
    for (const char* name : {"PATH", "COMSPEC", "PWD"}) environment_.keep(name);
  }
  void TearDown() override {
    fs::current_path(previousDir_);
    environment_.restore();
  }
  fs::path program(const fs::path& path, const std::string& script, fs::perms perms = fs::perms::owner_all) {
    fs::create_directories(path.parent_path());
    writeFile(path, script);
    fs::permissions(path, perms);
    return path;
  }

  // What the sort's run leaves: the notes of the stand-in and what went to
  // standard error, once started without the shell (COMSPEC unset) and once
  // through /bin/sh named as the interpreter.
  struct Outcome {
    std::string ran;
    std::string errors;
  };
  Outcome runOnce(const std::string& programDir) {
    fs::remove(dir_ / "ran");
    const fs::path errorsFile = dir_ / "errors";
    const int errors = ::open(errorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int savedStderr = ::dup(2);
    ::dup2(errors, 2);
    ::close(errors);
    runSortCommand(programDir);
    ::dup2(savedStderr, 2);
    ::close(savedStderr);
    Outcome outcome{fs::exists(dir_ / "ran") ? readFile(dir_ / "ran") : "", readFile(errorsFile)};
    fs::remove(errorsFile);
    return outcome;
  }
  void expectAsThroughTheShell(const std::string& programDir, const std::string& expectedRan) {
    ::unsetenv("COMSPEC");
    const Outcome direct = runOnce(programDir);
    ::setenv("COMSPEC", "/bin/sh", 1);
    const Outcome shell = runOnce(programDir);
    ::unsetenv("COMSPEC");
    EXPECT_EQ(direct.ran, shell.ran);
    EXPECT_EQ(direct.errors, shell.errors);
    if (!expectedRan.empty()) {
      EXPECT_EQ(direct.ran, expectedRan);
    }
  }
  static std::string replaced(std::string text, char from, char to) {
    for (char& c : text) c = c == from ? to : c;
    return text;
  }

  ScratchDir dir_;
  fs::path previousDir_;
  testing_support::SavedEnvironment environment_;
};

TEST_F(RunSortCommand, GivesLsortTheArgumentsPathAndPwdOfTheShell) {
  const std::string bin = (dir_ / "bin").string();
  program(dir_ / "bin" / "LSORT", kNotingSort);
  const std::string here = fs::current_path().string();
  ::setenv("PATH", "/usr/bin:/bin", 1);
  const std::string path = bin + ":/usr/bin:/bin";
  const std::string words = replaced(sortCommand('C').substr(6), ' ', '|');
  const auto expected = [&](const std::string& pwd) { return words + "|PATH=" + path + "|PWD=" + pwd + "|set|\n"; };
  // A PWD that names the current directory stays; one that does not, or
  // none, is the current directory's path.
  ::setenv("PWD", here.c_str(), 1);
  expectAsThroughTheShell(bin, expected(here));
  ::setenv("PWD", "/", 1);
  expectAsThroughTheShell(bin, expected(here));
  ::setenv("PWD", "bin/..", 1);
  expectAsThroughTheShell(bin, expected(here));
  ::unsetenv("PWD");
  expectAsThroughTheShell(bin, expected(here));
  fs::create_symlink(dir_.path(), dir_ / "link");
  const std::string viaLink = (dir_ / "link").string();
  ::setenv("PWD", viaLink.c_str(), 1);
  expectAsThroughTheShell(bin, expected(viaLink));
}

TEST_F(RunSortCommand, StartsLsortWithNoShellInBetweenUnlessComspecNamesOne) {
  program(dir_ / "bin" / "LSORT", "#!/bin/sh\ncat /proc/$PPID/comm >> ran\n");
  ::setenv("PATH", "/usr/bin:/bin", 1);
  ::unsetenv("COMSPEC");
  const std::string ours = readFile("/proc/self/comm");
  EXPECT_EQ(runOnce((dir_ / "bin").string()).ran, ours);
  ::setenv("COMSPEC", "/bin/sh", 1);
  EXPECT_EQ(runOnce((dir_ / "bin").string()).ran, "sh\n");
}

TEST_F(RunSortCommand, FindsLsortWhereTheShellWould) {
  // Each case: the directories made (LSORT in them: "x" a program, "r" a
  // file that may not be run, "d" a directory of that name), mtally's
  // directory, PATH; LSORT noting its run is what the shell runs too.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, char>> places;
    std::string programDir;
    std::string path;
  } cases[] = {
      {"beside mtally", {{"mine", 'x'}, {"other", 'x'}}, "mine", "other"},
      {"on PATH only", {{"other", 'x'}}, "mine", "other"},
      {"later on PATH past one not to be run", {{"first", 'r'}, {"second", 'x'}}, "mine", "first:second"},
      {"past a directory of that name", {{"first", 'd'}, {"second", 'x'}}, "mine", "first:second"},
      {"an empty entry: the current directory", {{".", 'x'}}, "mine", "nowhere::"},
      {"a relative entry", {{"rel", 'x'}}, "mine", "rel"},
      {"mtally's directory holding a colon", {{"a:b", 'x'}, {"other", 'x'}}, "a:b", "other"},
      {"none at all", {}, "mine", "nowhere"},
      {"none to be run", {{"first", 'r'}}, "mine", "first"},
      {"an entry holding a %", {{"p%q", 'x'}, {"other", 'x'}}, "mine", "p%q:other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [place, kind] : c.places) {
      const fs::path lsort = dir_ / place / "LSORT";
      fs::create_directories(dir_ / place);
      if (kind == 'd') {
        fs::create_directories(lsort);
      } else {
        program(lsort, kNotingSort,
                kind == 'x' ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
      }
    }
    std::string path;
    for (std::size_t from = 0; from <= c.path.size();) {
      const std::size_t end = std::min(c.path.find(':', from), c.path.size());
      const std::string entry = c.path.substr(from, end - from);
      path += (from == 0 ? "" : ":") + (entry.empty() || entry == "rel" ? entry : (dir_ / entry).string());
      from = end + 1;
    }
    ::setenv("PATH", path.c_str(), 1);
    const bool runs = std::any_of(c.places.begin(), c.places.end(), [](const auto& p) { return p.second == 'x'; });
    expectAsThroughTheShell((dir_ / c.programDir).string(), "");
    ::unsetenv("COMSPEC");
    EXPECT_EQ(runOnce((dir_ / c.programDir).string()).ran.empty(), !runs);
    for (const auto& [place, kind] : c.places) fs::remove_all(dir_ / place / "LSORT");
  }
}

TEST_F(RunSortCommand, AScriptWithoutAnInterpreterLineStillRunsAsTheShellRunsIt) {
  program(dir_ / "bin" / "LSORT", "echo \"$#\" >> ran\n");
  ::setenv("PATH", "/usr/bin:/bin", 1);
  expectAsThroughTheShell((dir_ / "bin").string(), "29\n");
}

TEST(SortProgramFor, TheFirstRegularFileOnTheSearchPath) {
  ScratchDir dir;
  fs::create_directories(dir / "a" / "LSORT");
  fs::create_directories(dir / "b");
  writeFile(dir / "b" / "LSORT", "");
  const std::string a = (dir / "a").string();
  const std::string b = (dir / "b").string();
  EXPECT_EQ(sortProgramFor("/opt/mtally", a + ":" + b), b + "/LSORT");
  EXPECT_EQ(sortProgramFor("/opt/mtally", a), "");
  EXPECT_EQ(sortProgramFor("/srv/a:b", a + ":" + b), "/srv/a:b/LSORT");
  // A "%" in an entry means something to the shell: it searches itself.
  fs::create_directories(dir / "c%d");
  writeFile(dir / "c%d" / "LSORT", "");
  const std::string withPercent = (dir / "c%d").string();
  EXPECT_EQ(sortProgramFor("/opt/mtally", withPercent + ":" + b), "");
  EXPECT_EQ(sortProgramFor("/opt/mtally", b + ":" + withPercent), "");
}

}  // namespace
