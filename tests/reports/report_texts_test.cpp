// DETAIL2 and SUMMARY2 on DL3.TST fixtures written here from dated
// records: the header's filters and periods, and the area names and
// configuration texts shown in code page 437, in the file and on a terminal.
#include "report_tables_support.h"

namespace {

using namespace report_tables;

TEST_F(ReportTables, TheHeaderNamesTheFiltersInForce) {
  writeFile(dir_ / "DL3.TST", sortedExtract(februaryFixture()));
  struct Case {
    std::map<std::string, std::string> environment;
    std::string name;
    std::string filters;  // "" for no line
  };
  const Case cases[] = {
      {{}, "FEB_SUM.069", ""},
      {{{"ONLYNET", "-5"}}, "FEB_SUM.069", ""},
      {{{"MAXZONE", "3"}, {"MINZONE", "1"}, {"ONLYNET", "250"}}, "FEB_SUM.069", " Filters  Zones 1 to 3, net 250 only"},
      {{{"MAXZONE", "abc"}}, "FEB_SUM.069", " Filters  Zone 0 only (MAXZONE \"abc\" reads as 0)"},
      {{}, "FEB_DUP.069", " Filters  Areas with duplicates only"},
      {{{"ONLYNET", "250"}}, "FEB_DUP.069", " Filters  Net 250 only, areas with duplicates only"},
  };
  for (const Case& c : cases) {
    for (const char* module : {"SUMMARY2", "DETAIL2"}) {
      const RunResult result = runFebruary(module, c.name, c.environment);
      ASSERT_EQ(result.exitStatus, 0) << result.errors;
      const std::vector<std::string> head = splitLines(result.output);
      EXPECT_EQ(head[3], " Period   02-01-1995 through 02-28-1995, 28 days");
      EXPECT_EQ(head[4], c.filters.empty() ? std::string(79, '=') : c.filters) << module << " " << c.filters;
    }
  }
  // A limit out of range stops the module as it stops mtally, before any
  // report is written.
  const RunResult refused = runFebruary("SUMMARY2", "FEB_SUM.069", {{"MAXZONE", "40000"}});
  EXPECT_EQ(refused.exitStatus, 6);
  EXPECT_EQ(refused.output, "");
  EXPECT_NE(refused.errors.find("Error 6"), std::string::npos) << refused.errors;
  EXPECT_EQ(names(), (std::vector<std::string>{"DL3.TST", "FEB_DUP.069", "FEB_SUM.069"}));
}

TEST_F(ReportTables, PeriodsThatCannotBePlacedAreSaidInWords) {
  writeFile(dir_ / "DL3.TST", sortedExtract(februaryFixture()));
  struct Case {
    const char* first;
    const char* last;
    std::string periodLine;
    std::string nextLine;
  };
  const Case cases[] = {
      {"  -  -19  ", "06-29-1995", " Period   not placed: no log record on or after the start date",
       std::string(79, '=')},
      {"06-01-1995", "05-28-1995", " Period   not placed: the end date lies before the start date",
       "          (start 06-01-1995, end 05-28-1995)"},
  };
  for (const Case& c : cases) {
    for (const char* module : {"SUMMARY2", "DETAIL2"}) {
      const RunResult result = run(module, {c.first, c.last, "2", "250", "1", "JUN_SUM.069"});
      EXPECT_EQ(result.exitStatus, 0) << result.errors;
      const std::vector<std::string> report = splitLines(result.output);
      ASSERT_GT(report.size(), 4u);
      EXPECT_EQ(report[3], c.periodLine) << module;
      EXPECT_EQ(report[4], c.nextLine) << module;
      EXPECT_EQ(result.output.find("-19 "), std::string::npos) << module;
      EXPECT_EQ(result.output.find("through"), std::string::npos) << module;
      EXPECT_EQ(report.back().rfind(" Made ", 0), 0u) << module;
      if (std::string(module) == "SUMMARY2") {
        EXPECT_EQ(lineStarting(report, " Traffic by day"),
                  " Traffic by day: not shown, since the period cannot be placed.");
        for (const std::string& row : tableRows(report, " Address")) EXPECT_EQ(splitWords(row)[5], "-") << row;
      }
    }
  }
}

TEST_F(ReportTables, AreaNamesKeepCodePage437AndShowControlBytesAsQuestionMarks) {
  const std::vector<Rec> fixture = {
      {{2, 250, 1, 0}, "CAF\x82", compact(1995, 2, 1), 30, 0},
      {{2, 250, 1, 0},
       "\x9B"
       "2J",
       compact(1995, 2, 2),
       20,
       0},
      {{2, 250, 1, 0},
       "A\x01"
       "B\x7F",
       compact(1995, 2, 3),
       10,
       0},
      {{2, 250, 1, 0}, "\x1B[2J", compact(1995, 2, 4), 5, 0},
  };
  writeFile(dir_ / "DL3.TST", sortedExtract(fixture));
  for (const char* module : {"SUMMARY2", "DETAIL2"}) {
    const RunResult result = run(module, {"02-01-1995", "02-28-1995", "2", "250", "1", "FEB_SUM.069"});
    ASSERT_EQ(result.exitStatus, 0) << result.errors;
    const std::string file = readFile(dir_ / "FEB_SUM.069");
    EXPECT_EQ(file, result.output) << module;  // not a terminal: the file's bytes
    expectPlainLines(file);
    EXPECT_NE(file.find("CAF\x82"), std::string::npos) << module;
    EXPECT_NE(file.find("\x9B"
                        "2J"),
              std::string::npos)
        << module;
    EXPECT_NE(file.find("A?B?"), std::string::npos) << module;
    EXPECT_NE(file.find("?[2J"), std::string::npos) << module;
    EXPECT_EQ(file.find('\x1B'), std::string::npos) << module;

    testing_support::PtyOptions options;
    options.arguments = {"02-01-1995", "02-28-1995", "2", "250", "1", "FEB_SUM.069"};
    options.rows = 50;
    options.fakeDate = "1995-03-10";
    const testing_support::PtyResult shown = testing_support::runOnPty(programPath(module), dir_.path(), options);
    ASSERT_FALSE(shown.timedOut);
    EXPECT_EQ(shown.exitStatus, 0);
    EXPECT_NE(shown.output.find("CAF\xC3\xA9"), std::string::npos) << module;  // é
    EXPECT_NE(shown.output.find("\xC2\xA2"
                                "2J"),
              std::string::npos)
        << module;  // ¢, not an 8-bit CSI
    EXPECT_NE(shown.output.find("A?B?"), std::string::npos) << module;
    EXPECT_EQ(shown.output.find('\x1B'), std::string::npos) << module;
    // Every byte from 0x80 up is part of a UTF-8 sequence.
    for (std::size_t i = 0; i < shown.output.size(); ++i) {
      const auto byte = static_cast<unsigned char>(shown.output[i]);
      if (byte < 0x80) continue;
      ASSERT_GE(byte, 0xC2) << module << " at " << i;
      const std::size_t length = byte >= 0xE0 ? 3 : 2;
      for (std::size_t k = 1; k < length; ++k) {
        ASSERT_EQ(static_cast<unsigned char>(shown.output[i + k]) & 0xC0, 0x80) << module << " at " << i;
      }
      i += length - 1;
    }
    // The report, then where it went.
    const std::size_t made = shown.output.rfind(" Made ");
    ASSERT_NE(made, std::string::npos);
    EXPECT_NE(shown.output.find("\nReport written to FEB_SUM.069\r\n", made), std::string::npos)
        << module << shown.output.substr(made);
    EXPECT_EQ(readFile(dir_ / "FEB_SUM.069"), file) << module;
  }
}

TEST_F(ReportTables, ConfigurationTextsKeepCodePage437AndShowControlBytesAsQuestionMarks) {
  writeFile(dir_ / "DL3.TST", sortedExtract(februaryFixture()));
  const std::vector<std::string> arguments = {"02-01-1995",
                                              "02-28-1995",
                                              "Z\x9B"
                                              "2J",
                                              "\x1B[2J",
                                              "N\x07\x7F",
                                              "FEB_SUM.069"};
  const RunResult result = run("SUMMARY2", arguments);
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  const std::vector<std::string> head = splitLines(result.output);
  EXPECT_EQ(head[2],
            " System   Z\x9B"
            "2J");
  EXPECT_EQ(head[3], "          ?[2J");
  EXPECT_EQ(head[4], "          N??");
  testing_support::PtyOptions options;
  options.arguments = arguments;
  options.fakeDate = "1995-03-10";
  const testing_support::PtyResult shown = testing_support::runOnPty(programPath("SUMMARY2"), dir_.path(), options);
  ASSERT_FALSE(shown.timedOut);
  EXPECT_NE(shown.output.find(" System   Z\xC2\xA2"
                              "2J\r\n          ?[2J\r\n          N??\r\n"),
            std::string::npos);
  EXPECT_EQ(shown.output.find('\x1B'), std::string::npos);
  EXPECT_EQ(shown.output.find('\x07'), std::string::npos);
}

}  // namespace
