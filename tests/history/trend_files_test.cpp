// The trend report's page, JSON and CSV files written by mhistory on
// REPORTFORMATS, read back with Python's own parsers and held to the
// figures of the text report beside them; the files left out when the
// variable is unset, a bad value refused, a read-only file kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cp437.h"
#include "format_readers.h"
#include "log_builder.h"
#include "report_figures.h"
#include "test_support.h"
#include "trend_files.h"

namespace {

using namespace history_testing;
using format_readers::csvRows;
using format_readers::htmlTables;
using format_readers::jsonRead;
using testing_support::directoryNames;
using testing_support::programPath;
using testing_support::readFile;
using testing_support::RecordFields;
using testing_support::RunOptions;
using testing_support::runProgram;
using testing_support::RunResult;
using testing_support::sampleMailerConfiguration;
using testing_support::ScratchDir;
using testing_support::splitLines;
using testing_support::splitWords;
using testing_support::writeFile;
using Json = nlohmann::json;

namespace fs = std::filesystem;

constexpr const char* kToday = "1996-03-05";
constexpr const char* kReport = "TRENDS.065";
// An area whose name holds a comma and a code page 437 letter (0x84, a
// with diaeresis), one with markup characters.
const std::string kQuietArea = "OLD,\x84" "CHO";
const std::string kNewArea = "NEW<&>\"ECHO";

RunResult mhistory(const fs::path& dir, std::vector<std::string> arguments, RunOptions options = {}) {
  options.arguments = std::move(arguments);
  if (options.fakeDate.empty()) options.fakeDate = kToday;
  return runProgram(programPath("mhistory"), dir, options);
}

// Fourteen months of two areas and two links up to the report's day, an
// area and a link that fell silent in 1995, an area new in the last days.
std::string trendLog() {
  const std::int32_t first = dayNumberOf("01-01-1995");
  const std::int32_t today = dayNumberOf("03-05-1996");
  std::vector<RecordFields> records =
      planRecords({.firstDate = "01-01-1995", .days = today - first + 1, .areas = {"FIDONEWS", "LINUX"},
                   .nodes = {1, 2}, .seed = 7});
  for (std::int32_t day = first; day < first + 60; day += 2) {
    records.push_back({.date = compactDate(day), .area = kQuietArea, .zone = 2, .net = 250, .node = 5,
                       .traffic_count = 9});
  }
  for (std::int32_t day = today - 8; day <= today; ++day) {
    records.push_back({.date = compactDate(day), .area = kNewArea, .zone = 2, .net = 250, .node = 1,
                       .dup_count = 1, .traffic_count = 3});
  }
  return testing_support::logBytes(records);
}

// A scratch mailer directory with the store made from trendLog.
class TrendFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir_ / "hubmail.aut", sampleMailerConfiguration());
    writeFile(dir_ / "HUBMAIL.DL3", trendLog());
    const RunResult made = mhistory(dir_.path(), {"update"});
    ASSERT_EQ(made.exitStatus, 0) << made.errors;
  }
  RunResult report(const std::string& formats, std::vector<std::string> words = {"report"}) {
    RunOptions options;
    options.environment = {{"REPORTFORMATS", formats}};
    return mhistory(dir_.path(), std::move(words), options);
  }
  ScratchDir dir_;
};

// "03-05-1996" as "1996-03-05".
std::string isoOf(const std::string& date) {
  return date.substr(6, 4) + "-" + date.substr(0, 2) + "-" + date.substr(3, 2);
}

// "+12%" as 12; "new" and "-" as null.
Json percentOf(const std::string& text) {
  if (text == "new" || text == "-") return nullptr;
  return std::stoll(text.substr(0, text.size() - 1));
}

std::string csvPercent(const std::string& text) {
  const Json percent = percentOf(text);
  return percent.is_null() ? std::string() : std::to_string(percent.get<long long>());
}

// The text report's tables as their words: the month table's rows (the
// month's label as one word) and the area table's.
struct TextTables {
  std::vector<std::vector<std::string>> months, areas;
  std::vector<std::string> fresh, quiet, silent;  // the names listed
};

TextTables textTables(const std::string& text) {
  TextTables tables;
  const std::vector<std::string> lines = splitLines(text);
  enum { None, Months, Areas, Fresh, Quiet, Silent } part = None;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string& line = lines[k];
    if (line.rfind(" Month ", 0) == 0) {
      part = Months, ++k;
    } else if (line.rfind(" Area ", 0) == 0) {
      part = Areas, ++k;
    } else if (line.rfind(" New areas", 0) == 0) {
      part = Fresh;
    } else if (line.rfind(" Areas gone quiet", 0) == 0) {
      part = Quiet;
    } else if (line.rfind(" Links gone silent", 0) == 0) {
      part = Silent;
    } else if (line.rfind("---", 0) == 0 || line.rfind("===", 0) == 0) {
      part = None;
    } else if (part == Months) {
      std::vector<std::string> words = splitWords(line);
      words[0] += " " + words[1];
      words.erase(words.begin() + 1);
      tables.months.push_back(words);
    } else if (part == Areas) {
      tables.areas.push_back(splitWords(line));
    } else if (part == Fresh || part == Quiet || part == Silent) {
      const std::string name = splitWords(line)[0];
      (part == Fresh ? tables.fresh : part == Quiet ? tables.quiet : tables.silent).push_back(name);
    }
  }
  return tables;
}

TEST_F(TrendFiles, EachFormatHoldsTheFiguresOfTheTextReport) {
  const RunResult result = report(" JSON, csv ,Html");
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  const std::string text = readFile(dir_ / kReport);
  const TextTables tables = textTables(text);
  ASSERT_EQ(tables.months.size(), 13u) << text;
  ASSERT_EQ(tables.areas.size(), 4u) << text;  // the quiet area too, seen in the months read
  // The changes this log was built to show.
  EXPECT_EQ(tables.fresh, std::vector<std::string>{"NEW<&>\"ECHO"});
  EXPECT_EQ(tables.quiet, std::vector<std::string>{kQuietArea});
  EXPECT_EQ(tables.silent, std::vector<std::string>{"2:250/5"});

  const Json json = jsonRead(dir_ / (std::string(kReport) + ".json"));
  ASSERT_TRUE(json.is_object());
  EXPECT_EQ(json["meta"]["report"], kReport);
  EXPECT_EQ(json["meta"]["program"], "mhistory");
  EXPECT_EQ(json["meta"]["system"], "1:100/1");
  EXPECT_EQ(json["meta"]["period"]["first"], "1995-03-01");
  EXPECT_EQ(json["meta"]["period"]["last"], kToday);
  EXPECT_EQ(json["meta"]["period"]["months"], 13);
  EXPECT_EQ(json["meta"]["store"]["first"], "1995-01-01");
  EXPECT_EQ(json["meta"]["store"]["last"], kToday);
  EXPECT_EQ(json["meta"]["generated"], "1996-03-05T12:00:00+00:00");
  EXPECT_EQ(json["meta"]["generatedText"], "03-05-1996 12:00");
  EXPECT_EQ(json["meta"]["quietDays"], 90);
  const Json months = csvRows(dir_ / (std::string(kReport) + ".months.csv"));
  const Json page = htmlTables(dir_ / (std::string(kReport) + ".html"));
  ASSERT_EQ(json["months"].size(), tables.months.size());
  ASSERT_EQ(months.size(), tables.months.size() + 1);
  ASSERT_EQ(page["month-table"].size(), tables.months.size() + 1);
  EXPECT_EQ(months[0][0], "month");
  for (std::size_t k = 0; k < tables.months.size(); ++k) {
    const std::vector<std::string>& words = tables.months[k];
    SCOPED_TRACE(words[0]);
    ASSERT_EQ(words.size(), 7u);
    const bool toDate = words[0].back() == '*';
    const std::string label = toDate ? words[0].substr(0, words[0].size() - 1) : words[0];
    const Json& entry = json["months"][k];
    EXPECT_EQ(entry["label"], label);
    EXPECT_EQ(entry["toDate"], toDate);
    EXPECT_EQ(entry["traffic"], std::stoll(words[1]));
    EXPECT_EQ(entry["dups"], std::stoll(words[2]));
    EXPECT_EQ(entry["areaCount"], std::stoll(words[3]));
    EXPECT_EQ(entry["linkCount"], std::stoll(words[4]));
    EXPECT_EQ(entry["changeMonthBefore"], percentOf(words[5]));
    EXPECT_EQ(entry["changeYearBefore"], percentOf(words[6]));
    const Json& row = months[k + 1];
    EXPECT_EQ(row[1], label);
    EXPECT_EQ(row[2], toDate ? "yes" : "no");
    for (int column : {3, 4, 5, 6}) EXPECT_EQ(row[column], words[column - 2]) << column;
    EXPECT_EQ(row[9], csvPercent(words[5]));
    EXPECT_EQ(row[11], csvPercent(words[6]));
    // The page's rows are the text report's words.
    Json cells = page["month-table"][k + 1];
    EXPECT_EQ(cells, Json(words));
  }
  // The month to date is set against the same days of the earlier months;
  // every other month against the whole months.
  EXPECT_EQ(json["months"][1]["monthBefore"], json["months"][0]["traffic"]);
  EXPECT_LT(json["months"][12]["monthBefore"], json["months"][11]["traffic"]);
  EXPECT_LT(json["months"][12]["yearBefore"], json["months"][0]["traffic"]);

  const Json areas = csvRows(dir_ / (std::string(kReport) + ".areas.csv"));
  ASSERT_EQ(json["areas"].size(), tables.areas.size());
  ASSERT_EQ(areas.size(), tables.areas.size() + 1);
  ASSERT_EQ(page["area-table"].size(), tables.areas.size() + 1);
  EXPECT_EQ(areas[0].size(), 8u + 13u);
  EXPECT_EQ(areas[0][8], "1995-03");
  EXPECT_EQ(areas[0][20], "1996-03");
  std::int64_t areaTraffic = 0;
  for (std::size_t k = 0; k < tables.areas.size(); ++k) {
    const std::vector<std::string>& words = tables.areas[k];
    const std::string name = codePage437ToUtf8(words[0]);
    SCOPED_TRACE(name);
    const Json& entry = json["areas"][k];
    EXPECT_EQ(entry["rank"], k + 1);
    EXPECT_EQ(entry["area"], name);
    EXPECT_EQ(entry["firstSeen"], isoOf(words[1]));
    EXPECT_EQ(entry["lastSeen"], isoOf(words[2]));
    EXPECT_EQ(entry["days"], std::stoll(words[3]));
    EXPECT_EQ(entry["trendText"], words.back());
    EXPECT_EQ(entry["trend"], words.back() == "gone" ? Json(-100) : percentOf(words.back()));
    ASSERT_EQ(entry["monthTraffic"].size(), 13u);
    std::int64_t sum = 0;
    for (const Json& traffic : entry["monthTraffic"]) sum += traffic.get<std::int64_t>();
    EXPECT_EQ(entry["traffic"], sum);
    areaTraffic += sum;
    const Json& row = areas[k + 1];
    EXPECT_EQ(row[1], name);
    EXPECT_EQ(row[2], isoOf(words[1]));
    EXPECT_EQ(row[4], words[3]);
    EXPECT_EQ(row[6], words.back() == "gone" ? "-100" : csvPercent(words.back()));
    EXPECT_EQ(row[7], name == kNewArea ? "yes" : "no");
    for (std::size_t m = 0; m < 13; ++m) EXPECT_EQ(row[8 + m], std::to_string(entry["monthTraffic"][m].get<long>()));
    const Json& cells = page["area-table"][k + 1];
    EXPECT_EQ(cells[0], name);
    EXPECT_EQ(cells[1], words[1]);
    EXPECT_EQ(cells[3], words[3]);
    EXPECT_EQ(cells[5], words.back());
  }
  // With no filter, the areas' months add up to the months' traffic.
  std::int64_t monthTraffic = 0;
  for (const Json& month : json["months"]) monthTraffic += month["traffic"].get<std::int64_t>();
  EXPECT_EQ(areaTraffic, monthTraffic);

  const std::string quietUtf8 = codePage437ToUtf8(kQuietArea);
  EXPECT_EQ(json["newAreas"], Json::parse(R"([{"area": "NEW<&>\"ECHO", "firstSeen": "1996-02-26"}])"));
  EXPECT_EQ(json["quietAreas"], Json::array({{{"area", quietUtf8}, {"lastSeen", "1995-02-28"}}}));
  EXPECT_EQ(json["silentLinks"],
            Json::parse(R"([{"address": "2:250/5", "zone": 2, "net": 250, "node": 5, "point": 0,
                             "lastSeen": "1995-02-28"}])"));
  EXPECT_EQ(csvRows(dir_ / (std::string(kReport) + ".quiet.csv")),
            Json::array({{"kind", "name", "last_seen"}, {"area", quietUtf8, "1995-02-28"},
                         {"link", "2:250/5", "1995-02-28"}}));
  EXPECT_EQ(page["new-table"], Json::parse(R"([["Area", "First seen"], ["NEW<&>\"ECHO", "02-26-1996"]])"));
  EXPECT_EQ(page["quiet-table"], Json::array({{"Area", "Last seen"}, {quietUtf8, "02-28-1995"}}));
  EXPECT_EQ(page["silent-table"], Json::parse(R"([["Link", "Last seen"], ["2:250/5", "02-28-1995"]])"));
  // The CSV files end their lines in CR LF, the page carries its chart.
  const std::string csv = readFile(dir_ / (std::string(kReport) + ".months.csv"));
  EXPECT_NE(csv.find(",change_year_before\r\n1995-03,"), std::string::npos) << csv;
  const std::string html = readFile(dir_ / (std::string(kReport) + ".html"));
  EXPECT_NE(html.find("<svg class=\"chart columns\""), std::string::npos);
  EXPECT_NE(html.find("NEW&lt;&amp;&gt;&quot;ECHO"), std::string::npos);
}

TEST_F(TrendFiles, UnsetOrEmptyWritesTheTextReportAlone) {
  const std::string before = readFile(dir_ / "mtally.db");
  for (const char* value : {"", " "}) {
    SCOPED_TRACE(value);
    const RunResult result = report(value);
    ASSERT_EQ(result.exitStatus, 0) << result.errors;
    EXPECT_EQ(directoryNames(dir_.path()),
              (std::vector<std::string>{"HUBMAIL.DL3", kReport, "hubmail.aut", "mtally.db"}));
  }
  const RunResult unset = mhistory(dir_.path(), {"report"});
  ASSERT_EQ(unset.exitStatus, 0) << unset.errors;
  EXPECT_EQ(directoryNames(dir_.path()),
            (std::vector<std::string>{"HUBMAIL.DL3", kReport, "hubmail.aut", "mtally.db"}));
  EXPECT_EQ(readFile(dir_ / "mtally.db"), before);
}

TEST_F(TrendFiles, ABadValueIsRefusedBeforeAnyFileIsTouched) {
  const std::string store = readFile(dir_ / "mtally.db");
  const std::vector<std::string> names = directoryNames(dir_.path());
  for (const char* value : {"xml", "json,,csv", "html;json", "csv,pdf"}) {
    for (const char* command : {"report", "update"}) {
      SCOPED_TRACE(std::string(value) + " " + command);
      const RunResult result = report(value, {command});
      EXPECT_EQ(result.exitStatus, 2);
      EXPECT_EQ(result.output, "");
      EXPECT_NE(result.errors.find("mhistory: REPORTFORMATS: \""), std::string::npos) << result.errors;
      EXPECT_NE(result.errors.find("takes a comma list of html, json and csv"), std::string::npos) << result.errors;
      EXPECT_EQ(directoryNames(dir_.path()), names);
      EXPECT_EQ(readFile(dir_ / "mtally.db"), store);
    }
  }
}

TEST_F(TrendFiles, AReadOnlyFileKeepsItsNameAndTheOthersAreWritten) {
  const fs::path json = dir_ / (std::string(kReport) + ".json");
  writeFile(json, "last month's figures");
  fs::permissions(json, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const RunResult result = report("json,csv,html");
  EXPECT_EQ(result.exitStatus, 75) << result.errors;
  EXPECT_EQ(readFile(json), "last month's figures");
  EXPECT_NE(result.errors.find(std::string(kReport) + ".json exists and is read-only, so it is not replaced"),
            std::string::npos)
      << result.errors;
  for (const char* tail : {"", ".html", ".months.csv", ".areas.csv", ".quiet.csv"}) {
    EXPECT_TRUE(fs::exists(dir_ / (std::string(kReport) + tail))) << tail;
  }
}

}  // namespace

namespace {

// Figures built by hand: five months shown after the twelve before them.
TrendData handData() {
  TrendData data;
  data.shownMonths = 5;
  const std::int32_t first = 1995 * 12;  // Jan 1995
  for (std::int32_t k = 0; k < 17; ++k) {
    data.months.push_back({.month = first + k, .traffic = k < 12 ? 0 : 10 * k, .dups = 1, .areas = 1, .links = 1});
  }
  data.toDateTraffic.assign(17, 0);
  data.toDateTraffic[15] = 40;
  data.toDateTraffic[16] = 30;
  data.toDateDups.assign(17, 0);
  data.areas.push_back({.name = "GONE", .firstDay = 1, .lastDay = 2, .days = 2, .monthTraffic = {5, 5, 0, 0, 0},
                        .traffic = 10});
  data.areas.push_back({.name = "A\"B,C", .firstDay = 3, .lastDay = 4, .days = 2, .monthTraffic = {0, 0, 3, 4, 1},
                        .traffic = 8});
  return data;
}

TEST(TrendFileTables, ChangesWithoutAnEarlierFigureAreNullAndAGoneAreaIsMinus100) {
  const TrendData data = handData();
  const TrendTexts texts{.reportName = "TRENDS.140", .system = "", .filters = "", .madeAt = "05-20-1996 08:00"};
  const TrendSource source{.data = data, .texts = texts, .today = dayNumberOf("05-20-1996"), .madeIso = "x"};
  const Json json = Json::parse(trendJson(source));
  EXPECT_EQ(json["meta"]["system"], nullptr);
  ASSERT_EQ(json["months"].size(), 5u);
  // Jan 1996 against an empty Dec 1995 and Jan 1995: "new" in the text.
  EXPECT_EQ(json["months"][0]["changeMonthBefore"], nullptr);
  EXPECT_EQ(json["months"][0]["changeYearBefore"], nullptr);
  EXPECT_EQ(json["months"][1]["changeMonthBefore"], 8);  // 130 against 120
  // May 1996 to date: 30 against April's 40 to the same day.
  EXPECT_EQ(json["months"][4]["compared"], 30);
  EXPECT_EQ(json["months"][4]["monthBefore"], 40);
  EXPECT_EQ(json["months"][4]["changeMonthBefore"], -25);
  EXPECT_EQ(json["areas"][0]["area"], "GONE");
  EXPECT_EQ(json["areas"][0]["trendText"], "gone");
  EXPECT_EQ(json["areas"][0]["trend"], -100);
  EXPECT_EQ(json["areas"][1]["trendText"], "new");
  EXPECT_EQ(json["areas"][1]["trend"], nullptr);
  EXPECT_EQ(json["areas"][0]["firstSeen"], isoDate(1));

  const auto tables = trendCsvTables(source);
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_EQ(tables[1].first, "areas");
  const std::string& areas = tables[1].second;
  EXPECT_NE(areas.find("\r\n2,\"A\"\"B,C\","), std::string::npos) << areas;
  EXPECT_NE(areas.find(",-100,no,5,5,0,0,0\r\n"), std::string::npos) << areas;
  EXPECT_EQ(tables[0].second.substr(tables[0].second.find("\r\n") + 2, 28), "1996-01,Jan 1996,no,120,1,1,");
  EXPECT_EQ(trendFormatFileNames("TRENDS.140", ReportFormats{.html = true, .json = true, .csv = true}),
            (std::vector<std::string>{"TRENDS.140.html", "TRENDS.140.json", "TRENDS.140.months.csv",
                                      "TRENDS.140.areas.csv", "TRENDS.140.quiet.csv"}));
}

}  // namespace
