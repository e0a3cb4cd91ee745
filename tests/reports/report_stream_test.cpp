// The text report streamed line by line into its file: the same bytes as
// the whole report laid out at once, whatever the report's length against
// the one buffer it goes through, on a terminal as in a file.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "console.h"
#include "pty_support.h"
#include "report.h"
#include "test_support.h"

namespace {

using testing_support::programPath;
using testing_support::readFile;
using testing_support::ScratchDir;
using testing_support::writeFile;

AreaName nameOf(const std::string& text) {
  AreaName name{};
  std::memcpy(name.data(), text.data(), std::min(text.size(), name.size()));
  return name;
}

// A hub with many links in many areas, so that its detailed report is
// several times the stream's buffer; names with code page 437 letters.
ReportTally largeTally(std::int64_t addresses, std::int64_t areasPerAddress, std::int64_t areas) {
  ReportTally tally;
  for (std::int64_t a = 0; a < areas; ++a) {
    tally.areas.push_back({nameOf("AREA\x82" + std::to_string(a)), 0, 0, 0});
  }
  for (std::int64_t i = 0; i < addresses; ++i) {
    AddressTotals address{2, static_cast<std::int16_t>(250 + i / 1000), static_cast<std::int16_t>(i % 1000), 0, 0, 0,
                          0};
    for (std::int64_t k = 0; k < areasPerAddress; ++k) {
      const auto area = static_cast<std::uint32_t>((i * 7 + k * 13) % areas);
      const std::int64_t traffic = 1 + (i * 31 + k * 17) % 500, dups = (i + k) % 3;
      tally.links.push_back({static_cast<std::uint32_t>(i), area, traffic, dups});
      tally.areas[area].links += 1;
      tally.areas[area].traffic += traffic;
      tally.areas[area].dups += dups;
      address.areas += 1;
      address.traffic += traffic;
      address.dups += dups;
      tally.records += 1;
    }
    tally.traffic += address.traffic;
    tally.dups += address.dups;
    tally.addresses.push_back(address);
  }
  return tally;
}

std::string joined(const ReportLines& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes.append(line).push_back('\n');
  return bytes;
}

TEST(ReportStream, AStreamedReportHoldsTheSameBytesAsTheLinesJoined) {
  const ReportTexts texts{"02-01-1995", "02-28-1995", "2", "250", "1", "FEB_DET.059"};
  const ReportTally tally = largeTally(6000, 12, 2500);
  ScratchDir dir;
  for (ReportKind kind : {ReportKind::Detail, ReportKind::Summary}) {
    const std::string expected = joined(reportLines(kind, texts, "", tally, "03-01-1995 08:00"));
    ASSERT_GT(expected.size(), 2 * kReportBufferSize);  // several flushes, lines across their ends
    const std::string path = (dir / "streamed").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ReportStream out = fileStream(fd);
    streamReport(out, kind, texts, "", tally, "03-01-1995 08:00");
    flushStream(out);
    EXPECT_EQ(out.error, 0);
    ::close(fd);
    EXPECT_EQ(readFile(path), expected);
  }
}

TEST(ReportStream, ALineLongerThanTheBufferGoesOutWhole) {
  ScratchDir dir;
  const std::string path = (dir / "lines").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ReportStream out = fileStream(fd);
  const std::string longLine(kReportBufferSize * 2 + 3, 'x');
  writeLine(out, "first");
  writeLine(out, longLine);
  writeLine(out, "");
  writeLine(out, "last");
  flushStream(out);
  ::close(fd);
  EXPECT_EQ(out.error, 0);
  EXPECT_EQ(readFile(path), "first\n" + longLine + "\n\nlast\n");
}

TEST(ReportStream, AFailedWriteIsKeptAndNothingFollowsIt) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);  // nobody reads: every write fails with EPIPE
  std::signal(SIGPIPE, SIG_IGN);
  ReportStream out = fileStream(ends[1]);
  for (int i = 0; i < 20000; ++i) writeLine(out, "a line of the report");
  flushStream(out);
  ::close(ends[1]);
  EXPECT_EQ(out.error, EPIPE);
  EXPECT_TRUE(out.buffer.empty());
}

// A hub with many links, sorted as LSORT leaves DL3.TST: by node, then by
// the area's bytes.
std::string manyLinksExtract() {
  std::vector<std::string> areas;
  for (char letter = 'A'; letter <= 'L'; ++letter) {
    areas.push_back(std::string(letter % 2 == 0 ? "CAF\x82_" : "SYSOP_") + letter);
  }
  std::sort(areas.begin(), areas.end());
  return testing_support::hubExtract(areas, 1500);
}

TEST(ReportStream, ALongReportOnATerminalShowsEveryLineInUtf8) {
  ScratchDir dir;
  writeFile(dir / "DL3.TST", manyLinksExtract());
  testing_support::PtyOptions options;
  options.arguments = {"02-01-1995", "02-28-1995", "2", "250", "1", "FEB_DET.059"};
  options.fakeDate = "1995-03-01";
  const testing_support::PtyResult shown = testing_support::runOnPty(programPath("DETAIL2"), dir.path(), options);
  ASSERT_FALSE(shown.timedOut);
  ASSERT_EQ(shown.exitStatus, 0) << shown.output.substr(0, 300);
  const std::string file = readFile(dir / "FEB_DET.059");
  ASSERT_GT(file.size(), 2 * kReportBufferSize);
  std::string expected;
  for (const std::string& line : testing_support::splitLines(file)) {
    expected.append(codePage437ToUtf8(line)).append("\r\n");
  }
  expected.append("Report written to FEB_DET.059\r\n");
  EXPECT_EQ(shown.output, expected);
}

}  // namespace
