// Open files own their descriptors: they move and never copy, and whatever
// ends their scope (a RunError included) closes what they hold, once.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "failure.h"
#include "files.h"
#include "log_record.h"
#include "test_support.h"

namespace {

using testing_support::ScratchDir;
using testing_support::writeFile;

// A copy would close the descriptor twice: it does not compile.
static_assert(!std::is_copy_constructible_v<RecordFile>);
static_assert(!std::is_copy_assignable_v<RecordFile>);
static_assert(!std::is_copy_constructible_v<ByteStream>);
static_assert(!std::is_copy_assignable_v<ByteStream>);
static_assert(!std::is_copy_constructible_v<TextFile>);
static_assert(!std::is_copy_assignable_v<TextFile>);
// The openers give the file back by value, and a run keeps it in its state.
static_assert(std::is_nothrow_move_constructible_v<RecordFile>);
static_assert(std::is_move_assignable_v<RecordFile>);
static_assert(std::is_nothrow_move_constructible_v<ByteStream>);
static_assert(std::is_nothrow_move_constructible_v<TextFile>);

// How many descriptors the process has open now.
int openDescriptors() {
  int count = 0;
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return -1;
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(listing);
  return count - 1;  // the listing's own
}

class FileOwnership : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir_ / "HUBMAIL.DL3", std::string(41 * 3, 'r'));
    writeFile(dir_ / "hubmail.aut", "one line\r\n");
    before_ = openDescriptors();
    ASSERT_GT(before_, 0);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  ScratchDir dir_;
  int before_ = 0;
};

// Each way a RunError leaves a scope that holds open files of every kind:
// none of their descriptors is left open.
TEST_F(FileOwnership, AThrownRunErrorClosesEveryOpenFile) {
  struct Case {
    const char* name;
    std::function<void(RecordFile&, ByteStream&, TextFile&)> fail;
  };
  const Case cases[] = {
      {"reading past the last text line",
       [](RecordFile&, ByteStream&, TextFile& text) {
         readTextLine(text);
         readTextLine(text);
       }},
      {"a record file that cannot be read",
       [](RecordFile& log, ByteStream&, TextFile&) {
         RecordFile lost = std::move(log);
         RecordBytes bytes{};
         lost.descriptor = Descriptor(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
         readRecord(lost, 1, bytes.data());
       }},
      {"a name taken when a new file is made",
       [this](RecordFile&, ByteStream&, TextFile&) { createRecordFile(path("HUBMAIL.DL3"), kLogRecordSize); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool thrown = false;
    try {
      RecordFile log = openRecordFileForReading(path("HUBMAIL.DL3"), kLogRecordSize);
      RecordFile extract = createRecordFile(path("DL3.TMP"), kLogRecordSize);
      ByteStream stream = openByteStreamReadWrite(path("DL3.BAK"));
      TextFile text = openTextFile(path("hubmail.aut"));
      EXPECT_GE(openDescriptors(), before_ + 4);
      c.fail(log, stream, text);
    } catch (const RunError&) {
      thrown = true;
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(openDescriptors(), before_);
    std::filesystem::remove(dir_ / "DL3.TMP");
    std::filesystem::remove(dir_ / "DL3.BAK");
  }
}

// A file moved on is closed once, by the one that holds it last; a file
// given a new one closes its old descriptor; an explicit close leaves the
// destructor nothing to do.
TEST_F(FileOwnership, AMovedFileIsClosedOnceByItsLastHolder) {
  {
    RecordFile first = openRecordFileForReading(path("HUBMAIL.DL3"), kLogRecordSize);
    const int fd = first.descriptor.fd;
    RecordFile second = std::move(first);
    EXPECT_EQ(first.descriptor.fd, -1);
    EXPECT_EQ(second.descriptor.fd, fd);
    RecordBytes bytes{};
    readRecord(second, 3, bytes.data());
    EXPECT_EQ(bytes[0], 'r');
    EXPECT_EQ(openDescriptors(), before_ + 1);
    second = openRecordFileForReading(path("HUBMAIL.DL3"), kLogRecordSize);  // the old one closed
    EXPECT_EQ(openDescriptors(), before_ + 1);
    closeRecordFile(second);
    EXPECT_EQ(second.descriptor.fd, -1);
    closeRecordFile(second);  // a second close is no close at all
    EXPECT_EQ(openDescriptors(), before_);
  }
  EXPECT_EQ(openDescriptors(), before_);
}

// The close still reports a write that fails, and closes all the same once
// the file goes.
TEST_F(FileOwnership, AFailingCloseReportsTheWriteAndLeaksNothing) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  {
    ByteStream stream;
    stream.name = "DL3.BAK";
    stream.descriptor = Descriptor(full);
    const unsigned char byte = 'x';
    writeBytes(stream, &byte, 1);
    int number = 0;
    try {
      closeByteStream(stream);
    } catch (const RunError& error) {
      number = error.number;
    }
    EXPECT_EQ(number, kErrDiskFull);
  }
  EXPECT_EQ(openDescriptors(), before_);
}

}  // namespace
