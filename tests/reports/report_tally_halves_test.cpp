// A large extract is tallied in two halves at once and the halves joined:
// the tally must be the one a single pass over the records gives, however
// the groups, the addresses and a break of the sort order fall about the
// seam between the halves.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "report.h"
#include "report_tally.h"
#include "test_support.h"

namespace {

using testing_support::extractRecordOf;
using testing_support::RecordFields;
using testing_support::ScratchDir;
using testing_support::writeFile;

// Enough records that the extract is tallied in halves; the seam lies
// before record kHalf (counted from 0).
constexpr std::int64_t kHalf = 120000;

struct Rec {
  std::int16_t node;
  int area;
  std::int16_t traffic;
  std::int16_t dups;
  std::string date;
};

std::string areaName(int area) { return "AREA" + std::to_string(10000 + area); }

// `count` records of the nodes from `firstNode`, 5,000 records a node,
// three records an area, dated through 1995 with now and then a date that
// is no day (so that days and the undated both count).
std::vector<Rec> filler(std::int64_t count, std::int16_t firstNode) {
  std::vector<Rec> recs;
  recs.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    const int month = 1 + static_cast<int>(i % 12), day = 1 + static_cast<int>(i % 28);
    std::string date = "95" + std::string(month < 10 ? "0" : "") + std::to_string(month) +
                       std::string(day < 10 ? "0" : "") + std::to_string(day);
    if (i % 97 == 0) date = "95X101";
    recs.push_back({static_cast<std::int16_t>(firstNode + i / 5000), static_cast<int>((i % 5000) / 3),
                    static_cast<std::int16_t>((i * 7) % 13 - 2), static_cast<std::int16_t>(i % 3), date});
  }
  return recs;
}

std::string extractOf(const std::vector<Rec>& recs) {
  std::string bytes;
  bytes.reserve(recs.size() * kLogRecordSize);
  RecordFields f;
  f.zone = 2;
  f.net = 250;
  for (const Rec& r : recs) {
    f.node = r.node;
    f.area = areaName(r.area);
    f.traffic_count = r.traffic;
    f.dup_count = r.dups;
    f.date = r.date;
    bytes += extractRecordOf(f);
  }
  return bytes;
}

// The extract of a case: `around` are the records from kHalf - 2 on, the
// first half filled up before them and the second after them to as many.
std::vector<Rec> withSeam(const std::vector<Rec>& around) {
  std::vector<Rec> recs = filler(kHalf - 2, 1);
  recs.insert(recs.end(), around.begin(), around.end());
  const std::vector<Rec> after = filler(2 * kHalf - static_cast<std::int64_t>(recs.size()), 300);
  recs.insert(recs.end(), after.begin(), after.end());
  return recs;
}

struct Outcome {
  std::optional<ReportTally> tally;
  std::int64_t disorderAt = 0;
  std::string message;
};

Outcome onePass(const std::string& bytes, const PeriodFrame& period, bool links, bool days) {
  Outcome outcome;
  try {
    TallyPass pass = startTally(period, links, days);
    tallyRecords(pass, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size() / kLogRecordSize);
    outcome.tally = finishTally(pass);
    outcome.tally->partialBytes = static_cast<std::int64_t>(bytes.size() % kLogRecordSize);
  } catch (const ExtractOutOfOrder& disorder) {
    outcome.disorderAt = disorder.recordNumber;
    outcome.message = disorder.message;
  }
  return outcome;
}

Outcome fromFile(const std::string& path, const PeriodFrame& period, bool links, bool days) {
  Outcome outcome;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  try {
    outcome.tally = tallyExtract(fd, path, period, links, days);
  } catch (const ExtractOutOfOrder& disorder) {
    outcome.disorderAt = disorder.recordNumber;
    outcome.message = disorder.message;
  }
  ::close(fd);
  return outcome;
}

void expectSameTally(const ReportTally& got, const ReportTally& want) {
  ASSERT_EQ(got.addresses.size(), want.addresses.size());
  for (std::size_t i = 0; i < want.addresses.size(); ++i) {
    const AddressTotals &g = got.addresses[i], &w = want.addresses[i];
    ASSERT_EQ(std::vector<std::int64_t>({g.zone, g.net, g.node, g.point, g.areas, g.traffic, g.dups}),
              std::vector<std::int64_t>({w.zone, w.net, w.node, w.point, w.areas, w.traffic, w.dups}))
        << "address " << i;
  }
  ASSERT_EQ(got.areas.size(), want.areas.size());
  for (std::size_t i = 0; i < want.areas.size(); ++i) {
    const AreaTotals &g = got.areas[i], &w = want.areas[i];
    ASSERT_EQ(g.name, w.name) << "area " << i;
    ASSERT_EQ(std::vector<std::int64_t>({g.links, g.traffic, g.dups}),
              std::vector<std::int64_t>({w.links, w.traffic, w.dups}))
        << "area " << i;
  }
  ASSERT_EQ(got.links.size(), want.links.size());
  for (std::size_t i = 0; i < want.links.size(); ++i) {
    const LinkTotals &g = got.links[i], &w = want.links[i];
    ASSERT_EQ(std::vector<std::int64_t>({g.address, g.area, g.traffic, g.dups}),
              std::vector<std::int64_t>({w.address, w.area, w.traffic, w.dups}))
        << "link " << i;
  }
  EXPECT_EQ(got.dayTraffic, want.dayTraffic);
  EXPECT_EQ(got.dayDups, want.dayDups);
  EXPECT_EQ(std::vector<std::int64_t>({got.records, got.traffic, got.dups, got.unplacedRecords, got.unplacedTraffic,
                                       got.unplacedDups, got.partialBytes}),
            std::vector<std::int64_t>({want.records, want.traffic, want.dups, want.unplacedRecords,
                                       want.unplacedTraffic, want.unplacedDups, want.partialBytes}));
}

struct SeamCase {
  const char* what;
  std::vector<Rec> around;  // records kHalf - 2 on
  std::int64_t breakFirstHalfAt;   // a record of the first half made to sort before the one before it, or -1
  std::int64_t breakSecondHalfAt;  // the same in the second half
  std::string tail;                // bytes after the last whole record
};

TEST(TallyHalves, TheTallyOfTwoHalvesIsTheTallyOfOnePass) {
  const Rec m1{100, 7, 3, 1, "950301"}, m2{100, 7, 4, 0, "950302"}, m3{100, 7, 5, 2, "950303"},
      m4{100, 7, 6, 0, "950304"};
  const Rec n1{100, 8, 1, 1, "950305"}, n2{100, 8, 2, 0, "950306"};
  const Rec other1{101, 7, 9, 0, "950307"}, other2{101, 8, 1, 0, "950308"};
  const Rec early{100, 6, 1, 0, "950309"};
  const std::vector<SeamCase> cases = {
      {"a group goes on across the seam", {m1, m2, m3, m4}, -1, -1, ""},
      {"the address goes on, an area starts at the seam", {m1, m2, n1, n2}, -1, -1, ""},
      {"an address starts at the seam", {m1, m2, other1, other2}, -1, -1, ""},
      {"the group of the seam is the only one of its area", {m1, m2, {100, 4999, 1, 1, "950101"}, other2}, -1, -1, ""},
      {"a partial record at the end", {m1, m2, m3, n1}, -1, -1, std::string(17, 'x')},
      {"the seam's record sorts before the one before it", {n1, n2, m1, m2}, -1, -1, ""},
      {"the seam's record sorts before, in the same address", {m1, m2, early, n1}, -1, -1, ""},
      {"a record of the second half out of order", {m1, m2, m3, n1}, -1, kHalf + 5001, ""},
      {"a record of each half out of order: the first is said", {m1, m2, n1, n2}, 5004, kHalf + 5001, ""},
      {"a record of the first half and the seam out of order", {n1, n2, m1, m2}, 5004, -1, ""},
  };
  const PeriodFrame year = periodFrame("01-01-1995", "12-31-1995");
  ScratchDir dir;
  const std::string path = (dir / "DL3.TST").string();
  for (const SeamCase& c : cases) {
    std::vector<Rec> recs = withSeam(c.around);
    // A record made to sort before the record before it in its node: its
    // area becomes the node's first, where the record before has a later one.
    for (std::int64_t at : {c.breakFirstHalfAt, c.breakSecondHalfAt}) {
      if (at >= 0) recs[static_cast<std::size_t>(at)].area = 0;
    }
    const std::string bytes = extractOf(recs) + c.tail;
    writeFile(path, bytes);
    for (const bool links : {false, true}) {
      const bool days = !links;
      SCOPED_TRACE(std::string(c.what) + (links ? ", with links" : ", with days"));
      const Outcome want = onePass(bytes, year, links, days);
      const Outcome got = fromFile(path, year, links, days);
      EXPECT_EQ(got.disorderAt, want.disorderAt);
      EXPECT_EQ(got.message, want.message);
      ASSERT_EQ(got.tally.has_value(), want.tally.has_value());
      if (want.tally) expectSameTally(*got.tally, *want.tally);
    }
  }
}

// Where four processors or more may run the module, a larger extract is
// tallied in four parts (the summary; the detailed report alone in two):
// 480,003 records put a seam where an address starts (120,000) and two
// inside a group (240,001 and 360,002). The joined tally is still the one
// pass's, and of records out of order in several parts the first is said.
TEST(TallyHalves, TheTallyOfFourPartsIsTheTallyOfOnePass) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> breaks;  // records made to sort before the one before them
  };
  const Case cases[] = {
      {"in order", {}},
      {"a record of the third part out of order", {300004}},
      {"records of the second and the last part out of order", {130004, 400004}},
      {"the record at a seam out of order", {240000}},
  };
  const PeriodFrame year = periodFrame("01-01-1995", "12-31-1995");
  ScratchDir dir;
  const std::string path = (dir / "DL3.TST").string();
  for (const Case& c : cases) {
    std::vector<Rec> recs = filler(480003, 1);
    for (std::int64_t at : c.breaks) {
      // The first node's first area: before every record but those of it.
      recs[static_cast<std::size_t>(at)].node = 1;
      recs[static_cast<std::size_t>(at)].area = 0;
    }
    const std::string bytes = extractOf(recs);
    writeFile(path, bytes);
    for (const bool links : {false, true}) {
      for (const bool days : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + (links ? ", with links" : "") + (days ? ", with days" : ""));
        const Outcome want = onePass(bytes, year, links, days);
        const Outcome got = fromFile(path, year, links, days);
        EXPECT_EQ(got.disorderAt, want.disorderAt);
        EXPECT_EQ(got.message, want.message);
        ASSERT_EQ(got.tally.has_value(), want.tally.has_value());
        if (want.tally) expectSameTally(*got.tally, *want.tally);
      }
    }
  }
}

}  // namespace
