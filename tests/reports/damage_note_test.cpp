// The report header's line when mtally found the log out of line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "log_damage.h"
#include "report.h"

namespace {

const ReportTexts kTexts{"11-01-1995", "11-19-1995", "1", "100", "1", "NOV_SUM.344"};

TEST(DamageNote, StandsLastInTheHeader) {
  for (ReportKind kind : {ReportKind::Summary, ReportKind::Detail}) {
    const ReportLines plain = reportHeader(kind, kTexts, "");
    const ReportLines noted = reportHeader(kind, kTexts, "", logDamageNote(2255));
    ASSERT_EQ(noted.size(), plain.size() + 1);
    for (std::size_t i = 0; i + 1 < plain.size(); ++i) EXPECT_EQ(noted[i], plain[i]);
    EXPECT_EQ(noted[noted.size() - 2], " The log looked damaged from byte 2255; the figures may be short");
    EXPECT_EQ(noted.back(), plain.back());
    // After the filters, when they are named.
    const ReportLines filtered = reportHeader(kind, kTexts, "zones 1 to 2", logDamageNote(41));
    EXPECT_EQ(filtered[filtered.size() - 3], " Filters  zones 1 to 2");
    EXPECT_EQ(filtered[filtered.size() - 2], " The log looked damaged from byte 41; the figures may be short");
  }
}

// A byte position of 19 digits still keeps the line within 79 columns.
TEST(DamageNote, ALongPositionIsWrapped) {
  const ReportLines noted = reportHeader(ReportKind::Summary, kTexts, "", logDamageNote(999999999999999999));
  std::string note;
  for (const std::string& line : noted) {
    EXPECT_LE(line.size(), 79u) << line;
    if (line.find("damaged") != std::string::npos || line.find("short") != std::string::npos) note += line;
  }
  EXPECT_NE(note.find("999999999999999999"), std::string::npos);
}

TEST(DamageNote, FromTheVariableMtallySets) {
  ::unsetenv(kLogDamageVariable);
  EXPECT_EQ(logDamageNoteFromEnvironment(), "");
  ::setenv(kLogDamageVariable, "2255", 1);
  EXPECT_EQ(logDamageNoteFromEnvironment(), "The log looked damaged from byte 2255; the figures may be short");
  ::setenv(kLogDamageVariable, "byte 2255", 1);
  EXPECT_EQ(logDamageNoteFromEnvironment(), "");
  ::unsetenv(kLogDamageVariable);
}

}  // namespace
