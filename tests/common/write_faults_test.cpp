// The one write rule under faults made on purpose: this program puts its
// own write and pwrite in front of the C library's, so that the next calls
// on one descriptor are interrupted, cut short, take nothing or fail, each
// once, and then the file layer's gathered writes are checked against what
// the rule promises.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "descriptor.h"
#include "failure.h"
#include "files.h"
#include "log_record.h"
#include "test_support.h"

namespace {

// What the next write on the faulty descriptor does; after the planned
// ones, every write goes through.
enum class Fault { Interrupt, Short, Nothing, Fail };

int faultyFd = -1;
std::deque<Fault> planned;

// Gives the result of the planned fault, or -2 to let the write through
// (with `n` cut where the fault is a short write).
ssize_t plannedFault(int fd, std::size_t& n) {
  if (fd != faultyFd) return -2;
  if (planned.empty()) return -2;
  const Fault fault = planned.front();
  planned.pop_front();
  switch (fault) {
    case Fault::Interrupt: errno = EINTR; return -1;
    case Fault::Short: n = n > 1 ? n / 2 : n; return -2;
    case Fault::Nothing: return 0;
    case Fault::Fail: errno = EIO; return -1;
  }
  return -2;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, std::size_t n) {
  const ssize_t fault = plannedFault(fd, n);
  if (fault != -2) return fault;
  return ::syscall(SYS_write, fd, data, n);
}

extern "C" ssize_t pwrite(int fd, const void* data, std::size_t n, off_t position) {
  const ssize_t fault = plannedFault(fd, n);
  if (fault != -2) return fault;
  return ::syscall(SYS_pwrite64, fd, data, n, position);
}

extern "C" ssize_t pwrite64(int fd, const void* data, std::size_t n, off_t position) {
  return pwrite(fd, data, n, position);
}

namespace {

using testing_support::makeRecord;
using testing_support::readFile;
using testing_support::RecordFields;
using testing_support::ScratchDir;

// Three log records, each its own.
std::string threeRecords() {
  std::string bytes;
  for (const char* area : {"FIRST", "SECOND", "THIRD"}) {
    RecordFields fields;
    fields.area = area;
    const RecordBytes record = makeRecord(fields);
    bytes.append(reinterpret_cast<const char*>(record.data()), record.size());
  }
  return bytes;
}

struct FaultCase {
  const char* name;
  std::vector<Fault> faults;
  int errnoValue;         // the errno of the write that failed; 0: none
  std::size_t kept;       // the bytes of the file afterwards
  std::int64_t failedAt;  // the first byte not written; -1: none
  std::int64_t failed;    // failedRecord; 0: none
};

// A signal and a short write lose nothing; a write that takes nothing is a
// full disk; a failure keeps the whole records written before it. Three
// records are 123 bytes, and a short write takes half of what it is given.
const FaultCase kCases[] = {
    {"interrupted once", {Fault::Interrupt}, 0, 123, -1, 0},
    {"interrupted twice", {Fault::Interrupt, Fault::Interrupt}, 0, 123, -1, 0},
    {"cut short once", {Fault::Short}, 0, 123, -1, 0},
    {"cut short, then interrupted", {Fault::Short, Fault::Interrupt, Fault::Short}, 0, 123, -1, 0},
    {"taking nothing", {Fault::Nothing}, ENOSPC, 0, 0, 1},
    {"cut short, then taking nothing", {Fault::Short, Fault::Nothing}, ENOSPC, 41, 61, 2},
    {"failing", {Fault::Fail}, EIO, 0, 0, 1},
    {"cut short twice, then failing", {Fault::Short, Fault::Short, Fault::Fail}, EIO, 82, 92, 3},
};

int runErrorOf(int errnoValue) { return errnoValue == 0 ? 0 : errorNumberFromErrno(errnoValue); }

class WriteFaults : public ::testing::Test {
 protected:
  void TearDown() override {
    faultyFd = -1;
    planned.clear();
  }
  void plan(int fd, const std::vector<Fault>& faults) {
    faultyFd = fd;
    planned.assign(faults.begin(), faults.end());
  }
  ScratchDir dir_;
};

TEST_F(WriteFaults, GatheredRecordsKeepTheOneRule) {
  const std::string records = threeRecords();
  for (const FaultCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string name = (dir_ / "DL3.TMP").string();
    RecordFile file = createRecordFile(name, kLogRecordSize);
    for (int k = 0; k < 3; ++k) {
      writeNextRecord(file, reinterpret_cast<const unsigned char*>(records.data()) + k * kLogRecordSize);
    }
    plan(file.descriptor.fd, c.faults);
    int error = 0;
    try {
      closeRecordFile(file);
    } catch (const RunError& failure) {
      error = failure.number;
    }
    EXPECT_EQ(error, runErrorOf(c.errnoValue));
    EXPECT_TRUE(planned.empty());  // every planned fault was met
    EXPECT_EQ(file.failedAt, c.failedAt);
    EXPECT_EQ(failedRecord(file), c.failed);
    EXPECT_TRUE(readFile(dir_ / "DL3.TMP") == records.substr(0, c.kept));
    std::remove(name.c_str());
  }
}

TEST_F(WriteFaults, AStreamOfRecordsKeepsTheOneRule) {
  const std::string records = threeRecords();
  for (const FaultCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string name = (dir_ / "COPY.TMP").string();
    ByteStream stream = createByteStream(name);
    stream.recordLength = kLogRecordSize;
    writeBytes(stream, reinterpret_cast<const unsigned char*>(records.data()), records.size());
    plan(stream.descriptor.fd, c.faults);
    int error = 0;
    try {
      flushByteStream(stream);
    } catch (const RunError& failure) {
      error = failure.number;
    }
    EXPECT_EQ(error, runErrorOf(c.errnoValue));
    EXPECT_TRUE(planned.empty());
    EXPECT_EQ(stream.failedAt, c.failedAt);
    EXPECT_TRUE(readFile(dir_ / "COPY.TMP") == records.substr(0, c.kept));
    // What failed is dropped: a close hands nothing on again.
    planned.clear();
    closeByteStream(stream);
    EXPECT_TRUE(readFile(dir_ / "COPY.TMP") == records.substr(0, c.kept));
    std::remove(name.c_str());
  }
}

// writeAll on its own: the same rule, and what went before a failure.
TEST_F(WriteFaults, WriteAllGivesTheErrnoAndWhatWentBefore) {
  const std::string bytes(1000, 'b');
  for (const FaultCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string name = (dir_ / "plain").string();
    const Descriptor file(::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_GE(file.fd, 0);
    plan(file.fd, c.faults);
    std::size_t written = 0;
    const int error = writeAll(file.fd, bytes.data(), bytes.size(), &written);
    EXPECT_EQ(error, c.errnoValue);
    EXPECT_TRUE(planned.empty());
    // All of it, or what the writes before the failure took.
    EXPECT_EQ(readFile(name).size(), written);
    EXPECT_EQ(written == bytes.size(), c.errnoValue == 0);
  }
}

}  // namespace
