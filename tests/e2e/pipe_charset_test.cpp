// Text for a pipe follows the locale: `mtally s y | grep AREA` in a UTF-8
// locale reads UTF-8, transcript and report alike; elsewhere the pipe gets
// code page 437. The report file is code page 437 either way.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "test_support.h"

namespace {

using testing_support::logBytes;
using testing_support::programPath;
using testing_support::readFile;
using testing_support::RecordFields;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::sampleMailerConfiguration;
using testing_support::ScratchDir;
using testing_support::writeFile;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every byte from 0x80 up belongs to a well-formed UTF-8 sequence.
bool isUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) continue;
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length - 1;
  }
  return true;
}

TEST(PipeCharset, ReportAndTranscriptOnAPipeFollowTheLocale) {
  RecordFields before;
  before.date = "950212";
  RecordFields cafe;
  cafe.date = "950213";
  cafe.area = "CAF\x82";  // e acute in code page 437
  cafe.traffic_count = 7;
  RecordFields after;
  after.date = "950214";
  struct Case {
    std::map<std::string, std::string> locale;
    bool utf8;
  } const cases[] = {
      {{{"LANG", "C.UTF-8"}}, true},
      {{{"LC_ALL", "en_US.UTF-8"}}, true},
      {{}, false},
      {{{"LANG", "C"}}, false},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
    writeFile(dir / "HUBMAIL.DL3", logBytes({before, cafe, cafe, after}));
    RunOptions options;
    options.arguments = {"s", "y"};
    options.fakeDate = "1995-02-14";
    options.environment = c.locale;
    const RunResult result = testing_support::runProgram(programPath("mtally"), dir.path(), options);
    ASSERT_EQ(result.exitStatus, 0) << result.output << result.errors;
    const std::string file = readFile(dir / "Y_SUM.045");
    EXPECT_TRUE(contains(file, "CAF\x82"));
    EXPECT_FALSE(isUtf8(file));
    EXPECT_EQ(contains(result.output, "CAF\xC3\xA9"), c.utf8) << result.output;
    EXPECT_EQ(contains(result.output, "CAF\x82"), !c.utf8) << result.output;
    EXPECT_EQ(isUtf8(result.output), c.utf8);
  }
}

// Outside a UTF-8 locale a control byte of the screen (here in a date the
// period search shows) is a "?", so that the transcript keeps its lines
// and carries no escape sequence; in UTF-8 it is its glyph.
TEST(PipeCharset, ControlBytesOfTheScreenOnAPipe) {
  RecordFields odd;
  odd.date = std::string("9\x1B\n001", 6);
  struct Case {
    std::map<std::string, std::string> locale;
    std::string shown;
  } const cases[] = {
      {{}, "  9??001\n"},
      {{{"LANG", "C.UTF-8"}},
       "  9\xE2\x86\x90\xE2\x97\x99"
       "001\n"},  // the arrow and the ring glyphs
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
    writeFile(dir / "HUBMAIL.DL3", logBytes({odd, odd}));
    RunOptions options;
    options.arguments = {"s", "y"};
    options.fakeDate = "1995-02-14";
    options.environment = c.locale;
    const RunResult result = testing_support::runProgram(programPath("mtally"), dir.path(), options);
    EXPECT_TRUE(contains(result.output, "Record #     2" + c.shown)) << result.output;
    EXPECT_FALSE(contains(result.output, "\x1B")) << result.output;
  }
}

}  // namespace
