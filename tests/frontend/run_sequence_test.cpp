// The spine of a run: scratch files, opening the log and the extract, the
// log span and the date normalisation.
#include "run_sequence.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <string>

#include "failure.h"
#include "test_support.h"

namespace {

using testing_support::readFile;
using testing_support::RecordFields;
using testing_support::recordString;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace fs = std::filesystem;

// Runs each test inside a fresh scratch directory, since the run uses fixed
// names in the current directory.
class InScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override {
    closeRecordFile(context_.logFile);
    closeRecordFile(context_.extractFile);
    fs::current_path(previous_);
  }
  fs::path at(const std::string& name) const { return dir_ / name; }

  ScratchDir dir_;
  fs::path previous_;
  RunContext context_;
};

int runErrorOf(void (*step)()) {
  try {
    step();
  } catch (const RunError& error) {
    return error.number;
  }
  return 0;
}

using ClearScratchFiles = InScratchDir;

TEST_F(ClearScratchFiles, RemovesBothWhateverTheyHeld) {
  for (int present = 0; present < 4; ++present) {
    if (present & 1) writeFile(at("DL3.TMP"), "old extract");
    if (present & 2) writeFile(at("DL3.TST"), "");
    clearScratchFiles();
    EXPECT_FALSE(fs::exists(at("DL3.TMP"))) << present;
    EXPECT_FALSE(fs::exists(at("DL3.TST"))) << present;
  }
}

TEST_F(ClearScratchFiles, RefusesALinkAndLeavesItsTargetAlone) {
  for (const char* name : {"DL3.TMP", "DL3.TST"}) {
    const fs::path target = at(std::string("target-of-") + name);
    writeFile(target, "precious data");
    fs::create_symlink(target, at(name));
    EXPECT_EQ(runErrorOf(clearScratchFiles), kErrPathFileAccess) << name;
    EXPECT_EQ(readFile(target), "precious data") << name;
    EXPECT_TRUE(fs::is_symlink(at(name))) << name;
    fs::remove(at(name));
  }
}

TEST_F(ClearScratchFiles, RefusesALinkToAMissingFile) {
  fs::create_symlink(at("nowhere"), at("DL3.TMP"));
  EXPECT_EQ(runErrorOf(clearScratchFiles), kErrPathFileAccess);
  EXPECT_FALSE(fs::exists(at("nowhere")));
}

TEST_F(ClearScratchFiles, StopsOnANameThatCannotBeCut) {
  fs::create_directory(at("DL3.TST"));
  EXPECT_EQ(runErrorOf(clearScratchFiles), kErrPathFileAccess);
  EXPECT_TRUE(fs::is_directory(at("DL3.TST")));
}

// The error number of `step` run in a child process as the user nobody,
// who may not write what root may; run by another user than root, as that
// user. The child's exit status carries the number (0: none, 255: the
// user could not be changed).
int runErrorAsNobodyOf(void (*step)()) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
      const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(255);
    }
    ::_exit(runErrorOf(step));
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ClearScratchFiles, StopsOnAReadOnlyFile) {
  fs::permissions(dir_.path(), fs::perms::all);  // nobody may enter and write
  writeFile(at("DL3.TMP"), "x");
  fs::permissions(at("DL3.TMP"), fs::perms::owner_read);
  EXPECT_EQ(runErrorAsNobodyOf(clearScratchFiles), kErrPathFileAccess);
  EXPECT_EQ(readFile(at("DL3.TMP")), "x");
}

using OpenLogAndExtract = InScratchDir;

TEST_F(OpenLogAndExtract, CreatesAMissingLogEmpty) {
  openLogAndExtract(context_);
  EXPECT_EQ(context_.logRecordCount, 0);
  ASSERT_TRUE(fs::exists(at("HUBMAIL.DL3")));
  EXPECT_EQ(fs::file_size(at("HUBMAIL.DL3")), 0u);
  ASSERT_TRUE(fs::exists(at("DL3.TMP")));
  EXPECT_EQ(fs::file_size(at("DL3.TMP")), 0u);
}

TEST_F(OpenLogAndExtract, CountsWholeRecordsOnly) {
  const std::string record = recordString({});
  struct Case {
    std::size_t bytes;
    std::int64_t records;
  } cases[] = {{0, 0}, {40, 0}, {41, 1}, {82, 2}, {3 * 41 + 20, 3}, {5 * 41 + 40, 5}};
  for (const Case& c : cases) {
    std::string log;
    while (log.size() < c.bytes) log += record;
    log.resize(c.bytes);
    writeFile(at("HUBMAIL.DL3"), log);
    fs::remove(at("DL3.TMP"));
    closeRecordFile(context_.logFile);
    closeRecordFile(context_.extractFile);
    openLogAndExtract(context_);
    EXPECT_EQ(context_.logRecordCount, c.records) << c.bytes << " bytes";
    EXPECT_EQ(readFile(at("HUBMAIL.DL3")), log) << "the log is never changed";
  }
}

TEST_F(OpenLogAndExtract, NeverOpensAnExtractThatIsThere) {
  for (bool link : {false, true}) {
    const fs::path target = at("elsewhere");
    writeFile(target, "keep");
    if (link) {
      fs::create_symlink(target, at("DL3.TMP"));
    } else {
      writeFile(at("DL3.TMP"), "keep");
    }
    try {
      openLogAndExtract(context_);
      ADD_FAILURE() << "opened an existing DL3.TMP";
    } catch (const RunError& error) {
      // A link is refused as an access error, a file as an existing name.
      EXPECT_EQ(error.number, link ? kErrPathFileAccess : kErrFileAlreadyExists) << link;
    }
    EXPECT_EQ(readFile(target), "keep");
    fs::remove(at("DL3.TMP"));
    closeRecordFile(context_.logFile);
  }
}

using FindLogSpan = InScratchDir;

TEST_F(FindLogSpan, TakesTheFirstAndLastDatedRecords) {
  const std::string undated = recordString({.date = "000101"});
  struct Case {
    const char* what;
    std::string log;
    std::string first;
    std::string last;
  } cases[] = {
      {"empty log", "", "", ""},
      {"one record", recordString({.date = "950101"}), "950101", "950101"},
      {"undated at both ends", undated + recordString({.date = "930301"}) + recordString({.date = "940402"}) + undated,
       "930301", "940402"},
      {"no dated record", undated + recordString({.date = "891231"}) + recordString({.date = "A10101"}), "", ""},
      // The trailing partial record looks dated but is not a whole record.
      {"partial last record",
       undated + recordString({.date = "910101"}) + recordString({.date = "990101"}).substr(0, 20), "910101", "910101"},
  };
  for (const Case& c : cases) {
    writeFile(at("HUBMAIL.DL3"), c.log);
    RecordFile log = openRecordFileForReading("HUBMAIL.DL3", kLogRecordSize);
    const LogSpan span = findLogSpan(log, static_cast<std::int64_t>(c.log.size() / kLogRecordSize));
    closeRecordFile(log);
    EXPECT_EQ(span.firstDate, c.first) << c.what;
    EXPECT_EQ(span.lastDate, c.last) << c.what;
  }
}

TEST_F(FindLogSpan, KeepsTheDateFieldExactlyAsStored) {
  // Only the first byte decides; the other five are taken as they are.
  std::string strange = recordString({.date = "9"});  // "9" and five zero bytes
  writeFile(at("HUBMAIL.DL3"), recordString({.date = "000000"}) + strange);
  RecordFile log = openRecordFileForReading("HUBMAIL.DL3", kLogRecordSize);
  const LogSpan span = findLogSpan(log, 2);
  closeRecordFile(log);
  EXPECT_EQ(span.firstDate, std::string("9\0\0\0\0\0", 6));
  EXPECT_EQ(span.lastDate, std::string("9\0\0\0\0\0", 6));
}

TEST(NormaliseDates, RearrangesMonthDayYearOnlyWhenTheStartHasADash) {
  struct Case {
    std::string start, end;
    std::string wantStart, wantEnd;
  } cases[] = {
      {"03-01-1991", "03-31-1991", "910301", "910331"},
      {"03-01-91", "03-31-91", "910301", "910331"},
      {"12-01-91", "12-31-91", "911201", "911231"},
      {"02-01-1992", "02-29-1992", "920201", "920229"},
      {"910101", "12-31-91", "910101", "12-31-91"},
      {"910101", "911231", "910101", "911231"},
      {"", "12-31-91", "", "12-31-91"},
      // A dash anywhere counts; the end date is rearranged the same way.
      {"910101-", "911231", "1-9110", "319123"},
      {"1-2", "", "-21-", ""},
  };
  for (const Case& c : cases) {
    ReportRequest request;
    request.startDate = c.start;
    request.endDate = c.end;
    normaliseDates(request);
    EXPECT_EQ(request.startDate, c.wantStart) << c.start << " " << c.end;
    EXPECT_EQ(request.endDate, c.wantEnd) << c.start << " " << c.end;
  }
}

}  // namespace
