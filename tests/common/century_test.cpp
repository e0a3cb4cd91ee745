#include "century.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "log_record.h"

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

// A window that does not hold this year would read this year's reports
// into the other century: refused, naming the variable, the year, how the
// window reads it and the values that hold it.
TEST(CenturyWindow, ThisYearMustLieInTheWindow) {
  struct Case {
    const char* value;
    int year;
    const char* refusal;  // nullptr: taken
  } const cases[] = {
      {"27", 2026, nullptr},
      {"80", 2026, nullptr},
      {"99", 2026, nullptr},
      {"", 2026, nullptr},
      {"26", 2026,
       "PIVOTYEAR=26 reads this year, 2026, as 1926: give a two-digit year from 27 to 99, or leave it unset"},
      {"01", 2026,
       "PIVOTYEAR=01 reads this year, 2026, as 1926: give a two-digit year from 27 to 99, or leave it unset"},
      {"01", 1995, nullptr},
      {"95", 1995, nullptr},
      {"96", 1995,
       "PIVOTYEAR=96 reads this year, 1995, as 2095: give a two-digit year from 01 to 95, or leave it unset"},
      {"50", 2049, nullptr},
      {"50", 2050,
       "PIVOTYEAR=50 reads this year, 2050, as 1950: give a two-digit year from 51 to 99, or leave it unset"},
      {"99", 2098, nullptr},
      {"99", 2099,
       "PIVOTYEAR=99 reads this year, 2099, as 1999: no two-digit year places 2099 in the window; "
       "leave PIVOTYEAR unset"},
      {"", 2099, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " in " + std::to_string(c.year));
    try {
      EXPECT_EQ(parseCenturyWindow(c.value, c.year).pivot, parseCenturyWindow(c.value).pivot);
      EXPECT_EQ(c.refusal, nullptr) << "taken";
    } catch (const CenturyWindowRefusal& refusal) {
      ASSERT_NE(c.refusal, nullptr) << refusal.message;
      EXPECT_EQ(refusal.message, c.refusal);
    }
  }
  // A value that is no window is refused as such, whatever the year.
  try {
    parseCenturyWindow("7x", 2026);
    ADD_FAILURE() << "accepted 7x";
  } catch (const CenturyWindowRefusal& refusal) {
    EXPECT_NE(refusal.message.find("01 to 99"), std::string::npos) << refusal.message;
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
      {"951105", "951106", -1, -1}, {"991231", "000101", 1, -1},  {"261221", "261221", 0, 0},
      {"800101", "791231", 1, -1},  {"", "000101", -1, -1},       {"9", "950101", -1, -1},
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

// Under the window a dated field is a day of the calendar in the year the
// window reads: 00 is 2000 under PIVOTYEAR=80 (a leap year) and under
// PIVOTYEAR=01 1900 never comes, while 79 is 2079 under 80 and 1979 under
// 01 to 79.
TEST(CenturyWindow, CalendarDates) {
  struct Case {
    const char* date;
    bool eighty;
    bool one;  // PIVOTYEAR=01
  } const cases[] = {
      {"261224", true, true},
      {"000229", true, true},
      {"960229", true, true},
      {"800229", true, true},
      {"790229", false, false},
      {"260229", false, false},
      {"040229", true, true},
      {"261231", true, true},
      {"260131", true, true},
      {"260430", true, true},
      {"260431", false, false},
      {"261131", false, false},
      {"261399", false, false},
      {"260230", false, false},
      {"260001", false, false},
      {"260100", false, false},
      {"991232", false, false},
      {"95ZZZZ", false, false},
      {"9\x06"
       "0000",
       false, false},
      {"26122", false, false},
      {"2612245", false, false},
      {"", false, false},
      {" 61224", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isCalendarDate(c.date, CenturyWindow{80}), c.eighty) << c.date;
    EXPECT_EQ(isCalendarDate(c.date, CenturyWindow{1}), c.one) << c.date;
    EXPECT_EQ(isDatedField(c.date, CenturyWindow{80}), c.eighty) << c.date;
  }
  // Unset, a dated field is still one whose first byte is "9".
  for (const char* date : {"95ZZZZ", "991232", "9", "961399"}) EXPECT_TRUE(isDatedField(date, CenturyWindow{})) << date;
  EXPECT_FALSE(isDatedField("261224", CenturyWindow{}));
}

TEST(CenturyWindow, TypedDateOrder) {
  struct Case {
    const char* a;
    const char* b;
    int unset;
    int eighty;
  } const cases[] = {
      {"980101", "261201", 1, -1},
      {"261231", "270114", -1, -1},
      {"000115", "270114", -1, -1},
      {"", "980101", -1, -1},
      {"", "000101", -1, -1},
      {"980101", "970101", 1, 1},
      {"991231", "000101", 1, -1},
      {"01-15-91", "980101", -1, 1},
      {"910105 ", "910105", 0, 0},
      {"790101", "800101", -1, 1},
      {"abc", "", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareDateValues(c.a, c.b, CenturyWindow{}), c.unset) << c.a << " " << c.b;
    EXPECT_EQ(compareDateValues(c.b, c.a, CenturyWindow{}), -c.unset) << c.b << " " << c.a;
    EXPECT_EQ(compareDateValues(c.a, c.b, CenturyWindow{80}), c.eighty) << c.a << " " << c.b;
    EXPECT_EQ(compareDateValues(c.b, c.a, CenturyWindow{80}), -c.eighty) << c.b << " " << c.a;
  }
}

TEST(CenturyWindow, CompactDatesAsDateTexts) {
  struct Case {
    std::string compact;
    std::string unset;
    std::string eighty;
  } const cases[] = {
      {"261201", "12-01-1926", "12-01-2026"},
      {"951105", "11-05-1995", "11-05-1995"},
      {"000115", "01-15-1900", "01-15-2000"},
      {"791231", "12-31-1979", "12-31-2079"},
      {"800101", "01-01-1980", "01-01-1980"},
      {std::string(6, '\0'), std::string("\0\0-\0\0-19\0\0", 10), std::string("\0\0-\0\0-19\0\0", 10)},
      {"", "--19", "--19"},
      {"2", "-2-192", "-2-192"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compactToDateText(c.compact, CenturyWindow{}), c.unset) << c.compact;
    EXPECT_EQ(compactToDateText(c.compact, CenturyWindow{80}), c.eighty) << c.compact;
  }
}

TEST(CenturyWindow, DatedRecordsFollowTheProgramsWindow) {
  LogRecord record;
  const auto setDate = [&record](const char* date) {
    for (int i = 0; i < kDateSize; ++i) record.date[static_cast<std::size_t>(i)] = static_cast<unsigned char>(date[i]);
  };
  setDate("261221");
  EXPECT_FALSE(isDated(record));
  setCenturyWindow(CenturyWindow{80});
  EXPECT_TRUE(isDated(record));
  setDate("9xxxxx");
  EXPECT_FALSE(isDated(record));
  setCenturyWindow(CenturyWindow{});
  EXPECT_TRUE(isDated(record));
}

// Runs startCenturyWindow with PIVOTYEAR as given (nullptr: unset) and
// gives what it wrote to standard error.
std::string startWith(const char* value, bool& started) {
  if (value == nullptr) {
    ::unsetenv("PIVOTYEAR");
  } else {
    ::setenv("PIVOTYEAR", value, 1);
  }
  const int saved = ::dup(STDERR_FILENO);
  const int capture = ::memfd_create("stderr", 0);
  ::dup2(capture, STDERR_FILENO);
  started = startCenturyWindow("mtally");
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string written(4096, '\0');
  const ssize_t got = ::pread(capture, written.data(), written.size(), 0);
  ::close(capture);
  ::unsetenv("PIVOTYEAR");
  written.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return written;
}

TEST(CenturyWindow, ProgramStartReadsTheVariable) {
  bool started = false;
  EXPECT_EQ(startWith(nullptr, started), "");
  EXPECT_TRUE(started);
  EXPECT_FALSE(centuryWindowSet());
  EXPECT_EQ(startWith("", started), "");
  EXPECT_TRUE(started);
  EXPECT_FALSE(centuryWindowSet());
  EXPECT_EQ(startWith("80", started), "");
  EXPECT_TRUE(started);
  EXPECT_EQ(centuryWindow().pivot, 80);

  for (const char* bad : {"ab", "0", "100", "7x", " ", "  "}) {
    setCenturyWindow(CenturyWindow{80});
    const std::string message = startWith(bad, started);
    EXPECT_FALSE(started) << bad;
    EXPECT_FALSE(centuryWindowSet()) << bad;
    EXPECT_EQ(message.rfind("mtally: PIVOTYEAR=\"", 0), 0u) << message;
    EXPECT_NE(message.find("01 to 99"), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
  }
  setCenturyWindow(CenturyWindow{});
}

}  // namespace
