#include "report_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "console.h"
#include "failure.h"
#include "usage_text.h"

namespace {

constexpr const char* kWednesday = "11-15-1995";
constexpr const char* kSpanLine = "HUBMAIL.DL3 contains records from 910101 through 911231.";
constexpr const char* kStartQuestion = "What is the Starting Date (YYMMDD) for this report? ";
constexpr const char* kEndQuestion = "What is the Ending Date (YYMMDD) for this report? ";
constexpr const char* kFormatQuestion = "What report format, (S)ummary or (D)etailed? ";

// Runs buildReportRequest on a memory console of 25 x 80 whose keyboard
// gives `answers`; the log spans 910101 to 911231.
class ReportRequestTest : public ::testing::Test {
 protected:
  // The exit code of the ProgramStop, or -1 when the request was built.
  int build(const std::string& commandText, const std::string& answers = "", const std::string& today = kWednesday) {
    startMemoryConsole(25, 80, answers);
    try {
      buildReportRequest(request_, commandText, logSpan_, today);
    } catch (const ProgramStop& stop) {
      return stop.exitCode;
    }
    return -1;
  }

  bool dialogueRan() const { return consoleTranscript().find(kSpanLine) != std::string::npos; }

  ReportRequest request_;
  LogSpan logSpan_{"910101", "911231"};
};

TEST_F(ReportRequestTest, OptionWordsAndTheirOrder) {
  struct Case {
    const char* command;
    const char* answers;  // for the dialogue, when it runs
    bool dialogue;
    const char* moduleName;
    const char* reportSuffix;
    const char* periodKind;
    bool dupsOnly;
    const char* startDate;
    const char* endDate;
  };
  const char* detailed = "910105\n910120\nD\n";
  const char* summary = "910105\n910120\nS\n";
  const Case cases[] = {
      {"", detailed, true, "DETAIL2", "_DET", "USER", false, "910105", "910120"},
      {"   ", summary, true, "SUMMARY2", "_DET", "USER", false, "910105", "910120"},
      {"S DUPS", summary, true, "SUMMARY2", "_DUP", "USER", true, "910105", "910120"},
      {"DUPS S", summary, true, "SUMMARY2", "_SUM", "USER", true, "910105", "910120"},
      {"DUPS D", summary, true, "SUMMARY2", "_DET", "USER", true, "910105", "910120"},
      {"S", detailed, true, "DETAIL2", "_SUM", "USER", false, "910105", "910120"},
      {"D", summary, true, "SUMMARY2", "_DET", "USER", false, "910105", "910120"},
      {"DUPS", detailed, true, "DETAIL2", "_DUP", "USER", true, "910105", "910120"},
      {"Y S", "", false, "SUMMARY2", "_SUM", "Y", false, "951114", "951114"},
      {"S Y", "", false, "SUMMARY2", "_SUM", "Y", false, "951114", "951114"},
      {"-dups/y", "", false, "DETAIL2", "_DUP", "Y", true, "951114", "951114"},
      {"W S", "", false, "DETAIL2", "_DET", "W", false, "951105", "951112"},
      {"W H", "", false, "DETAIL2", "_DET", "W", false, "951105", "951112"},
      {"W", "", false, "DETAIL2", "_DET", "W", false, "951105", "951112"},
      {"s w/0", "", false, "SUMMARY2", "_SUM", "W", false, "951105", "951112"},
      {"S W/0", "", false, "SUMMARY2", "_SUM", "W", false, "951105", "951112"},
      {"W/3", "", false, "DETAIL2", "_DET", "W", false, "951101", "951108"},
      {"W/3X", "", false, "DETAIL2", "_DET", "W", false, "951101", "951108"},
      {"w-5", "", false, "DETAIL2", "_DET", "W", false, "951103", "951110"},
      {"W 6 W 1", "", false, "DETAIL2", "_DET", "W", false, "951106", "951113"},
      {"M", "", false, "DETAIL2", "_DET", "OCT", false, "10-01-1995", "10-31-1995"},
      {"dups m s", "", false, "SUMMARY2", "_SUM", "OCT", true, "10-01-1995", "10-31-1995"},
      {"Y W/3 M", "", false, "DETAIL2", "_DET", "OCT", false, "10-01-1995", "10-31-1995"},
      {"M Y", "", false, "DETAIL2", "_DET", "Y", false, "951114", "951114"},
  };
  for (const Case& c : cases) {
    request_ = ReportRequest{};
    ASSERT_EQ(build(c.command, c.answers), -1) << c.command;
    const ReportRequest& r = request_;
    EXPECT_EQ(dialogueRan(), c.dialogue) << c.command;
    EXPECT_EQ(r.moduleName, c.moduleName) << c.command;
    EXPECT_EQ(r.reportSuffix, c.reportSuffix) << c.command;
    EXPECT_EQ(r.periodKind, c.periodKind) << c.command;
    EXPECT_EQ(r.dupsOnly, c.dupsOnly) << c.command;
    EXPECT_EQ(r.startDate, c.startDate) << c.command;
    EXPECT_EQ(r.endDate, c.endDate) << c.command;
  }
}

TEST_F(ReportRequestTest, FirstHelpOrUndefinedWordEndsAtOnce) {
  struct Case {
    const char* command;
    int exitCode;
    const char* message;  // the undefined-word line, or "" for the usage
  };
  const Case cases[] = {
      {"H", 0, ""},
      {"?", 0, ""},
      {"h x", 0, ""},
      {"S W/3 ?", 0, ""},
      {"X H", 1, "X is not a defined command!"},
      {"x", 1, "X is not a defined command!"},
      {"YS", 1, "YS is not a defined command!"},
      {"DUPSX", 1, "DUPSX is not a defined command!"},
      {"S 3", 1, "3 is not a defined command!"},
  };
  for (const Case& c : cases) {
    request_ = ReportRequest{};
    EXPECT_EQ(build(c.command), c.exitCode) << c.command;
    const std::string screen = screenText();
    if (c.exitCode == 0) {
      EXPECT_EQ(screen.rfind("VALID COMMAND LINE OPTIONS:\n", 0), 0u) << c.command;
      EXPECT_EQ(screen.find("is not a defined command"), std::string::npos) << c.command;
      EXPECT_EQ(consoleBeeps(), 0) << c.command;
    } else {
      EXPECT_EQ(screen, std::string(c.message) + "\n") << c.command;
      EXPECT_EQ(consoleBeeps(), 1) << c.command;
    }
  }
}

TEST_F(ReportRequestTest, WordsBeforeAnUndefinedWordAreAppliedAndNoneAfter) {
  EXPECT_EQ(build("S DUPS Q Y"), 1);
  EXPECT_EQ(request_.moduleName, "SUMMARY2");
  EXPECT_TRUE(request_.dupsOnly);
  EXPECT_EQ(request_.periodKind, "USER");
  EXPECT_EQ(request_.startDate, "");
}

TEST_F(ReportRequestTest, UndefinedWordIsShownBelowWhatIsOnTheScreen) {
  startMemoryConsole(25, 80);
  printText("Initializing...");
  endLine();
  EXPECT_THROW(buildReportRequest(request_, "s zz", logSpan_, kWednesday), ProgramStop);
  EXPECT_EQ(screenText(), "Initializing...\nZZ is not a defined command!\n");
  EXPECT_EQ(cursorRow(), 3);
}

TEST_F(ReportRequestTest, UsageTextOnAClearedScreen) {
  startMemoryConsole(25, 80);
  printText("Initializing...");
  endLine();
  try {
    showUsage();
  } catch (const ProgramStop& stop) {
    EXPECT_EQ(stop.exitCode, 0);
  }
  const std::string& expected = testing_support::kUsageScreen;
  EXPECT_EQ(screenText(), expected);
  EXPECT_EQ(cursorRow(), 19);  // two empty lines end the text
  EXPECT_EQ(cursorColumn(), 1);
  EXPECT_EQ(consoleTranscript(), "Initializing...\n");
}

TEST(ReportPeriodTest, Yesterday) {
  struct Case {
    const char* today;
    const char* yesterday;
  };
  const Case cases[] = {{"11-15-1995", "951114"}, {"01-01-1992", "911231"}, {"03-01-1996", "960229"},
                        {"03-01-1995", "950228"}, {"01-01-2000", "991231"}, {"03-01-2000", "000229"},
                        {"12-22-2026", "261221"}};
  for (const Case& c : cases) {
    const ReportPeriod period = yesterdayPeriod(c.today);
    EXPECT_EQ(period.startDate, c.yesterday) << c.today;
    EXPECT_EQ(period.endDate, c.yesterday) << c.today;
  }
}

using namespace std::chrono;

std::string dateTextOf(sys_days day) {
  const year_month_day date{day};
  char text[16];
  std::snprintf(text, sizeof text, "%02u-%02u-%04d", static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(date.year()));
  return text;
}

std::string compactOf(sys_days day) {
  const year_month_day date{day};
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02u%02u", static_cast<int>(date.year()) % 100,
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

TEST(ReportPeriodTest, WeeklyEndsOnTheLastWeekdayNBeforeToday) {
  // A week of every weekday in the 1990s, one across a new year, and one
  // in the 2000s.
  const sys_days weeks[] = {sys_days{year{1995} / November / 12}, sys_days{year{1995} / December / 29},
                            sys_days{year{2026} / December / 20}};
  for (const sys_days first : weeks) {
    for (sys_days today = first; today < first + days{7}; today += days{1}) {
      for (unsigned n = 0; n <= 6; ++n) {
        sys_days end = today - days{1};
        while (weekday{end} != weekday{n}) end -= days{1};
        const ReportPeriod period = weeklyPeriod(dateTextOf(today), static_cast<int>(n));
        EXPECT_EQ(period.endDate, compactOf(end)) << dateTextOf(today) << " n=" << n;
        EXPECT_EQ(period.startDate, compactOf(end - days{7})) << dateTextOf(today) << " n=" << n;
      }
    }
  }
}

TEST(ReportPeriodTest, WeeklyOnAWednesday) {
  struct Case {
    int n;
    const char* start;
    const char* end;
  };
  // Sundays 10 and 3 days ago, Wednesdays 14 and 7, Fridays 12 and 5.
  const Case cases[] = {{0, "951105", "951112"}, {3, "951101", "951108"}, {5, "951103", "951110"}};
  for (const Case& c : cases) {
    const ReportPeriod period = weeklyPeriod(kWednesday, c.n);
    EXPECT_EQ(period.startDate, c.start) << c.n;
    EXPECT_EQ(period.endDate, c.end) << c.n;
  }
}

TEST(ReportPeriodTest, MonthlyIsThePreviousCalendarMonth) {
  struct Case {
    const char* today;
    const char* start;
    const char* end;
    const char* kind;
  };
  const Case cases[] = {
      {"01-15-1992", "12-01-1991", "12-31-1991", "DEC"}, {"03-10-1992", "02-01-1992", "02-29-1992", "FEB"},
      {"03-01-1995", "02-01-1995", "02-28-1995", "FEB"}, {"11-01-1995", "10-01-1995", "10-31-1995", "OCT"},
      {"01-01-1996", "12-01-1995", "12-31-1995", "DEC"}, {"01-31-1911", "12-01-1910", "12-31-1910", "DEC"},
      {"10-31-1999", "09-01-1999", "09-30-1999", "SEP"}, {"01-15-2027", "12-01-2026", "12-31-2026", "DEC"},
      {"01-15-2000", "12-01-1999", "12-31-1999", "DEC"}, {"01-15-2001", "12-01-2000", "12-31-2000", "DEC"},
      {"03-10-2024", "02-01-2024", "02-29-2024", "FEB"}, {"03-01-2000", "02-01-2000", "02-29-2000", "FEB"},
      {"12-22-2026", "11-01-2026", "11-30-2026", "NOV"}, {"01-01-2010", "12-01-2009", "12-31-2009", "DEC"},
  };
  for (const Case& c : cases) {
    const ReportPeriod period = monthlyPeriod(c.today);
    EXPECT_EQ(period.startDate, c.start) << c.today;
    EXPECT_EQ(period.endDate, c.end) << c.today;
  }
  for (const Case& c : cases) {
    ReportRequest request;
    startMemoryConsole(25, 80);
    buildReportRequest(request, "m", LogSpan{}, c.today);
    EXPECT_EQ(request.periodKind, c.kind) << c.today;
    EXPECT_EQ(request.startDate, c.start) << c.today;
  }
}

TEST(ReportPeriodTest, DayNumberAfterWOutsideSixteenBitsIsOverflow) {
  ReportRequest request;
  startMemoryConsole(25, 80);
  try {
    buildReportRequest(request, "w/99999", LogSpan{}, kWednesday);
    ADD_FAILURE() << "no error";
  } catch (const RunError& error) {
    EXPECT_EQ(error.number, kErrOverflow);
  }
}

TEST_F(ReportRequestTest, DialogueScreen) {
  ASSERT_EQ(build("", "910105\n910120\ns\n"), -1);
  EXPECT_EQ(consoleTranscript(), std::string(kSpanLine) + "\n\n" + kStartQuestion + "910105\n" + kEndQuestion +
                                     "910120\n" + kFormatQuestion + "s\n");
  EXPECT_EQ(screenText(), "");  // cleared at the end
  EXPECT_EQ(request_.moduleName, "SUMMARY2");
}

TEST_F(ReportRequestTest, DialogueClampsTheDatesToTheLog) {
  struct Case {
    const char* start;
    const char* end;
    const char* startDate;
    const char* endDate;
  };
  const Case cases[] = {
      {"", "", "910101", ""},
      {"01-15-91", "911215", "910101", "911215"},
      {"910105", "911231", "910105", "911231"},
      {"900101", "991231", "910101", "911231"},
      {"910105 ", "  911201, later", "910105 ", "911201"},
      {"\"910301\" x", "abc", "910301", "abc"},
  };
  for (const Case& c : cases) {
    request_ = ReportRequest{};
    ASSERT_EQ(build("", std::string(c.start) + "\n" + c.end + "\nD\n"), -1) << c.start;
    EXPECT_EQ(request_.startDate, c.startDate) << c.start;
    EXPECT_EQ(request_.endDate, c.endDate) << c.end;
  }
}

TEST_F(ReportRequestTest, DialogueWithAnEmptyLog) {
  startMemoryConsole(25, 80, "\n\nd\n");
  ASSERT_NO_THROW(buildReportRequest(request_, "", LogSpan{}, kWednesday));
  EXPECT_EQ(consoleTranscript().substr(0, 47), "HUBMAIL.DL3 contains records from  through .\n\nW");
  EXPECT_EQ(request_.startDate, "");
  EXPECT_EQ(request_.endDate, "");
}

TEST_F(ReportRequestTest, FormatQuestionIsAskedAgainOnRow5) {
  ASSERT_EQ(build("", "910105\n910120\nx\ns \nSUMMARY\n s\n"), -1);
  EXPECT_EQ(request_.moduleName, "SUMMARY2");
  // Each rejected answer is covered by 50 blanks; what lies beyond them
  // stays on the screen.
  const std::string row5 = std::string(kFormatQuestion) + " s" + std::string(3, ' ') + "RY";
  EXPECT_EQ(consoleTranscript(),
            std::string(kSpanLine) + "\n\n" + kStartQuestion + "910105\n" + kEndQuestion + "910120\n" + row5 + "\n");
}

TEST_F(ReportRequestTest, EndOfInputWhileAQuestionWaitsIsInputPastEnd) {
  const char* cases[] = {"", "910105\n", "910105\n910120\n", "910105\n910120\nx\nsummary\n"};
  for (const char* answers : cases) {
    try {
      build("", answers);
      ADD_FAILURE() << "no error for " << answers;
    } catch (const RunError& error) {
      EXPECT_EQ(error.number, kErrInputPastEnd) << answers;
    }
  }
}

}  // namespace
