// The mailer directory as careless users and other programs leave it:
// closed standard descriptors, two runs at once, names in another case,
// links planted under the fixed names, a repair stopped between its
// renames, a log of another user. Whatever happens, the log is never lost.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include "reachable_program.h"
#include "spawn_support.h"
#include "test_support.h"

namespace {

using testing_support::extractRecordOf;
using testing_support::Input;
using testing_support::logBytes;
using testing_support::Output;
using testing_support::programPath;
using testing_support::readFile;
using testing_support::RecordFields;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::sampleMailerConfiguration;
using testing_support::directoryNames;
using testing_support::ScratchDir;
using testing_support::SpawnOptions;
using testing_support::writeFile;

namespace fs = std::filesystem;

const std::string kInUse = "another mtally or logmend run is using this directory\n";

// Three days around 02-13-1995, four addresses a day.
std::vector<RecordFields> threeDays() {
  std::vector<RecordFields> records;
  int n = 0;
  for (const char* date : {"950212", "950213", "950214"}) {
    for (const int node : {7, 3, 5, 1}) {
      RecordFields f;
      f.date = date;
      f.node = static_cast<std::int16_t>(node);
      f.area = n % 2 ? "FIDONEWS" : "UNIX";
      f.traffic_count = static_cast<std::int16_t>(++n);
      records.push_back(f);
    }
  }
  return records;
}

// DL3.TMP of "mtally s y" on 02-14-1995: the records of 02-13 in log order.
std::string extractOf13th() {
  std::string extract;
  for (const RecordFields& f : threeDays()) {
    if (f.date == "950213") extract += extractRecordOf(f);
  }
  return extract;
}

void writeMailerDirectory(const ScratchDir& dir, const std::string& logName = "HUBMAIL.DL3",
                          const std::string& configurationName = "hubmail.aut",
                          const std::string& configuration = sampleMailerConfiguration()) {
  writeFile(dir / configurationName, configuration);
  writeFile(dir / logName, logBytes(threeDays()));
}

RunResult runMtally(const fs::path& directory, std::vector<std::string> words, const fs::path& program = {}) {
  RunOptions options;
  options.arguments = std::move(words);
  options.fakeDate = "1995-02-14";
  return testing_support::runProgram(program.empty() ? programPath("mtally") : program, directory, options);
}

RunResult runLogmend(const fs::path& directory) { return testing_support::runProgram(programPath("logmend"), directory); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A sound record and a few stray bytes around it: a log that logmend changes.
std::string damagedLog() {
  RecordFields a;
  RecordFields b;
  b.date = "920202";
  return "abc" + testing_support::recordString(a) + "xy" + testing_support::recordString(b) + "z";
}
std::string repairedLog() {
  RecordFields a;
  RecordFields b;
  b.date = "920202";
  return testing_support::recordString(a) + testing_support::recordString(b);
}

// ---- closed standard descriptors ----

TEST(ClosedDescriptors, LogmendWithoutStandardOutputNeverWritesIntoTheLog) {
  // Big enough that the copy passes the file-size limit and the write fails.
  std::string log = damagedLog();
  for (int i = 0; i < 200; ++i) log += repairedLog();
  ScratchDir dir;
  writeFile(dir / "HUBMAIL.DL3", log);
  SpawnOptions options;
  options.output = Output::Closed;  // standard input open: the log would be descriptor 1
  options.fileSizeLimit = 4096;
  const RunResult result = testing_support::runWith(programPath("logmend"), dir.path(), options);
  EXPECT_EQ(result.exitStatus, 61);
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), log);
  EXPECT_FALSE(fs::exists(dir / "DL3.BAK"));
}

TEST(ClosedDescriptors, MtallyWithoutStandardInputAndOutputBuildsTheRightExtract) {
  ScratchDir dir;
  writeMailerDirectory(dir);
  SpawnOptions options;
  options.arguments = {"s", "y"};
  if (!testing_support::fakeDateByPreload(options, "1995-02-14")) GTEST_SKIP() << "no libfaketime";
  options.input = Input::Closed;
  options.output = Output::Closed;
  // The exit status is the report module's, which meets its own closed
  // descriptors; what mtally itself writes is checked here.
  testing_support::runWith(programPath("mtally"), dir.path(), options);
  EXPECT_EQ(readFile(dir / "DL3.TMP"), extractOf13th());
  EXPECT_EQ(fs::file_size(dir / "DL3.TST"), extractOf13th().size());
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), logBytes(threeDays()));
}

TEST(ClosedDescriptors, MtallyWithoutAnyStandardDescriptorWritesNothingIntoItsFiles) {
  // The log would be standard input and DL3.TMP standard output: the
  // dialogue would read the log and the screen would land in DL3.TMP.
  ScratchDir dir;
  writeMailerDirectory(dir);
  SpawnOptions options;
  options.input = Input::Closed;
  options.output = Output::Closed;
  const RunResult result = testing_support::runWith(programPath("mtally"), dir.path(), options);
  EXPECT_EQ(result.exitStatus, 62);
  EXPECT_EQ(readFile(dir / "DL3.TMP"), "");
  EXPECT_FALSE(fs::exists(dir / "DL3.TST"));
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), logBytes(threeDays()));
}

TEST(ClosedDescriptors, MtallyWithoutStandardInputMeetsTheEndOfInputAtTheFirstQuestion) {
  ScratchDir dir;
  writeMailerDirectory(dir);
  SpawnOptions options;
  options.input = Input::Closed;
  const RunResult result = testing_support::runWith(programPath("mtally"), dir.path(), options);
  EXPECT_EQ(result.exitStatus, 62);
  EXPECT_TRUE(contains(result.output, "What is the Starting Date (YYMMDD) for this report?\n"
                                      "Error 62 reading the keyboard: input past end\n"))
      << result.output;
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), logBytes(threeDays()));
}

// ---- two runs at once ----

// Starts mtally with no command words and waits until it has gone on to
// its dialogue: the screen "Initializing..." is written out when the
// dialogue clears it, after the lock is taken and DL3.TMP is made, and
// from there the run touches no entry of the directory until it has its
// answers.
testing_support::Spawned startMtallyInItsDialogue(const fs::path& dir) {
  SpawnOptions first;
  first.fakeDate = "1995-02-14";
  first.input = Input::Pipe;
  first.output = Output::Pipe;
  testing_support::Spawned running = testing_support::spawnProgram(programPath("mtally"), dir, first);
  EXPECT_TRUE(testing_support::waitForOutput(running, "Initializing...\n")) << running.output;
  return running;
}

TEST(DirectoryLock, SecondRunsAreRefusedWhileTheFirstWaitsInItsDialogue) {
  ScratchDir dir;
  writeMailerDirectory(dir);
  testing_support::Spawned running = startMtallyInItsDialogue(dir.path());
  ASSERT_TRUE(fs::exists(dir / "DL3.TMP"));
  const std::vector<std::string> before = directoryNames(dir.path());

  const RunResult second = runMtally(dir.path(), {"s", "y"});
  EXPECT_NE(second.exitStatus, 0);
  EXPECT_EQ(second.output, "Initializing...\n" + kInUse);
  const RunResult repair = runLogmend(dir.path());
  EXPECT_NE(repair.exitStatus, 0);
  EXPECT_EQ(repair.output, kInUse);

  EXPECT_EQ(directoryNames(dir.path()), before);
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), logBytes(threeDays()));
  EXPECT_TRUE(fs::exists(dir / "DL3.TMP"));

  // The first run goes on undisturbed.
  testing_support::sendInput(running, "950213\n950213\nS\n");
  const RunResult done = testing_support::waitForProgram(running);
  EXPECT_EQ(done.exitStatus, 0) << done.output;
  EXPECT_EQ(readFile(dir / "DL3.TMP"), extractOf13th());
  EXPECT_TRUE(fs::exists(dir / "USER_DET.045")) << done.output;

  // Its end gave the directory free: nothing stale is left.
  const RunResult after = runLogmend(dir.path());
  EXPECT_EQ(after.exitStatus, 0) << after.output;
}

// A directory that may be written and searched but not read (0333) cannot
// be opened to hold the lock: a run there is refused, touching nothing,
// rather than run beside another one. Root may read any directory, so the
// runs are the user nobody's.
TEST(DirectoryLock, ADirectoryThatMayNotBeReadIsRefusedRatherThanRunUnlocked) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  ScratchDir dir;
  writeMailerDirectory(dir);
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
    fs::permissions(entry.path(), fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
  }
  const std::vector<std::string> before = directoryNames(dir.path());
  ::chmod(dir.path().c_str(), 0333);
  const std::string refused =
      "This directory may not be read, so this run cannot lock it against another\n"
      "mtally or logmend run. Give read permission on it (chmod u+r .) and run again.\n";
  for (const char* program : {"mtally", "logmend"}) {
    SCOPED_TRACE(program);
    const testing_support::ReachableProgram reachable(program);
    RunOptions options;
    options.asNobody = true;
    options.fakeDate = "1995-02-14";
    if (std::string(program) == "mtally") options.arguments = {"s", "y"};
    const RunResult result = testing_support::runProgram(reachable.path(), dir.path(), options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, (std::string(program) == "mtally" ? "Initializing...\n" : "") + refused);
    EXPECT_EQ(directoryNames(dir.path()), before);
    EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), logBytes(threeDays()));
  }
}

TEST(DirectoryLock, IsHeldThroughTheSortAndTheReportModule) {
  ScratchDir dir;
  writeMailerDirectory(dir);
  const fs::path bin = dir / "bin";
  fs::create_directory(bin);
  for (const char* name : {"mtally", "LSORT"}) fs::copy_file(programPath(name), bin / name);
  const std::string tryLogmend = "'" + programPath("logmend").string() + "' > TRIED 2>&1; echo $? >> TRIED";
  // The interpreter tries a repair before it runs the sort, the module
  // after it.
  writeFile(bin / "interpreter", "#!/bin/sh\n" + tryLogmend + "\nexec /bin/sh \"$@\"\n");
  writeFile(bin / "SUMMARY2", "#!/bin/sh\nmv TRIED TRIED_DURING_SORT\n" + tryLogmend + "\n");
  fs::permissions(bin / "interpreter", fs::perms::owner_all);
  fs::permissions(bin / "SUMMARY2", fs::perms::owner_all);
  RunOptions options;
  options.arguments = {"s", "y"};
  options.fakeDate = "1995-02-14";
  options.environment = {{"COMSPEC", (bin / "interpreter").string()}};
  const RunResult result = testing_support::runProgram(bin / "mtally", dir.path(), options);
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(readFile(dir / "TRIED_DURING_SORT"), kInUse + "1\n");
  EXPECT_EQ(readFile(dir / "TRIED"), kInUse + "1\n");
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), logBytes(threeDays()));
  EXPECT_FALSE(fs::exists(dir / "DL3.BAK"));
  EXPECT_EQ(fs::file_size(dir / "DL3.TST"), extractOf13th().size());
}

TEST(DirectoryLock, TheSortAndTheReportModulesRunByHandTakeNoLock) {
  ScratchDir dir;
  writeMailerDirectory(dir);
  writeFile(dir / "SORTME", extractOf13th());
  testing_support::Spawned running = startMtallyInItsDialogue(dir.path());
  ASSERT_TRUE(fs::exists(dir / "DL3.TMP"));
  RunOptions sort;
  sort.arguments = {"-H", "H", "C", "C", "SORTME", "SORTED", "F", "41", "30", "2", "I", "A", "0"};
  const RunResult sorted = testing_support::runProgram(programPath("LSORT"), dir.path(), sort);
  EXPECT_EQ(sorted.exitStatus, 0) << sorted.output << sorted.errors;
  EXPECT_EQ(fs::file_size(dir / "SORTED"), extractOf13th().size());
  RunOptions report;
  report.arguments = {"02-13-1995", "02-13-1995", "1", "100", "1", "BYHAND.045"};
  const RunResult reported = testing_support::runProgram(programPath("SUMMARY2"), dir.path(), report);
  EXPECT_FALSE(contains(reported.output + reported.errors, kInUse));
  const RunResult done = testing_support::waitForProgram(running);
  EXPECT_EQ(done.exitStatus, 62);
}

// ---- names in another case ----

TEST(CaseBlindNames, UpperCaseConfigurationAndLowerCaseLogAreUsed) {
  ScratchDir dir;
  writeMailerDirectory(dir, "hubmail.dl3", "HUBMAIL.AUT");
  const RunResult result = runMtally(dir.path(), {"s", "y"});
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(readFile(dir / "DL3.TMP"), extractOf13th());
  EXPECT_FALSE(fs::exists(dir / "HUBMAIL.DL3"));  // no empty log beside it
  EXPECT_TRUE(contains(readFile(dir / "Y_SUM.045"), " System   1:100/1\n"));
}

TEST(CaseBlindNames, TheExactNameWinsOverOthersInAnotherCase) {
  ScratchDir dir;
  writeMailerDirectory(dir);
  writeFile(dir / "hubmail.dl3", "stray");
  writeFile(dir / "Hubmail.Dl3", "stray");
  const RunResult result = runMtally(dir.path(), {"s", "y"});
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(readFile(dir / "DL3.TMP"), extractOf13th());
}

TEST(CaseBlindNames, TwoLogsDifferingInCaseAreNamedAndNothingIsCreated) {
  ScratchDir dir;
  writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
  writeFile(dir / "hubmail.dl3", logBytes(threeDays()));
  writeFile(dir / "Hubmail.Dl3", "other");
  const RunResult result = runMtally(dir.path(), {"s", "y"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_TRUE(contains(result.output, "Several files could be HUBMAIL.DL3: Hubmail.Dl3 and hubmail.dl3\n"
                                      "Keep one of them under that name.\n"))
      << result.output;
  EXPECT_FALSE(fs::exists(dir / "HUBMAIL.DL3"));
  const RunResult repair = runLogmend(dir.path());
  EXPECT_EQ(repair.exitStatus, 1);
  EXPECT_TRUE(contains(repair.output, "Hubmail.Dl3 and hubmail.dl3")) << repair.output;
  EXPECT_EQ(directoryNames(dir.path()), (std::vector<std::string>{"Hubmail.Dl3", "hubmail.aut", "hubmail.dl3"}));
  EXPECT_EQ(readFile(dir / "hubmail.dl3"), logBytes(threeDays()));
}

TEST(CaseBlindNames, ScratchFilesInAnotherCaseAreCleared) {
  ScratchDir dir;
  writeMailerDirectory(dir);
  writeFile(dir / "dl3.tmp", "old extract");
  writeFile(dir / "Dl3.Tst", "old sorted extract");
  ASSERT_EQ(runMtally(dir.path(), {"s", "y"}).exitStatus, 0);
  EXPECT_FALSE(fs::exists(dir / "dl3.tmp"));
  EXPECT_FALSE(fs::exists(dir / "Dl3.Tst"));
  EXPECT_EQ(readFile(dir / "DL3.TMP"), extractOf13th());
}

TEST(CaseBlindNames, LogmendRepairsALowerCaseLogUnderItsOwnName) {
  ScratchDir dir;
  writeFile(dir / "hubmail.dl3", damagedLog());
  const RunResult result = runLogmend(dir.path());
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(readFile(dir / "hubmail.dl3"), repairedLog());
  EXPECT_EQ(readFile(dir / "DL3.BAK"), damagedLog());
  EXPECT_EQ(directoryNames(dir.path()), (std::vector<std::string>{"DL3.BAK", "hubmail.dl3"}));
}

TEST(CaseBlindNames, LogmendNeverReplacesABackupInAnotherCase) {
  ScratchDir dir;
  writeFile(dir / "hubmail.dl3", damagedLog());
  writeFile(dir / "dl3.bak", "older backup");
  const RunResult result = runLogmend(dir.path());
  EXPECT_EQ(result.exitStatus, 58);
  EXPECT_TRUE(contains(result.output, "Renaming HUBMAIL.DL3 to DL3.BAK\n"
                                      "Error 58 renaming hubmail.dl3 to DL3.BAK: file already exists\n"))
      << result.output;
  EXPECT_EQ(readFile(dir / "hubmail.dl3"), damagedLog());
  EXPECT_EQ(readFile(dir / "dl3.bak"), "older backup");
  EXPECT_EQ(readFile(dir / "DL3.TMP"), repairedLog());
  EXPECT_FALSE(fs::exists(dir / "DL3.BAK"));
}

// ---- hubmail.aut edited on Linux ----

TEST(ConfigurationLineEnds, LineFeedsAndCarriageReturnsAloneEndLines) {
  for (const std::string end : {"\n", "\r", "\r\n"}) {
    SCOPED_TRACE(testing::PrintToString(end));
    std::string text;
    for (const char* line : {"HUBMAIL", "Sysop", "System", "City", "Zone  2", "Net   250", "Node  17", "End"}) {
      text += std::string(line) + end;
    }
    ScratchDir dir;
    writeMailerDirectory(dir, "HUBMAIL.DL3", "hubmail.aut", text);
    const RunResult result = runMtally(dir.path(), {"s", "y"});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_TRUE(contains(readFile(dir / "Y_SUM.045"), " System   2:250/17\n")) << readFile(dir / "Y_SUM.045");
  }
}

// ---- links planted under the fixed names ----

TEST(PlantedLinks, HardLinkedScratchFilesKeepTheirBytes) {
  ScratchDir dir;
  writeMailerDirectory(dir);
  writeFile(dir / "precious", "precious\n");
  writeFile(dir / "treasure", "treasure\n");
  fs::create_hard_link(dir / "precious", dir / "DL3.TMP");
  fs::create_hard_link(dir / "treasure", dir / "DL3.TST");
  ASSERT_EQ(runMtally(dir.path(), {"s", "y"}).exitStatus, 0);
  EXPECT_EQ(readFile(dir / "precious"), "precious\n");
  EXPECT_EQ(readFile(dir / "treasure"), "treasure\n");
  EXPECT_EQ(readFile(dir / "DL3.TMP"), extractOf13th());

  fs::remove(dir / "DL3.TMP");
  fs::create_hard_link(dir / "precious", dir / "DL3.TMP");
  ASSERT_EQ(runLogmend(dir.path()).exitStatus, 0);
  EXPECT_EQ(readFile(dir / "precious"), "precious\n");
}

TEST(PlantedLinks, ReadOnlyScratchFileStillStopsTheRun) {
  // Root may write any file: logmend runs as the user nobody, in a
  // directory open to it, from a copy it can reach.
  ScratchDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  writeFile(dir / "HUBMAIL.DL3", damagedLog());
  writeFile(dir / "DL3.TMP", "read only");
  fs::permissions(dir / "DL3.TMP", fs::perms::owner_read);
  RunOptions options;
  options.asNobody = true;
  const testing_support::ReachableProgram logmend("logmend");
  const RunResult result = testing_support::runProgram(logmend.path(), dir.path(), options);
  EXPECT_EQ(result.exitStatus, 75) << result.output;
  EXPECT_TRUE(contains(result.output, "Error 75 clearing DL3.TMP")) << result.output;
  EXPECT_EQ(readFile(dir / "DL3.TMP"), "read only");
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), damagedLog());
}

TEST(PlantedLinks, ADanglingLinkAtTheLogIsAnAccessErrorAndCreatesNothing) {
  for (const char* program : {"mtally", "logmend"}) {
    SCOPED_TRACE(program);
    ScratchDir dir;
    writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
    fs::create_directory(dir / "elsewhere");
    fs::create_symlink(dir / "elsewhere" / "target", dir / "HUBMAIL.DL3");
    const RunResult result = std::string(program) == "mtally" ? runMtally(dir.path(), {"?"}) : runLogmend(dir.path());
    EXPECT_EQ(result.exitStatus, 75);
    EXPECT_TRUE(contains(result.output, "Error 75 opening HUBMAIL.DL3: path/file access error\n")) << result.output;
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "target"));
    EXPECT_TRUE(fs::is_symlink(dir / "HUBMAIL.DL3"));
    EXPECT_FALSE(fs::exists(dir / "DL3.BAK"));
  }
}

TEST(PlantedLinks, ALinkToAnExistingLogIsStillFollowed) {
  ScratchDir dir;
  writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
  fs::create_directory(dir / "logs");
  writeFile(dir / "logs" / "traffic", logBytes(threeDays()));
  fs::create_symlink(dir / "logs" / "traffic", dir / "HUBMAIL.DL3");
  ASSERT_EQ(runMtally(dir.path(), {"s", "y"}).exitStatus, 0);
  EXPECT_EQ(readFile(dir / "DL3.TMP"), extractOf13th());
}

// ---- a repair stopped between its renames ----

TEST(InterruptedRepair, LogmendSaysWhatItFoundAndTouchesNothing) {
  struct Case {
    bool copyThere;
    std::string advice;
  };
  const Case cases[] = {
      {true, "HUBMAIL.DL3 is missing and DL3.BAK is there: a repair stopped between\n"
             "its two renames. DL3.TMP is the repaired log, DL3.BAK the log before it.\n"
             "Rename DL3.TMP to HUBMAIL.DL3 to keep the repair, or DL3.BAK back to\n"
             "HUBMAIL.DL3 to keep the old log. Nothing has been changed.\n"},
      {false, "HUBMAIL.DL3 is missing and DL3.BAK is there: a repair did not finish.\n"
              "Rename DL3.BAK back to HUBMAIL.DL3 and run logmend again.\n"
              "Nothing has been changed.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copyThere);
    ScratchDir dir;
    writeFile(dir / "DL3.BAK", damagedLog());
    if (c.copyThere) writeFile(dir / "DL3.TMP", repairedLog());
    const std::vector<std::string> before = directoryNames(dir.path());
    const RunResult result = runLogmend(dir.path());
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, c.advice);
    EXPECT_EQ(directoryNames(dir.path()), before);
    EXPECT_EQ(readFile(dir / "DL3.BAK"), damagedLog());
    if (c.copyThere) {
      EXPECT_EQ(readFile(dir / "DL3.TMP"), repairedLog());
    }
  }
}

// mtally in the same state would clear DL3.TMP, the repaired log, and
// create an empty log beside the backup: it stops with logmend's words.
TEST(InterruptedRepair, MtallySaysWhatLogmendSaysAndTouchesNothing) {
  for (const bool copyThere : {true, false}) {
    SCOPED_TRACE(copyThere);
    ScratchDir dir;
    writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
    writeFile(dir / "DL3.BAK", damagedLog());
    if (copyThere) writeFile(dir / "DL3.TMP", repairedLog());
    const std::vector<std::string> before = directoryNames(dir.path());
    const std::string advice = runLogmend(dir.path()).output;
    const RunResult result = runMtally(dir.path(), {"s", "y"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, "Initializing...\n" + advice);
    EXPECT_NE(advice.find("Nothing has been changed."), std::string::npos);
    EXPECT_EQ(directoryNames(dir.path()), before);
    EXPECT_EQ(readFile(dir / "DL3.BAK"), damagedLog());
    if (copyThere) {
      EXPECT_EQ(readFile(dir / "DL3.TMP"), repairedLog());
    }
  }
}

// ---- the repaired log keeps the original's owner and mode ----

TEST(OwnerAndMode, TheRepairedLogKeepsTheModeOfTheLog) {
  ScratchDir dir;
  writeFile(dir / "HUBMAIL.DL3", damagedLog());
  ::chmod((dir / "HUBMAIL.DL3").c_str(), 0660);
  ASSERT_EQ(runLogmend(dir.path()).exitStatus, 0);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "HUBMAIL.DL3").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0660u);
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), repairedLog());
}

TEST(OwnerAndMode, RootRepairingTheMailersPrivateLogGivesItBackToTheMailer) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  ScratchDir dir;
  writeFile(dir / "HUBMAIL.DL3", damagedLog());
  ASSERT_EQ(::chown((dir / "HUBMAIL.DL3").c_str(), 65534, 65534), 0);
  ::chmod((dir / "HUBMAIL.DL3").c_str(), 0600);
  const RunResult result = runLogmend(dir.path());
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_FALSE(contains(result.output, "owner")) << result.output;
  struct stat info {};
  ASSERT_EQ(::stat((dir / "HUBMAIL.DL3").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), repairedLog());
}

TEST(OwnerAndMode, AnOwnerThatCannotBeGivenIsSaidAndTheModeIsKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run logmend as another user";
  ScratchDir dir;
  // A directory and a log that the user nobody may write, and logmend
  // where nobody can run it.
  fs::permissions(dir.path(), fs::perms::all);
  fs::copy_file(programPath("logmend"), dir / "logmend");
  fs::permissions(dir / "logmend", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
  writeFile(dir / "HUBMAIL.DL3", damagedLog());
  ::chmod((dir / "HUBMAIL.DL3").c_str(), 0666);
  RunOptions options;
  options.asNobody = true;
  options.arguments = {"-x", (dir / "logmend").string()};
  if (testing_support::runProgram("/usr/bin/test", dir.path(), options).exitStatus != 0) {
    GTEST_SKIP() << "the temporary directory is closed to the user nobody";
  }
  options.arguments.clear();
  const RunResult result = testing_support::runProgram(dir / "logmend", dir.path(), options);
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_TRUE(contains(result.output, "The owner of HUBMAIL.DL3 cannot be kept: the repaired log belongs to\n"
                                      "the user running logmend; its mode is kept.\n"))
      << result.output;
  struct stat info {};
  ASSERT_EQ(::stat((dir / "HUBMAIL.DL3").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0666u);
  EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), repairedLog());
}

// ---- input without a line end ----

long residentKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(EndlessInput, AnswerWithoutALineEndKeepsTheMemoryFlat) {
  ScratchDir dir;
  writeMailerDirectory(dir);
  SpawnOptions options;
  options.input = Input::Pipe;
  testing_support::Spawned running = testing_support::spawnProgram(programPath("mtally"), dir.path(), options);
  // A write into the pipe returns only when mtally has read all of it but
  // what the pipe holds (64 kB), so each look at its memory follows a
  // known amount of the answer: zero bytes, as from /dev/zero, and no line
  // end.
  const std::string block(256 * 1024, '\0');
  testing_support::sendInput(running, block);
  const long early = residentKilobytes(running.pid);
  for (int i = 0; i < 4; ++i) testing_support::sendInput(running, block);
  const long late = residentKilobytes(running.pid);
  const testing_support::RunResult ended = testing_support::waitForProgram(running);
  ASSERT_GT(early, 0);
  // A megabyte more of the answer read, not a megabyte more kept.
  EXPECT_LT(late - early, 256) << early << " kB, then " << late << " kB";
  // The whole of it was one answer; the next question meets the end of
  // the input.
  EXPECT_EQ(ended.exitStatus, 62);
  EXPECT_TRUE(contains(ended.output, "What is the Ending Date (YYMMDD) for this report?\n"
                                     "Error 62 reading the keyboard: input past end\n"))
      << ended.output;
}

// ---- the hand-over ----

TEST(HandOver, ADirectoryWithAColonRunsTheSortByItsFullPath) {
  ScratchDir dir;
  writeMailerDirectory(dir);
  const fs::path bin = dir / "odd:place 'x'";
  fs::create_directory(bin);
  for (const char* name : {"mtally", "LSORT", "SUMMARY2"}) fs::copy_file(programPath(name), bin / name);
  const RunResult result = runMtally(dir.path(), {"s", "y"}, bin / "mtally");
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_FALSE(contains(result.output, "not found")) << result.output;
  EXPECT_EQ(fs::file_size(dir / "DL3.TST"), extractOf13th().size());
  EXPECT_FALSE(contains(readFile(dir / "Y_SUM.045"), "No echomail traffic in this period."));
}

// A module that cannot be started: the error report, on the screen and,
// in batch use, on standard error, with its number as the exit status.
TEST(HandOver, AConfigurationLineTooLongForAnArgumentIsAnErrorReport) {
  ScratchDir dir;
  const std::string huge(200 * 1024, '7');
  writeMailerDirectory(dir, "HUBMAIL.DL3", "hubmail.aut",
                       "HUBMAIL\r\nSysop\r\nSystem\r\nCity\r\nZone  1\r\n" + huge + "\r\nNode  1\r\nEnd\r\n");
  const RunResult result = runMtally(dir.path(), {"s", "y"});
  const std::string report =
      "Error 5 handing line 6 of hubmail.aut to the report module (too long for one argument): "
      "illegal function call\n";
  EXPECT_EQ(result.exitStatus, 5);
  // Said as soon as the line is read, before the log is opened; the
  // screen's 80 columns wrap the line.
  EXPECT_TRUE(contains(result.output, report.substr(0, 80) + "\n" + report.substr(80))) << result.output.substr(0, 2000);
  EXPECT_EQ(result.errors, report);
  EXPECT_FALSE(fs::exists(dir / "DL3.TMP"));
}

}  // namespace
