// The record file: positioned, windowed and run reads, writes in turn,
// and the disk that cannot take them.
#include "files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "failure.h"
#include "files_test_support.h"
#include "test_support.h"

namespace {

using namespace files_testing;

// ---- record file ----

TEST_F(FilesTest, RecordReadsCompleteShortRecordsWithZeroBytes) {
  writeFile(dir_ / "SHORT.DL3", countingBytes(164));
  writeFile(dir_ / "LONG.DL3", countingBytes(180));
  RecordFile shortFile = openRecordFileForReading(path("SHORT.DL3"), kLogRecordSize);
  RecordFile longFile = openRecordFileForReading(path("LONG.DL3"), kLogRecordSize);
  std::vector<unsigned char> record(kLogRecordSize);

  readRecord(shortFile, 5, record.data());
  EXPECT_EQ(bytesText(record), std::string(41, '\0'));
  readRecord(longFile, 5, record.data());
  EXPECT_EQ(bytesText(record), countingBytes(16, 165) + std::string(25, '\0'));
  readRecord(longFile, 2, record.data());
  EXPECT_EQ(bytesText(record), countingBytes(41, 42));

  // Never fails at or beyond the end, nor before record 1.
  const std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  for (std::int64_t n : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{6}, std::int64_t{1000000000000}, largest / 41,
                         largest / 41 + 1, largest, std::numeric_limits<std::int64_t>::min()}) {
    record.assign(kLogRecordSize, 0xAA);
    readRecord(longFile, n, record.data());
    EXPECT_EQ(bytesText(record), std::string(41, '\0')) << n;
    record.assign(kLogRecordSize, 0xAA);
    readRecordAhead(longFile, n, record.data());
    EXPECT_EQ(bytesText(record), std::string(41, '\0')) << n;
  }
  EXPECT_EQ(recordFileLength(shortFile), 164);
  EXPECT_EQ(recordFileLength(longFile), 180);
  closeRecordFile(shortFile);
  closeRecordFile(longFile);
}

TEST_F(FilesTest, ReadAheadGivesWhatPositionedReadsGive) {
  // More than one read-ahead window, ending inside a record.
  const std::string log = countingBytes(41 * 4000 + 17, 7);
  writeFile(dir_ / "HUBMAIL.DL3", log);
  RecordFile file = openRecordFileForReading(path("HUBMAIL.DL3"), kLogRecordSize);
  std::vector<unsigned char> ahead(kLogRecordSize);
  std::vector<unsigned char> direct(kLogRecordSize);
  std::mt19937 random(41);
  std::uniform_int_distribution<std::int64_t> anyRecord(1, 4003);
  for (int i = 0; i < 12000; ++i) {
    // Forward passes, as the scans make them, and jumps in between.
    const std::int64_t n = i < 4005 ? i + 1 : anyRecord(random);
    readRecordAhead(file, n, ahead.data());
    readRecord(file, n, direct.data());
    ASSERT_EQ(ahead, direct) << n;
  }
  readRecordAhead(file, 4001, ahead.data());
  EXPECT_EQ(bytesText(ahead), log.substr(41 * 4000) + std::string(24, '\0'));
  closeRecordFile(file);
}

TEST_F(FilesTest, WindowReadsInBothDirectionsGiveWhatPositionedReadsGive) {
  // Several windows' worth, ending inside a record; passes run past both
  // ends of the file.
  const std::string log = countingBytes(41 * 5000 + 23, 3);
  writeFile(dir_ / "HUBMAIL.DL3", log);
  RecordFile file = openRecordFileForReading(path("HUBMAIL.DL3"), kLogRecordSize);
  std::vector<unsigned char> windowed(kLogRecordSize);
  std::vector<unsigned char> direct(kLogRecordSize);
  std::mt19937 random(7);
  std::uniform_int_distribution<std::int64_t> anyRecord(-3, 5110);
  std::uniform_int_distribution<int> anyStep(1, 150);
  std::int64_t n = 5110;
  for (int i = 0; i < 20000; ++i) {
    // Backward and forward passes in steps of 1 or more, as the scans make
    // them, and jumps in between.
    const bool backward = (i / 3000) % 2 == 0;
    if (i % 3000 == 0) n = anyRecord(random);
    const int step = (i / 1500) % 2 == 0 ? 1 : anyStep(random);
    n += backward ? -step : step;
    if (n < -3 || n > 5110) n = anyRecord(random);
    windowed.assign(kLogRecordSize, 0xAA);
    if (backward) {
      readRecordBehind(file, n, windowed.data());
    } else {
      readRecordAhead(file, n, windowed.data());
    }
    readRecord(file, n, direct.data());
    ASSERT_EQ(windowed, direct) << n << (backward ? " behind" : " ahead");
  }
  readRecordBehind(file, 5001, windowed.data());
  EXPECT_EQ(bytesText(windowed), log.substr(41 * 5000) + std::string(18, '\0'));
  closeRecordFile(file);
}

TEST_F(FilesTest, ACoarseBackwardPassAsksForTheBytesBelowItsWindowAndAFineOneDoesNot) {
  // 100,000 records: some 4 MB, many windows.
  const std::string log = countingBytes(41 * 100000, 5);
  writeFile(dir_ / "HUBMAIL.DL3", log);
  RecordFile file = openRecordFileForReading(path("HUBMAIL.DL3"), kLogRecordSize);
  std::vector<unsigned char> windowed(kLogRecordSize);
  std::vector<unsigned char> direct(kLogRecordSize);
  // A fine pass back over 100 records from the middle, after a pass
  // forwards, as the search for the start makes them: nothing asked for.
  for (std::int64_t n = 50001; n <= 52001; n += 100) readRecordAhead(file, n, windowed.data());
  for (std::int64_t n = 52001; n > 51801; --n) readRecordBehind(file, n, windowed.data());
  EXPECT_LT(file.behindFills, 2);
  // Twice from the end back to record 1 in steps of 100, as the search for
  // the end does: the same records as positioned reads, and what is asked
  // for lies below the window, inside the file.
  for (int pass = 0; pass < 2; ++pass) {
    bool asked = false;
    for (std::int64_t n = 100000; n >= 1; n -= 100) {
      readRecordBehind(file, n, windowed.data());
      readRecord(file, n, direct.data());
      ASSERT_EQ(windowed, direct) << n;
      if (file.behindFills < 2 || file.windowStart == 0) continue;
      asked = true;
      ASSERT_GE(file.behindAskedFrom, 0) << n;
      ASSERT_LT(file.behindAskedFrom, file.windowStart) << n;
    }
    EXPECT_TRUE(asked) << "pass " << pass;
  }
  closeRecordFile(file);
}

// The pages of the file that [from, to) touches, and how many of them the
// page cache holds.
struct CachedPages {
  std::size_t pages = 0;
  std::size_t cached = 0;
};
CachedPages cachedPages(int fd, std::int64_t from, std::int64_t to) {
  const auto page = static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
  const std::int64_t start = from - from % page;
  const auto length = static_cast<std::size_t>(to - start);
  CachedPages result;
  result.pages = (length + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page);
  void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(start));
  if (mapped == MAP_FAILED) return result;
  std::vector<unsigned char> resident(result.pages);
  if (::mincore(mapped, length, resident.data()) == 0) {
    for (const unsigned char flags : resident) result.cached += flags & 1U;
  }
  ::munmap(mapped, length);
  return result;
}

TEST_F(FilesTest, ACoarseBackwardPassHasTheBytesBelowItReadBeforeItGetsThere) {
  // 200,000 records: some 8 MB, out of the page cache before the pass.
  const std::int64_t records = 200000;
  writeFile(dir_ / "HUBMAIL.DL3", countingBytes(41 * records, 3));
  RecordFile file = openRecordFileForReading(path("HUBMAIL.DL3"), kLogRecordSize);
  const std::int64_t size = records * 41;
  ASSERT_EQ(::fsync(file.descriptor.fd), 0);
  ASSERT_EQ(::posix_fadvise(file.descriptor.fd, 0, 0, POSIX_FADV_DONTNEED), 0);
  if (cachedPages(file.descriptor.fd, 0, size).cached > 16) GTEST_SKIP() << "this file system keeps the file's pages";
  const std::size_t firstMegabyteCached = cachedPages(file.descriptor.fd, 0, 1 << 20).cached;
  std::vector<unsigned char> windowed(kLogRecordSize);
  std::vector<unsigned char> direct(kLogRecordSize);
  // Back from the end in steps of 100, as the search for the end does,
  // over a few windows: the next megabyte below the window is in the cache
  // already, whole, and the bytes the pass reads are those of the file.
  std::int64_t n = records;
  for (; n > records - 8000; n -= 100) {
    readRecordBehind(file, n, windowed.data());
    readRecord(file, n, direct.data());
    ASSERT_EQ(windowed, direct) << n;
  }
  ASSERT_GE(file.behindFills, 2);
  const CachedPages below = cachedPages(file.descriptor.fd, file.windowStart - (1 << 20), file.windowStart);
  EXPECT_EQ(below.cached, below.pages);
  // Far below, where the pass has not been yet, nothing is read.
  EXPECT_EQ(cachedPages(file.descriptor.fd, 0, 1 << 20).cached, firstMegabyteCached);
  for (; n >= 1; n -= 100) {
    readRecordBehind(file, n, windowed.data());
    readRecord(file, n, direct.data());
    ASSERT_EQ(windowed, direct) << n;
  }
  closeRecordFile(file);
}

TEST_F(FilesTest, ACoarseBackwardPassOverAFileThatShrinksReadsZeroBytesPastItsEnd) {
  const std::int64_t records = 200000;
  writeFile(dir_ / "HUBMAIL.DL3", countingBytes(41 * records, 9));
  RecordFile file = openRecordFileForReading(path("HUBMAIL.DL3"), kLogRecordSize);
  // Out of the page cache, where the file system lets it go, so that the
  // pieces below are read ahead.
  ASSERT_EQ(::fsync(file.descriptor.fd), 0);
  ASSERT_EQ(::posix_fadvise(file.descriptor.fd, 0, 0, POSIX_FADV_DONTNEED), 0);
  std::vector<unsigned char> windowed(kLogRecordSize);
  std::vector<unsigned char> direct(kLogRecordSize);
  std::int64_t n = records;
  for (; n > records - 8000; n -= 100) readRecordBehind(file, n, windowed.data());
  ASSERT_GE(file.behindFills, 2);
  // Cut inside a record, below what was read ahead: the pass goes on over
  // zero records down to the new end, and the piece read ahead next ends
  // at it.
  const std::int64_t newEnd = 41 * (records / 4) + 7;
  ASSERT_LT(newEnd, file.behindAskedFrom);
  std::filesystem::resize_file(dir_ / "HUBMAIL.DL3", static_cast<std::uintmax_t>(newEnd));
  const std::int64_t windowAtTheCut = file.windowStart;
  for (; n >= 1; n -= 100) {
    windowed.assign(kLogRecordSize, 0xAA);
    readRecordBehind(file, n, windowed.data());
    if (41 * n > windowAtTheCut) continue;  // from the window read before the cut
    readRecord(file, n, direct.data());
    ASSERT_EQ(windowed, direct) << n;
  }
  closeRecordFile(file);
}

TEST_F(FilesTest, ARecordTheWindowHoldsIsReadWithoutTheSystem) {
  writeFile(dir_ / "HUBMAIL.DL3", countingBytes(41 * 4000 + 5));
  RecordFile file = openRecordFileForReading(path("HUBMAIL.DL3"), kLogRecordSize);
  std::vector<unsigned char> record(kLogRecordSize);
  std::vector<unsigned char> direct(kLogRecordSize);
  // How many records the window holds, each checked.
  const auto checkWindow = [&](const char* after) -> int {
    int held = 0;
    for (std::int64_t n = -2; n <= 4003; ++n) {
      if (!recordInWindow(file, n)) continue;
      ++held;
      // A file with the same window that can no longer reach the file:
      // what the window holds is all it has.
      RecordFile cutOff;
      cutOff.name = file.name;
      cutOff.recordLength = file.recordLength;
      cutOff.window = file.window;
      cutOff.windowStart = file.windowStart;
      cutOff.windowFill = file.windowFill;
      readRecord(file, n, direct.data());
      readRecordAhead(cutOff, n, record.data());
      std::vector<unsigned char> behind(kLogRecordSize);
      readRecordBehind(cutOff, n, behind.data());
      if (record != direct || behind != direct) {
        ADD_FAILURE() << after << ", record " << n;
        return -1;
      }
    }
    return held;
  };
  EXPECT_EQ(checkWindow("before any read"), 3);  // records -2, -1 and 0 are zero bytes without asking
  readRecordAhead(file, 1000, record.data());
  EXPECT_TRUE(recordInWindow(file, 1001));
  EXPECT_FALSE(recordInWindow(file, 999));
  EXPECT_GT(checkWindow("after a read ahead"), 1000);
  readRecordBehind(file, 3000, record.data());
  EXPECT_TRUE(recordInWindow(file, 2999));
  EXPECT_FALSE(recordInWindow(file, 3001));
  EXPECT_GT(checkWindow("after a read behind"), 1000);
  readRecordBehind(file, 4003, record.data());  // past the end: the window ends at the file's end
  EXPECT_GT(checkWindow("after a read past the end"), 1000);
  closeRecordFile(file);

  // Records waiting to be written go to the file first: that read may fail.
  RecordFile written = createRecordFile(path("DL3.TMP"), kLogRecordSize);
  writeNextRecord(written, record.data());
  EXPECT_FALSE(recordInWindow(written, 1));
  EXPECT_FALSE(recordInWindow(written, -1));
  closeRecordFile(written);
}

TEST_F(FilesTest, RecordRunsGiveWhatPositionedReadsGive) {
  const std::string log = countingBytes(41 * 3500 + 30, 11);
  writeFile(dir_ / "HUBMAIL.DL3", log);
  RecordFile file = openRecordFileForReading(path("HUBMAIL.DL3"), kLogRecordSize);
  std::vector<unsigned char> direct(kLogRecordSize);
  struct Pass {
    std::int64_t first, last, most;  // records first to last, at most `most` a run
  } passes[] = {{1, 3510, 1000000}, {-5, 40, 7}, {3400, 3600, 1}, {2, 3502, 999}, {1, 1, 1}};
  for (const Pass& pass : passes) {
    for (std::int64_t n = pass.first; n <= pass.last;) {
      const RecordRun run = readRecordsAhead(file, n, std::min(pass.most, pass.last - n + 1));
      ASSERT_GE(run.count, 1) << n;
      ASSERT_LE(run.count, std::min(pass.most, pass.last - n + 1)) << n;
      for (std::int64_t i = 0; i < run.count; ++i) {
        readRecord(file, n + i, direct.data());
        const std::string got(reinterpret_cast<const char*>(run.bytes + i * kLogRecordSize), kLogRecordSize);
        ASSERT_EQ(got, bytesText(direct)) << "record " << n + i << " in the run from " << n;
      }
      n += run.count;
    }
  }
  const RecordRun partial = readRecordsAhead(file, 3501, 3);
  ASSERT_EQ(partial.count, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(partial.bytes), 3 * 41),
            log.substr(41 * 3500) + std::string(11 + 2 * 41, '\0'));
  closeRecordFile(file);
}

TEST_F(FilesTest, OpeningAMissingRecordFileCreatesItEmpty) {
  RecordFile file = openRecordFileForReading(path("HUBMAIL.DL3"), kLogRecordSize);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "HUBMAIL.DL3"));
  EXPECT_EQ(recordFileLength(file), 0);
  std::vector<unsigned char> record(kLogRecordSize, 0xAA);
  readRecord(file, 1, record.data());
  EXPECT_EQ(bytesText(record), std::string(41, '\0'));
  closeRecordFile(file);
}

TEST_F(FilesTest, WritesGoToTheNextRecordInTurn) {
  RecordFile file = createRecordFile(path("DL3.TMP"), kLogRecordSize);
  std::string expected;
  // Enough records to pass the write buffer more than once.
  for (int i = 0; i < 5000; ++i) {
    const std::string record = countingBytes(41, i);
    writeNextRecord(file, reinterpret_cast<const unsigned char*>(record.data()));
    expected += record;
    if (i == 2) {
      EXPECT_EQ(recordFileLength(file), 3 * 41);
      EXPECT_EQ(readFile(dir_ / "DL3.TMP"), expected);
    }
  }
  // A record written is read back as written, flushed or not.
  std::vector<unsigned char> record(kLogRecordSize);
  readRecord(file, 5000, record.data());
  EXPECT_EQ(bytesText(record), countingBytes(41, 4999));
  readRecordAhead(file, 4999, record.data());
  EXPECT_EQ(bytesText(record), countingBytes(41, 4998));
  const std::string last = std::string(41, 'z');
  writeNextRecord(file, reinterpret_cast<const unsigned char*>(last.data()));
  expected += last;
  readRecordAhead(file, 5001, record.data());
  EXPECT_EQ(bytesText(record), last);

  flushRecordFile(file);
  EXPECT_EQ(recordFileLength(file), 5001 * 41);
  EXPECT_EQ(readFile(dir_ / "DL3.TMP"), expected);
  closeRecordFile(file);
}

TEST_F(FilesTest, RecordsBuiltInPlaceAreWrittenInTurn) {
  RecordFile file = createRecordFile(path("DL3.TMP"), kLogRecordSize);
  std::string expected;
  std::mt19937 random(3);
  std::uniform_int_distribution<int> anyCount(0, 2000);
  int next = 0;
  // Rooms of every size, some larger than the write buffer, partly built,
  // between single writes; the buffer is handed on many times.
  for (int round = 0; round < 60; ++round) {
    const int room = round == 30 ? 20000 : anyCount(random);
    const int built = room == 0 ? 0 : std::uniform_int_distribution<int>(0, room)(random);
    unsigned char* place = roomForNextRecords(file, room);
    for (int i = 0; i < built; ++i) {
      const std::string record = countingBytes(41, next++);
      std::copy(record.begin(), record.end(), place + i * kLogRecordSize);
      expected += record;
    }
    writeRecordsBuilt(file, built);
    const std::string single = countingBytes(41, next++);
    writeNextRecord(file, reinterpret_cast<const unsigned char*>(single.data()));
    expected += single;
  }
  EXPECT_EQ(file.nextRecord, static_cast<std::int64_t>(expected.size() / 41) + 1);
  // Read back as written, flushed or not.
  std::vector<unsigned char> record(kLogRecordSize);
  readRecord(file, 7, record.data());
  EXPECT_EQ(bytesText(record), expected.substr(6 * 41, 41));
  EXPECT_EQ(recordFileLength(file), static_cast<std::int64_t>(expected.size()));
  unsigned char* place = roomForNextRecords(file, 2);
  std::fill(place, place + 2 * kLogRecordSize, 'z');
  writeRecordsBuilt(file, 2);
  expected += std::string(2 * 41, 'z');
  closeRecordFile(file);
  EXPECT_EQ(readFile(dir_ / "DL3.TMP"), expected);
}

TEST_F(FilesTest, ARecordFileIsCreatedOnlyUnderAFreeName) {
  writeFile(dir_ / "DL3.TMP", "old");
  EXPECT_EQ(errorOf([&] { createRecordFile(path("DL3.TMP"), kLogRecordSize); }), kErrFileAlreadyExists);
  EXPECT_EQ(readFile(dir_ / "DL3.TMP"), "old");

  writeFile(dir_ / "precious", "keep me");
  std::filesystem::create_symlink(dir_ / "precious", dir_ / "DL3.TST");
  EXPECT_EQ(errorOf([&] { createRecordFile(path("DL3.TST"), kLogRecordSize); }), kErrPathFileAccess);
  EXPECT_EQ(errorOf([&] { createByteStream(path("DL3.TST")); }), kErrPathFileAccess);
  EXPECT_EQ(readFile(dir_ / "precious"), "keep me");

  EXPECT_EQ(errorOf([&] { openRecordFileForReading(path("no/such/dir/HUBMAIL.DL3"), kLogRecordSize); }),
            kErrFileNotFound);
  writeFile(dir_ / "plain", "x");
  EXPECT_EQ(errorOf([&] { openRecordFileForReading(path("plain/HUBMAIL.DL3"), kLogRecordSize); }), kErrPathNotFound);
  std::filesystem::create_directory(dir_ / "HUBMAIL.DL3");
  EXPECT_EQ(errorOf([&] { openRecordFileForReading(path("HUBMAIL.DL3"), kLogRecordSize); }), kErrPathFileAccess);
  EXPECT_EQ(errorOf([&] { createRecordFile(path("ZERO.TMP"), 0); }), kErrIllegalFunctionCall);
}

// Runs `body` in a child process whose files may grow to `limit` bytes,
// and gives the error number it stopped with (0 when none).
template <typename Body>
int errorInChildWithFileLimit(rlim_t limit, Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit files{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &files) != 0) ::_exit(100);
    ::_exit(errorOf(body));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

TEST_F(FilesTest, AWriteTheDiskCannotTakeIsDiskFull) {
  const std::string record(41, 'r');
  const int recordError = errorInChildWithFileLimit(100, [&] {
    RecordFile file = createRecordFile(path("DL3.TMP"), kLogRecordSize);
    for (int i = 0; i < 3; ++i) writeNextRecord(file, reinterpret_cast<const unsigned char*>(record.data()));
    flushRecordFile(file);
  });
  EXPECT_EQ(recordError, kErrDiskFull);
  // The records that fitted are there in full, and nothing of the one the
  // limit cut.
  EXPECT_EQ(readFile(dir_ / "DL3.TMP"), std::string(82, 'r'));

  const int streamError = errorInChildWithFileLimit(1000, [&] {
    ByteStream stream = createByteStream(path("COPY.TMP"));
    const std::string bytes(41, 'b');
    for (int i = 0; i < 100; ++i) writeBytes(stream, reinterpret_cast<const unsigned char*>(bytes.data()), 41);
    closeByteStream(stream);
  });
  EXPECT_EQ(streamError, kErrDiskFull);
}

// Record k (from 1) of the files below: 41 bytes of k modulo 251.
std::string numberedRecords(std::int64_t count) {
  std::string bytes;
  for (std::int64_t k = 1; k <= count; ++k) bytes += std::string(41, static_cast<char>(k % 251));
  return bytes;
}

// Gathered writes that the disk stops at `limit` fail at the record the
// limit cuts, or the one that starts there: the file holds the records
// before it and nothing of it, and failedRecord names it. The limits fall
// inside the first write, on a record's end, on the end of the first write
// handed on (255 pages), and inside a later one.
TEST_F(FilesTest, AFailedGatheredWriteFailsAtTheRecordItCuts) {
  const std::int64_t records = 60000;
  const std::string all = numberedRecords(records);
  for (rlim_t limit : {rlim_t{1000}, rlim_t{41 * 24}, rlim_t{1044480}, rlim_t{1044480 + 41}, rlim_t{2000000}}) {
    SCOPED_TRACE(limit);
    const std::int64_t failing = static_cast<std::int64_t>(limit) / 41 + 1;
    std::filesystem::remove(dir_ / "DL3.TMP");
    const int error = errorInChildWithFileLimit(limit, [&] {
      RecordFile file = createRecordFile(path("DL3.TMP"), kLogRecordSize);
      const int written = errorOf([&] {
        for (std::int64_t k = 0; k < records; ++k) {
          writeNextRecord(file, reinterpret_cast<const unsigned char*>(all.data() + k * 41));
        }
        flushRecordFile(file);
      });
      // The record named, and the next write would go to it.
      if (failedRecord(file) != failing || file.nextRecord != failing) throw RunError{1, "failedRecord"};
      throw RunError{written, "writing"};
    });
    EXPECT_EQ(error, kErrDiskFull);
    EXPECT_TRUE(readFile(dir_ / "DL3.TMP") == all.substr(0, static_cast<std::size_t>(failing - 1) * 41));
  }
}

TEST_F(FilesTest, AFailedWriteOfAStreamOfRecordsKeepsWholeRecords) {
  const std::string all = numberedRecords(5000);
  for (std::size_t recordLength : {std::size_t{41}, std::size_t{1}}) {
    for (rlim_t limit : {rlim_t{1000}, rlim_t{65559}, rlim_t{65559 + 100}, rlim_t{150000}}) {
      SCOPED_TRACE(std::to_string(recordLength) + ", " + std::to_string(limit));
      std::filesystem::remove(dir_ / "COPY.TMP");
      const int error = errorInChildWithFileLimit(limit, [&] {
        ByteStream stream = createByteStream(path("COPY.TMP"));
        stream.recordLength = recordLength;
        const int written = errorOf([&] {
          for (std::size_t k = 0; k < 5000; ++k) {
            writeBytes(stream, reinterpret_cast<const unsigned char*>(all.data() + k * 41), 41);
          }
          flushByteStream(stream);
        });
        if (stream.failedAt != static_cast<std::int64_t>(limit)) throw RunError{1, "failedAt"};
        // Nothing is left to put back what was cut.
        closeByteStream(stream);
        throw RunError{written, "writing"};
      });
      EXPECT_EQ(error, kErrDiskFull);
      const std::size_t kept = limit - limit % recordLength;
      EXPECT_TRUE(readFile(dir_ / "COPY.TMP") == all.substr(0, kept));
    }
  }
}

// While writes succeed, the test option changes only when records reach a
// record file: each one at once.
TEST_F(FilesTest, TheTestOptionHandsOnEveryRecordAtOnce) {
  const std::string all = numberedRecords(3);
  setWritesEachRecordAtOnce(true);
  RecordFile file = createRecordFile(path("DL3.TMP"), kLogRecordSize);
  writeNextRecord(file, reinterpret_cast<const unsigned char*>(all.data()));
  EXPECT_EQ(readFile(dir_ / "DL3.TMP"), all.substr(0, 41));
  EXPECT_TRUE(writesEachRecordAtOnce());
  setWritesEachRecordAtOnce(false);
  EXPECT_FALSE(writesEachRecordAtOnce());
  writeNextRecord(file, reinterpret_cast<const unsigned char*>(all.data() + 41));
  EXPECT_EQ(readFile(dir_ / "DL3.TMP"), all.substr(0, 41));
  flushRecordFile(file);
  EXPECT_EQ(readFile(dir_ / "DL3.TMP"), all.substr(0, 82));
  EXPECT_EQ(failedRecord(file), 0);
  closeRecordFile(file);
}

}  // namespace
