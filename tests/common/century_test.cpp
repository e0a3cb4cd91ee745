#include "century.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CenturyWindow, ValuesItTakes) {
  EXPECT_EQ(parseCenturyWindow("").pivot, 0);
  EXPECT_EQ(parseCenturyWindow("01").pivot, 1);
  EXPECT_EQ(parseCenturyWindow("80").pivot, 80);
  EXPECT_EQ(parseCenturyWindow("99").pivot, 99);
}

TEST(CenturyWindow, RefusesEverythingElseNamingTheVariable) {
  for (const char* bad : {"0", "00", "100", "7x", "ab", " 80", "80 ", "8", "-1", "+80", "\x1b"}) {
    try {
      parseCenturyWindow(bad);
      ADD_FAILURE() << "accepted \"" << bad << "\"";
    } catch (const CenturyWindowRefusal& refusal) {
      EXPECT_NE(refusal.message.find("PIVOTYEAR"), std::string::npos);
      EXPECT_NE(refusal.message.find("01 to 99"), std::string::npos);
      EXPECT_EQ(refusal.message.find('\x1b'), std::string::npos);
    }
  }
}

TEST(CenturyWindow, CenturyOfATwoDigitYear) {
  const CenturyWindow unset{}, eighty{80};
  EXPECT_EQ(centuryOf(0, unset), 19);
  EXPECT_EQ(centuryOf(26, unset), 19);
  EXPECT_EQ(centuryOf(79, eighty), 20);
  EXPECT_EQ(centuryOf(80, eighty), 19);
  EXPECT_EQ(centuryOf(0, eighty), 20);
  EXPECT_EQ(centuryDigits("261221", eighty), "20");
  EXPECT_EQ(centuryDigits("951105", eighty), "19");
  EXPECT_EQ(centuryDigits("", eighty), "19");
}

TEST(CenturyWindow, DateOrder) {
  struct Case {
    const char* a;
    const char* b;
    int unset;
    int eighty;
  } const cases[] = {
      {"951105", "951106", -1, -1}, {"991231", "000101", 1, -1}, {"261221", "261221", 0, 0},
      {"800101", "791231", 1, -1},  {"", "000101", -1, -1},      {"9", "950101", -1, -1},
      {"abcdef", "000101", 1, -1},  {"000101", "000102", -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareCompactDates(c.a, c.b, CenturyWindow{}), c.unset) << c.a << " " << c.b;
    EXPECT_EQ(compareCompactDates(c.a, c.b, CenturyWindow{80}), c.eighty) << c.a << " " << c.b;
    EXPECT_EQ(compareCompactDates(c.b, c.a, CenturyWindow{80}), -c.eighty) << c.b << " " << c.a;
  }
}

TEST(CenturyWindow, DatedFields) {
  EXPECT_TRUE(isDatedField("951105", CenturyWindow{}));
  EXPECT_TRUE(isDatedField("9xxxxx", CenturyWindow{}));
  EXPECT_FALSE(isDatedField("261221", CenturyWindow{}));
  EXPECT_TRUE(isDatedField("261221", CenturyWindow{80}));
  EXPECT_FALSE(isDatedField("9xxxxx", CenturyWindow{80}));
  EXPECT_FALSE(isDatedField("26122", CenturyWindow{80}));
}

}  // namespace
