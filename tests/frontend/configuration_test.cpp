#include "configuration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "console.h"
#include "failure.h"
#include "files.h"
#include "test_support.h"

namespace {

using testing_support::ScratchDir;
using testing_support::writeFile;

// Runs each test in a scratch directory of its own, where hubmail.aut is
// looked for.
class MailerConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(saved_); }

  void writeConfiguration(const std::string& text) { writeFile(dir_ / "hubmail.aut", text); }

  // A file of eight lines whose lines 5 to 7 are given.
  void writeLines5To7(const std::string& five, const std::string& six, const std::string& seven) {
    writeConfiguration("line one\r\nline two\r\nline three\r\nline four\r\n" + five + "\r\n" + six + "\r\n" + seven +
                       "\r\nline eight\r\n");
  }

  MailerConfiguration read() { return readMailerConfiguration(); }

  RunError readFailure() {
    try {
      read();
    } catch (const RunError& error) {
      return error;
    }
    ADD_FAILURE() << "no RunError";
    return {};
  }

  ScratchDir dir_;
  std::filesystem::path saved_;
};

TEST_F(MailerConfigurationTest, KeepsLines5To7WithoutTheLabelCharacters) {
  struct Case {
    std::string line;
    std::string kept;
  };
  const Case cases[] = {
      {"Zone  Net   Node  1:234/5", "1:234/5"},
      {"Zone  1", "1"},
      {"Net   100", "100"},
      {"Node  1", "1"},
      {"Zone  Net   Node  ", ""},
      {"ZoneNetNode", ""},
      {"zONE Office", "zOEOffic"},
      {"Sysop: Joe Doe", "Sysp:JD"},
      {"\t1:2/3\t", "\t1:2/3\t"},
      {"", ""},
  };
  for (const Case& c : cases) {
    writeLines5To7(c.line, "Net   " + c.line, c.line + "Node");
    const MailerConfiguration configuration = read();
    EXPECT_EQ(configuration.configLine5, c.kept) << c.line;
    EXPECT_EQ(configuration.configLine6, c.kept) << c.line;
    EXPECT_EQ(configuration.configLine7, c.kept) << c.line;
  }
}

TEST_F(MailerConfigurationTest, TakesLinesByPosition) {
  writeConfiguration("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n");
  const MailerConfiguration configuration = read();
  EXPECT_EQ(configuration.configLine5, "5");
  EXPECT_EQ(configuration.configLine6, "6");
  EXPECT_EQ(configuration.configLine7, "7");
}

TEST_F(MailerConfigurationTest, EightLinesWithoutAFinalCarriageReturnAreEnough) {
  writeConfiguration("1\r\n2\r\n3\r\n4\r\nZone 5\r\nNet 6\r\nNode 7\r\n8");
  const MailerConfiguration configuration = read();
  EXPECT_EQ(configuration.configLine5, "5");
  EXPECT_EQ(configuration.configLine7, "7");
}

// A DOS file's lines end at CR; a lone line feed in it is a character of
// its line, and goes on to the report module with it. Only a file with no
// CR at all has its lines end at line feeds.
TEST_F(MailerConfigurationTest, LoneLineFeedInADosFileIsPartOfItsLine) {
  struct Case {
    std::string text;
    std::vector<std::string> lines5To7;
  } cases[] = {
      {"l1\r\nl2\r\nl3\r\nl4\r\n\nZone   2\r\nNet    250\r\nNode   1\r\nl8\r\n", {"\n2", "250", "1"}},
      {"l1\nl2\nl3\nl4\nZone 2\nNet 250\nNode 1\nl8\n", {"2", "250", "1"}},
      {"l1\nl2\nl3\nl4\nZone 2\nNet 250\nNode 1\nl8\n" + std::string(70000, '.') + "\r\n", {}},
  };
  for (const Case& c : cases) {
    writeConfiguration(c.text);
    if (c.lines5To7.empty()) {
      // One line up to the far CR: fewer than eight.
      EXPECT_EQ(readFailure().number, kErrInputPastEnd);
      continue;
    }
    const MailerConfiguration configuration = read();
    EXPECT_EQ(
        (std::vector<std::string>{configuration.configLine5, configuration.configLine6, configuration.configLine7}),
        c.lines5To7)
        << testing::PrintToString(c.text);
  }
}

TEST_F(MailerConfigurationTest, FewerThanEightLinesIsInputPastEnd) {
  const std::string cases[] = {
      "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n",
      "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n\x1A"
      "8\r\n",
      "",
  };
  for (const std::string& text : cases) {
    writeConfiguration(text);
    const RunError error = readFailure();
    EXPECT_EQ(error.number, kErrInputPastEnd);
    EXPECT_EQ(error.place, "reading hubmail.aut");
  }
}

TEST_F(MailerConfigurationTest, MissingFileIsFileNotFound) {
  const RunError error = readFailure();
  EXPECT_EQ(error.number, kErrFileNotFound);
  EXPECT_EQ(error.place, "opening hubmail.aut");
}

TEST_F(MailerConfigurationTest, NameInAnotherCaseIsFoundAsOnDos) {
  writeFile(dir_ / "HUBMAIL.AUT", testing_support::sampleMailerConfiguration());
  const MailerConfiguration configuration = read();
  EXPECT_EQ(configuration.configLine5, "1");
  EXPECT_EQ(configuration.configLine6, "100");
  EXPECT_EQ(configuration.configLine7, "1");
}

// An environment as a null-terminated list of entries.
struct Entries {
  explicit Entries(std::vector<std::string> texts) : texts_(std::move(texts)) {
    for (const std::string& text : texts_) pointers_.push_back(text.c_str());
    pointers_.push_back(nullptr);
  }
  const char* const* get() const { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<const char*> pointers_;
};

TEST(EnvironmentLookUpTest, FindsTheFirstEntryOfExactlyTheName) {
  struct Case {
    std::vector<std::string> entries;
    std::string value;
  };
  const Case cases[] = {
      {{}, ""},
      {{"MAXZONE=5"}, "5"},
      {{"PATH=/bin", "MAXZONE=5", "MAXZONE=7"}, "5"},
      {{"MAXZONEX=1", "MAXZONE=7"}, "7"},
      {{"MAXZON=1"}, ""},
      {{"maxzone=5"}, ""},
      {{"MAXZONE 5"}, "5"},
      {{"MAXZONE =5"}, "=5"},
      {{"MAXZONE"}, ""},
      {{"MAXZONE", "MAXZONE=9"}, ""},
      {{"MAXZONE="}, ""},
      {{"MAXZONE= 12 "}, " 12 "},
      {{"MAXZONE==3"}, "=3"},
  };
  for (const Case& c : cases) {
    const Entries entries(c.entries);
    EXPECT_EQ(environmentValue(entries.get(), "MAXZONE"), c.value) << ::testing::PrintToString(c.entries);
  }
}

TEST(AddressFilterTest, LimitsFromTheEnvironment) {
  struct Case {
    std::vector<std::string> entries;
    int maxZone;
    int minZone;
    int onlyNet;
  };
  const Case cases[] = {
      {{}, 999, 0, 0},
      {{"MAXZONE= "}, 0, 0, 0},
      {{"ONLYNET=-5"}, 999, 0, -5},
      {{"MAXZONE=2.5"}, 2, 0, 0},
      {{"MAXZONE=3.5"}, 4, 0, 0},
      {{"MINZONE=1X"}, 999, 1, 0},
      {{"MINZONE=-2.5"}, 999, -2, 0},
      {{"MAXZONE=abc"}, 0, 0, 0},
      {{"MAXZONE="}, 999, 0, 0},
      {{"MAXZONE"}, 999, 0, 0},
      {{"maxzone=3", "onlynet=7"}, 999, 0, 0},
      {{"MAXZONE=6", "MINZONE=2", "ONLYNET=100"}, 6, 2, 100},
      {{"MAXZONE=32767.4", "MINZONE=-32768.5"}, 32767, -32768, 0},
      {{"ONLYNET=&H10"}, 999, 0, 16},
      {{"MAXZONE=1E2"}, 100, 0, 0},
  };
  for (const Case& c : cases) {
    const Entries entries(c.entries);
    const AddressFilter filter = addressFilterFrom(entries.get());
    EXPECT_EQ(filter.maxZone, c.maxZone) << ::testing::PrintToString(c.entries);
    EXPECT_EQ(filter.minZone, c.minZone) << ::testing::PrintToString(c.entries);
    EXPECT_EQ(filter.onlyNet, c.onlyNet) << ::testing::PrintToString(c.entries);
  }
}

TEST(AddressFilterTest, OutsideSixteenBitsIsOverflow) {
  struct Case {
    std::string entry;
    std::string place;
  };
  const Case cases[] = {
      {"MAXZONE=32767.5", "reading MAXZONE"},
      {"MAXZONE=40000", "reading MAXZONE"},
      {"MINZONE=-32769", "reading MINZONE"},
      {"ONLYNET=1E10", "reading ONLYNET"},
  };
  for (const Case& c : cases) {
    const Entries entries({c.entry});
    try {
      addressFilterFrom(entries.get());
      ADD_FAILURE() << c.entry << " gave no error";
    } catch (const RunError& error) {
      EXPECT_EQ(error.number, kErrOverflow) << c.entry;
      EXPECT_EQ(error.place, c.place) << c.entry;
    }
  }
}

TEST(AddressFilterTest, ReadsTheProcessEnvironment) {
  ::setenv("MAXZONE", "3", 1);
  ::setenv("MINZONE", "2", 1);
  ::unsetenv("ONLYNET");
  const AddressFilter filter = readAddressFilter();
  ::unsetenv("MAXZONE");
  ::unsetenv("MINZONE");
  EXPECT_EQ(filter.maxZone, 3);
  EXPECT_EQ(filter.minZone, 2);
  EXPECT_EQ(filter.onlyNet, 0);
}

}  // namespace

namespace {

// Lines of any length: those not kept are read past, a kept one as long as
// a module argument can be goes through, one byte more stops the run at
// once with the line's number. The label characters dropped from a kept
// line do not count.
TEST_F(MailerConfigurationTest, LongLinesAreReadPastAndAKeptLineTooLongForTheModuleStopsAtOnce) {
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::size_t longest = static_cast<std::size_t>(page > 0 ? page : 4096) * 32 - 1;  // the zero byte
  const std::string huge(3 * 1024 * 1024, 'x');
  writeConfiguration(huge + "\r\nline two\r\n" + huge + "\r\nline four\r" + std::string(longest, '1') + "\r\n" +
                     "Zone  Net   Node  " + std::string(longest, '2') + "\r\nseven\r\n" + huge);
  MailerConfiguration configuration = read();
  EXPECT_EQ(configuration.configLine5, std::string(longest, '1'));
  EXPECT_EQ(configuration.configLine6, std::string(longest, '2'));
  EXPECT_EQ(configuration.configLine7, "sv");

  for (int line = 5; line <= 7; ++line) {
    SCOPED_TRACE(line);
    std::string lines[3] = {"1", "2", "3"};
    lines[line - 5] = std::string(longest + 1, '9');
    // No line end after it, and nothing after that: the stop comes from
    // the line's length, not from the end of the file.
    if (line == 7) {
      writeConfiguration("1\r\n2\r\n3\r\n4\r\n1\r\n2\r\n" + lines[2]);
    } else {
      writeLines5To7(lines[0], lines[1], lines[2]);
    }
    startMemoryConsole(25, 80);
    try {
      read();
      ADD_FAILURE() << "a line too long for the module was taken";
    } catch (const RunError& error) {
      EXPECT_EQ(error.number, kErrIllegalFunctionCall);
      EXPECT_EQ(error.place, "handing line " + std::to_string(line) +
                                 " of hubmail.aut to the report module (too long for one argument)");
    }
  }
}

// The pieces of a line, as readTextLine would give it whole: in a file
// with carriage returns a lone line feed is a byte of its line.
TEST_F(MailerConfigurationTest, TextLinePiecesEndWhereTheLinesEnd) {
  writeConfiguration(
      "abcdefg\r\nhi\rjk\n\nxyz\r\nlmn\x1A"
      "after");
  TextFile file = openTextFile("hubmail.aut");
  const std::vector<std::pair<std::string, bool>> expected = {{"abc", false}, {"def", false},  {"g", true},
                                                              {"hi", true},   {"jk\n", false}, {"\nxy", false},
                                                              {"z", true},    {"lmn", true}};
  for (const auto& [bytes, ended] : expected) {
    const TextPiece piece = readTextLinePiece(file, 3);
    EXPECT_EQ(piece.bytes, bytes);
    EXPECT_EQ(piece.lineEnded, ended) << bytes;
  }
  int number = 0;
  try {
    readTextLinePiece(file, 3);
  } catch (const RunError& error) {
    number = error.number;
  }
  EXPECT_EQ(number, kErrInputPastEnd);
  closeTextFile(file);

  // A file without any carriage return: each line feed ends its line, the
  // one that fills a piece included.
  writeConfiguration("abc\n\nde\n");
  TextFile linux = openTextFile("hubmail.aut");
  for (const auto& [bytes, ended] :
       std::vector<std::pair<std::string, bool>>{{"abc", true}, {"", true}, {"de", true}}) {
    const TextPiece piece = readTextLinePiece(linux, 3);
    EXPECT_EQ(piece.bytes, bytes);
    EXPECT_EQ(piece.lineEnded, ended) << bytes;
  }
  closeTextFile(linux);
}

// A line skipped ends where readTextLine would end it, also where the line
// or its end falls across the edges of the read buffer and of the pieces
// it is searched in, and after a first piece of it was read.
TEST_F(MailerConfigurationTest, SkippedLinesEndWhereTheLinesEnd) {
  const std::vector<std::size_t> lengths = {0, 1, 8191, 8192, 8193, 131071, 131072, 131073, 262143, 5};
  for (const std::string end : {"\r\n", "\r", "\n"}) {
    SCOPED_TRACE(testing::PrintToString(end));
    std::string text;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      std::string line(lengths[i], static_cast<char>('a' + i));
      // A lone line feed inside a line of a file with carriage returns.
      if (end != "\n" && line.size() > 2) line[line.size() / 2] = '\n';
      text += line + end;
    }
    writeConfiguration(text + "last\x1A" + "after");
    std::vector<std::string> whole;
    TextFile reference = openTextFile("hubmail.aut");
    for (std::size_t i = 0; i <= lengths.size(); ++i) whole.push_back(readTextLine(reference));
    closeTextFile(reference);
    ASSERT_EQ(whole.back(), "last");

    for (std::size_t skipped = 0; skipped <= lengths.size(); ++skipped) {
      SCOPED_TRACE(skipped);
      TextFile file = openTextFile("hubmail.aut");
      for (std::size_t i = 0; i < skipped; ++i) skipTextLine(file);
      if (skipped < lengths.size()) {
        EXPECT_EQ(readTextLine(file), whole[skipped]);
      } else {
        skipTextLine(file);  // "last", ended by the end mark
      }
      // The line after, skipped from a first piece on.
      if (skipped + 1 < lengths.size()) {
        const TextPiece piece = readTextLinePiece(file, 3);
        EXPECT_EQ(piece.bytes, whole[skipped + 1].substr(0, 3));
        if (!piece.lineEnded) skipTextLine(file);
        EXPECT_EQ(readTextLine(file), whole[skipped + 2]);
      }
      closeTextFile(file);
    }
    TextFile file = openTextFile("hubmail.aut");
    for (std::size_t i = 0; i <= lengths.size(); ++i) skipTextLine(file);
    int number = 0;
    try {
      skipTextLine(file);
    } catch (const RunError& error) {
      number = error.number;
    }
    EXPECT_EQ(number, kErrInputPastEnd);
    closeTextFile(file);
  }
}

}  // namespace
