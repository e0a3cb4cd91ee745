// The detailed report laid out in pieces by several threads: the same
// bytes as the report laid out in one pass, with one thread or many, for
// reports whose blocks and areas fall on, across and far over the pieces'
// size; a failed write ends the layout without a hang.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "hand_tally_support.h"
#include "report.h"
#include "report_sections.h"
#include "test_support.h"

namespace {

using hand_tally_testing::areaName;
using testing_support::programPath;
using testing_support::readFile;
using testing_support::RunOptions;
using testing_support::ScratchDir;
using testing_support::writeFile;


// A link of `address` in `area` added to a tally built by hand, the
// address's and the area's totals with it; the addresses come in order.
void addLink(ReportTally& tally, std::uint32_t address, std::uint32_t area, std::int64_t traffic, std::int64_t dups) {
  tally.links.push_back({address, area, traffic, dups});
  tally.areas[area].links += 1;
  tally.areas[area].traffic += traffic;
  tally.areas[area].dups += dups;
  tally.addresses[address].areas += 1;
  tally.addresses[address].traffic += traffic;
  tally.addresses[address].dups += dups;
  tally.traffic += traffic;
  tally.dups += dups;
  tally.records += 1;
}

ReportTally emptyTally(std::size_t addresses, std::size_t areas) {
  ReportTally tally;
  for (std::size_t a = 0; a < areas; ++a) tally.areas.push_back({areaName("AREA\x82" + std::to_string(a)), 0, 0, 0});
  for (std::size_t i = 0; i < addresses; ++i) {
    tally.addresses.push_back(
        {2, static_cast<std::int16_t>(250 + i / 1000), static_cast<std::int16_t>(i % 1000), 0, 0, 0, 0});
  }
  return tally;
}

// Many addresses of a dozen links each: many pieces of blocks and of areas.
ReportTally manySmallBlocks() {
  ReportTally tally = emptyTally(3000, 900);
  for (std::uint32_t i = 0; i < 3000; ++i) {
    for (std::uint32_t k = 0; k < 12; ++k) {
      // Equal traffic now and then, so that ties are ranked by name and by address.
      addLink(tally, i, (i * 7 + k * 13) % 900, 1 + (i * 31 + k * 17) % 50, (i + k) % 3);
    }
  }
  return tally;
}

// One address that carries every one of 5,000 areas (a block of five
// pieces' lines), among small ones, and one area that every address
// carries (an area of more links than a piece).
ReportTally oneHugeBlockAndOneHugeArea() {
  ReportTally tally = emptyTally(2600, 5000);
  for (std::uint32_t i = 0; i < 2600; ++i) {
    if (i == 1000) {
      for (std::uint32_t area = 0; area < 5000; ++area) addLink(tally, i, area, 1 + area % 97, area % 5);
      continue;
    }
    addLink(tally, i, 4999, 1 + i % 400, i % 2);
    addLink(tally, i, i % 4999, 3, 0);
  }
  return tally;
}

// Numbers at the columns' limits: dups of 14 digits and more push the
// line past its column, negative traffic, zero traffic, a point address.
ReportTally extremeNumbers() {
  ReportTally tally = emptyTally(1200, 40);
  tally.addresses[7].point = 32767;
  tally.addresses[8] = {-32768, -32768, -32768, -32768, 0, 0, 0};
  for (std::uint32_t i = 0; i < 1200; ++i) {
    for (std::uint32_t k = 0; k < 5; ++k) {
      const std::uint32_t area = (i + k * 8) % 40;
      std::int64_t traffic = 1 + (i * k) % 900, dups = k;
      if (i % 97 == 0) dups = 12345678901234 + i;      // 14 digits
      if (i % 89 == 0) traffic = -(traffic * 1000003);  // a negative link
      if (i % 83 == 0) traffic = 0;
      if (i == 600 && k == 0) dups = 9223372036854775807 / 4;  // 19 digits
      addLink(tally, i, area, traffic, dups);
    }
  }
  tally.areas[3].name = AreaName{};  // "(no name)"
  tally.areas[4].name = areaName(std::string("CTRL\x01\x7F", 6));
  return tally;
}

std::string joined(const ReportLines& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes.append(line).push_back('\n');
  return bytes;
}

struct Case {
  const char* name;
  ReportTally (*tally)();
};

const Case kCases[] = {
    {"many small blocks", manySmallBlocks},
    {"one huge block and one huge area", oneHugeBlockAndOneHugeArea},
    {"numbers at the columns' limits", extremeNumbers},
};

TEST(ReportSections, PiecesLaidOutSideBySideHoldTheBytesOfOnePass) {
  const ReportTexts texts{"02-01-1995", "02-28-1995", "2", "250", "1", "FEB_DET.059"};
  const ReportLines before = {"", " Against the period before: a line from the traffic store.", ""};
  ScratchDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ReportTally tally = c.tally();
    tally.partialBytes = 17;
    const std::string expected = joined(reportLines(ReportKind::Detail, texts, "ONLYNET=250", tally,
                                                    "03-01-1995 08:00", "The log looked damaged.", before));
    ASSERT_GT(expected.size(), 4 * kPieceLines * 40);
    for (int threads : {1, 2, 3, 4, 16}) {
      SCOPED_TRACE(threads);
      const std::string path = (dir / "sections").string();
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      ReportStream out = fileStream(fd);
      streamDetailReportSideBySide(out, texts, "ONLYNET=250", tally, "03-01-1995 08:00", "The log looked damaged.",
                                   before, threads);
      flushStream(out);
      ::close(fd);
      EXPECT_EQ(out.error, 0);
      EXPECT_EQ(out.written, static_cast<off_t>(expected.size()));
      EXPECT_EQ(readFile(path), expected);
    }
  }
}

TEST(ReportSections, AFailedWriteIsKeptAndTheLayoutEnds) {
  const ReportTexts texts{"02-01-1995", "02-28-1995", "2", "250", "1", "FEB_DET.059"};
  const ReportTally tally = manySmallBlocks();
  for (int threads : {2, 4}) {
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ReportStream out = fileStream(fd);
    streamDetailReportSideBySide(out, texts, "", tally, "03-01-1995 08:00", "", {}, threads);
    ::close(fd);
    EXPECT_EQ(out.error, ENOSPC);
  }
}

// A hub of 1,500 links in a dozen areas each, as LSORT leaves DL3.TST.
std::string manyLinksExtract() {
  std::vector<std::string> areas;
  for (char letter = 'A'; letter <= 'L'; ++letter) areas.push_back(std::string("AREA_") + letter);
  return testing_support::hubExtract(areas, 1500);
}

TEST(ReportSections, TheModulesReportIsTheOnePassLayoutOfItsTally) {
  ScratchDir dir;
  const std::string extract = manyLinksExtract();
  writeFile(dir / "DL3.TST", extract);
  RunOptions options;
  options.arguments = {"02-01-1995", "02-28-1995", "2", "250", "1", "FEB_DET.059"};
  options.fakeDate = "1995-03-01";
  const auto run = testing_support::runProgram(programPath("DETAIL2"), dir.path(), options);
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  const std::string report = readFile(dir / "FEB_DET.059");
  EXPECT_EQ(run.output, report);

  const std::string path = (dir / "DL3.TST").string();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const ReportTexts texts{"02-01-1995", "02-28-1995", "2", "250", "1", "FEB_DET.059"};
  const ReportTally tally = tallyExtract(fd, path, periodFrame(texts.periodFirstDate, texts.periodLastDate), true, false);
  ::close(fd);
  ASSERT_EQ(tally.links.size(), 18000u);
  // The footer's time is the run's; the rest is the layout of one pass.
  const std::size_t footer = report.rfind(" Made ");
  ASSERT_NE(footer, std::string::npos);
  const std::string madeAt = report.substr(footer + 6, 16);
  EXPECT_EQ(report, joined(reportLines(ReportKind::Detail, texts, "", tally, madeAt)));
}

}  // namespace
