// The text file, names, and the byte stream.
#include "files.h"

#include <gtest/gtest.h>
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

// ---- text file ----

std::vector<std::string> allLines(const std::string& name, int& endError) {
  TextFile file = openTextFile(name);
  std::vector<std::string> lines;
  endError = 0;
  for (int i = 0; i < 100; ++i) {
    try {
      lines.push_back(readTextLine(file));
    } catch (const RunError& error) {
      endError = error.number;
      break;
    }
  }
  closeTextFile(file);
  return lines;
}

TEST_F(FilesTest, TextLinesEndAtCarriageReturns) {
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"one\rtwo\r", {"one", "two"}},
      // A line feed alone ends a line only in a file with no carriage
      // return at all (one edited on Linux); elsewhere it is a character.
      {"one\ntwo\r\n", {"one\ntwo"}},
      {"one\r\r\ntwo", {"one", "", "two"}},
      {"one\r\n\ntwo\r\n", {"one", "\ntwo"}},
      {"one\ntwo\nthree\x1A\r\n", {"one", "two", "three"}},  // the file ends before that CR
      {"last without end", {"last without end"}},
      {"", {}},
      {"\r", {""}},
      {"\r\n\r\n", {"", ""}},
      {"\n", {""}},
      {"one\ntwo\nthree", {"one", "two", "three"}},
      {"one\n\rtwo", {"one\n", "two"}},
      {"one\ntwo\n\n", {"one", "two", ""}},
      {"\x1A", {}},
      {"one\r\n\x1Atwo\r\n", {"one"}},
      {"one\r\x1A\ntwo", {"one"}},
      {"on\x1A"
       "e\r\n",
       {"on"}},
      {std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}},
      {"\xE9t\xE9\r\n", {"\xE9t\xE9"}},
  };
  for (const Case& c : cases) {
    writeFile(dir_ / "hubmail.aut", c.content);
    int endError = 0;
    EXPECT_EQ(allLines(path("hubmail.aut"), endError), c.lines) << testing::PrintToString(c.content);
    EXPECT_EQ(endError, kErrInputPastEnd) << testing::PrintToString(c.content);
  }
}

TEST_F(FilesTest, TextLinesOfAnyLengthAcrossTheReadBuffer) {
  // The CR LF pair of the first line straddles the 16 KiB read buffer.
  const std::string first(16 * 1024 - 1, 'a');
  const std::string second(100000, 'b');
  writeFile(dir_ / "hubmail.aut", first + "\r\n" + second + "\r\n" + "c");
  int endError = 0;
  const std::vector<std::string> lines = allLines(path("hubmail.aut"), endError);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], first);
  EXPECT_EQ(lines[1], second);
  EXPECT_EQ(lines[2], "c");
  EXPECT_EQ(endError, kErrInputPastEnd);
}

TEST_F(FilesTest, LineEndsAtTheEdgeOfTheLargestRead) {
  // A file larger than one read: its first line ends just before, at and
  // just after the edge of the first read, a CR LF pair also across it.
  for (const std::string end : {"\r\n", "\r", "\n"}) {
    for (const std::size_t length : {kTextReadSize - 2, kTextReadSize - 1, kTextReadSize, kTextReadSize + 1}) {
      SCOPED_TRACE(testing::PrintToString(end) + " " + std::to_string(length));
      const std::string first(length, 'a');
      const std::string second(kTextReadSize, 'b');
      writeFile(dir_ / "hubmail.aut", first + end + second + end + "c" + end);
      int endError = 0;
      const std::vector<std::string> lines = allLines(path("hubmail.aut"), endError);
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_EQ(lines[0], first);
      EXPECT_EQ(lines[1], second);
      EXPECT_EQ(lines[2], "c");
      EXPECT_EQ(endError, kErrInputPastEnd);
      TextFile file = openTextFile(path("hubmail.aut"));
      skipTextLine(file);
      const TextPiece piece = readTextLinePiece(file, kTextReadSize - 1);
      EXPECT_EQ(piece.bytes, second.substr(0, kTextReadSize - 1));
      EXPECT_FALSE(piece.lineEnded);
      skipTextLine(file);
      EXPECT_EQ(readTextLine(file), "c");
      closeTextFile(file);
    }
  }
}

TEST_F(FilesTest, AMissingTextFileIsFileNotFound) {
  try {
    openTextFile(path("hubmail.aut"));
    ADD_FAILURE() << "opened";
  } catch (const RunError& error) {
    EXPECT_EQ(error.number, kErrFileNotFound);
    EXPECT_EQ(error.place, "opening " + path("hubmail.aut"));
  }
}

TEST_F(FilesTest, AFifoUnderAFixedNameNeitherBlocksNorIsRead) {
  ASSERT_EQ(::mkfifo(path("hubmail.aut").c_str(), 0600), 0);
  EXPECT_EQ(errorOf([&] { openTextFile(path("hubmail.aut")); }), kErrPathFileAccess);
  ASSERT_EQ(::mkfifo(path("DL3.TMP").c_str(), 0600), 0);
  EXPECT_EQ(errorOf([&] { truncateFile(path("DL3.TMP")); }), kErrPathFileAccess);
}

// ---- names ----

TEST_F(FilesTest, TruncateCreatesOrCutsButNeverFollowsALink) {
  truncateFile(path("DL3.TMP"));
  EXPECT_EQ(readFile(dir_ / "DL3.TMP"), "");
  writeFile(dir_ / "DL3.TST", "sorted");
  truncateFile(path("DL3.TST"));
  EXPECT_EQ(readFile(dir_ / "DL3.TST"), "");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "DL3.TST"));

  writeFile(dir_ / "precious", "keep me");
  std::filesystem::remove(dir_ / "DL3.TMP");
  std::filesystem::create_symlink(dir_ / "precious", dir_ / "DL3.TMP");
  EXPECT_EQ(errorOf([&] { truncateFile(path("DL3.TMP")); }), kErrPathFileAccess);
  EXPECT_EQ(readFile(dir_ / "precious"), "keep me");
  // A link to nowhere is not followed to create its target either.
  std::filesystem::create_symlink(dir_ / "nowhere", dir_ / "DL3.BAD");
  EXPECT_EQ(errorOf([&] { truncateFile(path("DL3.BAD")); }), kErrPathFileAccess);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "nowhere"));
}

TEST_F(FilesTest, DeletingAMissingFileIsFileNotFound) {
  writeFile(dir_ / "DL3.TMP", "x");
  deleteFile(path("DL3.TMP"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "DL3.TMP"));
  try {
    deleteFile(path("DL3.TMP"));
    ADD_FAILURE() << "deleted twice";
  } catch (const RunError& error) {
    EXPECT_EQ(error.number, kErrFileNotFound);
    EXPECT_EQ(error.place, "deleting " + path("DL3.TMP"));
  }
}

TEST_F(FilesTest, RenameNeverReplacesAFile) {
  writeFile(dir_ / "HUBMAIL.DL3", "log");
  writeFile(dir_ / "DL3.BAK", "old backup");
  EXPECT_EQ(errorOf([&] { renameFile(path("HUBMAIL.DL3"), path("DL3.BAK")); }), kErrFileAlreadyExists);
  EXPECT_EQ(readFile(dir_ / "HUBMAIL.DL3"), "log");
  EXPECT_EQ(readFile(dir_ / "DL3.BAK"), "old backup");

  EXPECT_EQ(errorOf([&] { renameFile(path("DL3.TMP"), path("HUBMAIL.NEW")); }), kErrFileNotFound);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "HUBMAIL.NEW"));

  std::filesystem::remove(dir_ / "DL3.BAK");
  renameFile(path("HUBMAIL.DL3"), path("DL3.BAK"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "HUBMAIL.DL3"));
  EXPECT_EQ(readFile(dir_ / "DL3.BAK"), "log");
}

// ---- byte stream ----

TEST_F(FilesTest, ByteStreamReadsWritesAndPositions) {
  ByteStream copy = createByteStream(path("DL3.TMP"));
  writeBytes(copy, reinterpret_cast<const unsigned char*>("hello world"), 11);
  EXPECT_EQ(copy.position, 11);
  EXPECT_EQ(byteStreamLength(copy), 11);
  closeByteStream(copy);
  EXPECT_EQ(readFile(dir_ / "DL3.TMP"), "hello world");

  ByteStream stream = openByteStreamReadWrite(path("DL3.TMP"));
  unsigned char buffer[100];
  EXPECT_EQ(readBytes(stream, buffer, 5), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "hello");
  EXPECT_EQ(stream.position, 5);
  setPosition(stream, 6);
  EXPECT_EQ(readBytes(stream, buffer, 100), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "world");
  EXPECT_EQ(readBytes(stream, buffer, 1), 0u);
  setPosition(stream, 500);
  EXPECT_EQ(readBytes(stream, buffer, 1), 0u);

  // A write shows in later reads and in the file.
  setPosition(stream, 0);
  writeBytes(stream, reinterpret_cast<const unsigned char*>("J"), 1);
  EXPECT_EQ(readBytes(stream, buffer, 4), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "ello");
  setPosition(stream, 11);
  writeBytes(stream, reinterpret_cast<const unsigned char*>("!"), 1);
  EXPECT_EQ(byteStreamLength(stream), 12);
  syncByteStream(stream);
  closeByteStream(stream);
  EXPECT_EQ(readFile(dir_ / "DL3.TMP"), "Jello world!");

  EXPECT_EQ(errorOf([&] { createByteStream(path("DL3.TMP")); }), kErrFileAlreadyExists);
}

TEST_F(FilesTest, ByteStreamReadsAnywhereInALargeFile) {
  const std::string log = countingBytes(300001, 3);
  writeFile(dir_ / "HUBMAIL.DL3", log);
  ByteStream stream = openByteStreamReadWrite(path("HUBMAIL.DL3"));
  EXPECT_EQ(byteStreamLength(stream), 300001);
  std::mt19937 random(6);
  std::uniform_int_distribution<std::int64_t> anywhere(0, 300010);
  std::uniform_int_distribution<std::size_t> howMany(0, 100);
  std::vector<unsigned char> buffer(100);
  for (int i = 0; i < 20000; ++i) {
    // Mostly forward, a byte or a record at a time, now and then back.
    if (i % 50 == 0) setPosition(stream, anywhere(random));
    const std::int64_t at = stream.position;
    const std::size_t n = i % 3 == 0 ? 1 : howMany(random);
    const std::size_t got = readBytes(stream, buffer.data(), n);
    const std::size_t expected =
        at >= static_cast<std::int64_t>(log.size()) ? 0 : std::min(n, log.size() - static_cast<std::size_t>(at));
    ASSERT_EQ(got, expected) << at;
    ASSERT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got)),
              log.substr(static_cast<std::size_t>(std::min<std::int64_t>(at, 300001)), got));
    ASSERT_EQ(stream.position, at + static_cast<std::int64_t>(got));
  }
  closeByteStream(stream);
  EXPECT_EQ(readFile(dir_ / "HUBMAIL.DL3"), log);
}

TEST_F(FilesTest, OpeningAMissingByteStreamCreatesItEmpty) {
  ByteStream stream = openByteStreamReadWrite(path("HUBMAIL.DL3"));
  EXPECT_EQ(byteStreamLength(stream), 0);
  unsigned char byte = 0;
  EXPECT_EQ(readBytes(stream, &byte, 1), 0u);
  closeByteStream(stream);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "HUBMAIL.DL3"));
}

TEST_F(FilesTest, AReadOnlyLogCannotBeOpenedForReadingAndWriting) {
  writeFile(dir_ / "HUBMAIL.DL3", "log");
  std::filesystem::permissions(dir_ / "HUBMAIL.DL3", std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::group_read |
                                                         std::filesystem::perms::others_read);
  // Root may write anything: the checks run in a child as nobody then.
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0) {
      std::filesystem::permissions(dir_.path(), std::filesystem::perms::all);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    }
    const int streamError = errorOf([&] { openByteStreamReadWrite(path("HUBMAIL.DL3")); });
    const int clearError = errorOf([&] { truncateFile(path("HUBMAIL.DL3")); });
    ::_exit(streamError == kErrPathFileAccess && clearError == kErrPathFileAccess ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(readFile(dir_ / "HUBMAIL.DL3"), "log");
}

TEST_F(FilesTest, SyncingTheDirectory) {
  syncDirectory(dir_.path().string());
  EXPECT_EQ(errorOf([&] { syncDirectory(path("missing")); }), kErrFileNotFound);
}

}  // namespace
