// DETAIL2 and SUMMARY2 with REPORTFORMATS: the page and the data files
// beside the report, put in place under the report's own rules, and the
// text report exactly as without them.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "format_readers.h"
#include "test_support.h"

namespace {

using nlohmann::json;
using testing_support::directoryNames;
using testing_support::programPath;
using testing_support::readFile;
using testing_support::RecordFields;
using testing_support::recordString;
using testing_support::RunOptions;
using testing_support::runProgram;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::splitLines;
using testing_support::splitWords;
using testing_support::writeFile;

namespace fs = std::filesystem;

// An area of code page 437 letters and control bytes, and its UTF-8.
const std::string kOddArea = std::string("\x8E\x81\x01\x1B\x7F", 5);
const std::string kOddAreaUtf8 = "\xC3\x84\xC3\xBC\xE2\x98\xBA\xE2\x86\x90\xE2\x8C\x82";

// A sorted extract of `nodes` addresses in three areas over the days of
// February 1995.
std::string extract(int nodes) {
  std::vector<RecordFields> records;
  for (int node = 1; node <= nodes; ++node) {
    for (const std::string& area : {std::string("FIDONEWS"), std::string("UNIX"), kOddArea}) {
      for (int day = 1; day <= 28; day += 3) {
        RecordFields f;
        f.zone = 2;
        f.net = 250;
        f.node = static_cast<std::int16_t>(node);
        f.area = area;
        f.date = "9502" + std::string(day < 10 ? "0" : "") + std::to_string(day);
        f.traffic_count = static_cast<std::int16_t>(1 + (node * 7 + day) % 50);
        f.dup_count = static_cast<std::int16_t>(day % 3);
        records.push_back(f);
      }
    }
  }
  std::stable_sort(records.begin(), records.end(), [](const RecordFields& a, const RecordFields& b) {
    std::string x = a.area, y = b.area;
    x.resize(16, '\0');
    y.resize(16, '\0');
    return std::tie(a.node, x) < std::tie(b.node, y);
  });
  std::string bytes;
  for (const RecordFields& f : records) bytes += recordString(f);
  return bytes;
}

RunResult runModule(const ScratchDir& dir, const std::string& module, const std::string& name,
                    const std::string& formats) {
  RunOptions options;
  options.arguments = {"02-01-1995", "02-28-1995", "2", "250", "1", name};
  if (!formats.empty()) options.environment["REPORTFORMATS"] = formats;
  options.fakeDate = "1995-03-01";
  return runProgram(programPath(module), dir.path(), options);
}

// The numbers of a line of the text report that starts with `label`.
std::vector<std::string> wordsOfLine(const std::string& report, const std::string& label) {
  for (const std::string& line : splitLines(report)) {
    if (line.rfind(label, 0) == 0) return splitWords(line);
  }
  return {};
}

TEST(ReportFormatFiles, EachModuleWritesItsFilesBesideTheUnchangedReport) {
  struct Case {
    const char* module;
    const char* name;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"SUMMARY2",
       "FEB_SUM.059",
       {"DL3.TST", "FEB_SUM.059", "FEB_SUM.059.addresses.csv", "FEB_SUM.059.areas.csv", "FEB_SUM.059.days.csv",
        "FEB_SUM.059.html", "FEB_SUM.059.json"}},
      {"DETAIL2",
       "FEB_DET.059",
       {"DL3.TST", "FEB_DET.059", "FEB_DET.059.addresses.csv", "FEB_DET.059.areas.csv", "FEB_DET.059.days.csv",
        "FEB_DET.059.html", "FEB_DET.059.json", "FEB_DET.059.links.csv"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    ScratchDir plain, all;
    writeFile(plain / "DL3.TST", extract(5));
    writeFile(all / "DL3.TST", extract(5));
    const RunResult text = runModule(plain, c.module, c.name, "");
    const RunResult with = runModule(all, c.module, c.name, "html,json,csv");
    ASSERT_EQ(with.exitStatus, 0) << with.errors;
    EXPECT_EQ(with.errors, "");
    EXPECT_EQ(directoryNames(plain.path()), (std::vector<std::string>{"DL3.TST", c.name}));
    EXPECT_EQ(directoryNames(all.path()), c.files);
    // The text report and standard output are those of a run without.
    EXPECT_EQ(with.output, text.output);
    EXPECT_EQ(readFile(all / c.name), readFile(plain / c.name));

    // The data agree with the text report's totals.
    const json report = format_readers::jsonRead(all / (std::string(c.name) + ".json"));
    const std::vector<std::string> total =
        wordsOfLine(text.output, std::string(c.module) == "DETAIL2" ? " Grand total" : " Total  ");
    ASSERT_GE(total.size(), 3u) << text.output;
    const std::size_t trafficAt = std::string(c.module) == "DETAIL2" ? 2 : 2;
    EXPECT_EQ(report["totals"]["traffic"], std::stoll(total[trafficAt]));
    EXPECT_EQ(report["totals"]["records"], 5 * 3 * 10);
    EXPECT_EQ(report["meta"]["generated"].get<std::string>().substr(0, 16), "1995-03-01T12:00");
    EXPECT_EQ(report["days"].size(), 28u);
    // Each area with its links, whichever the report: the links' traffic
    // is the area's.
    ASSERT_EQ(report["areas"].size(), 3u);
    for (const json& area : report["areas"]) {
      std::int64_t traffic = 0;
      for (const json& link : area["links"]) traffic += link["traffic"].get<std::int64_t>();
      EXPECT_EQ(area["links"].size(), 5u);
      EXPECT_EQ(traffic, area["traffic"].get<std::int64_t>());
    }
    // The odd area by its UTF-8 name in all three formats.
    bool found = false;
    for (const json& area : report["areas"]) found = found || area["area"] == kOddAreaUtf8;
    EXPECT_TRUE(found);
    EXPECT_NE(readFile(all / (std::string(c.name) + ".areas.csv")).find("," + kOddAreaUtf8 + ","), std::string::npos);
    EXPECT_NE(readFile(all / (std::string(c.name) + ".html")).find(">" + kOddAreaUtf8 + "<"), std::string::npos);
  }
}

// The files are laid out on helper threads while the text report is
// written, or one after the other where the module has one processor: the
// same files either way, in the same order of writing.
TEST(ReportFormatFiles, OneProcessorOrManyWriteTheSameFiles) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  // The seconds of the time the files were made may differ between runs.
  const auto withoutSeconds = [](std::string text) {
    const std::string minute = "1995-03-01T12:00";
    for (std::size_t at = text.find(minute + ":"); at != std::string::npos; at = text.find(minute + ":", at + 1)) {
      text.erase(at + minute.size(), 3);
    }
    return text;
  };
  for (const auto& [module, name] : {std::pair{"SUMMARY2", "FEB_SUM.059"}, std::pair{"DETAIL2", "FEB_DET.059"}}) {
    SCOPED_TRACE(module);
    ScratchDir many, single;
    writeFile(many / "DL3.TST", extract(40));
    writeFile(single / "DL3.TST", extract(40));
    const RunResult side = runModule(many, module, name, "html,json,csv");
    // The affinity is the child's too, through fork and exec.
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const RunResult alone = runModule(single, module, name, "html,json,csv");
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    ASSERT_EQ(side.exitStatus, 0) << side.errors;
    ASSERT_EQ(alone.exitStatus, 0) << alone.errors;
    EXPECT_EQ(side.output, alone.output);
    const std::vector<std::string> names = directoryNames(many.path());
    ASSERT_EQ(names, directoryNames(single.path()));
    EXPECT_EQ(names.size(), std::string(module) == "DETAIL2" ? 8u : 7u);
    for (const std::string& file : names) {
      EXPECT_EQ(withoutSeconds(readFile(many / file)), withoutSeconds(readFile(single / file))) << file;
    }
  }
}

TEST(ReportFormatFiles, AnUnknownWordIsRefusedBeforeTheReportIsMade) {
  for (const char* value : {"xml", "html,pdf", "html,,csv"}) {
    ScratchDir dir;
    writeFile(dir / "DL3.TST", extract(2));
    const RunResult result = runModule(dir, "SUMMARY2", "FEB_SUM.059", value);
    EXPECT_EQ(result.exitStatus, 2) << value;
    EXPECT_EQ(result.output, "") << value;
    EXPECT_NE(result.errors.find("SUMMARY2: REPORTFORMATS: "), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("takes a comma list of html, json and csv"), std::string::npos) << result.errors;
    EXPECT_EQ(directoryNames(dir.path()), (std::vector<std::string>{"DL3.TST"})) << value;
  }
}

TEST(ReportFormatFiles, AReadOnlyFileKeepsItsNameAndTheOthersAreWritten) {
  ScratchDir dir;
  writeFile(dir / "DL3.TST", extract(3));
  writeFile(dir / "FEB_SUM.059.html", "last month's page");
  fs::permissions(dir / "FEB_SUM.059.html", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const RunResult result = runModule(dir, "SUMMARY2", "FEB_SUM.059", "json,html,csv");
  EXPECT_EQ(result.exitStatus, 75) << result.errors;
  EXPECT_EQ(readFile(dir / "FEB_SUM.059.html"), "last month's page");
  EXPECT_NE(result.errors.find("FEB_SUM.059.html exists and is read-only, so it is not replaced; the new file is in "),
            std::string::npos)
      << result.errors;
  // The new page stays, whole, in the work file the message names.
  std::string workName;
  for (const std::string& name : directoryNames(dir.path())) {
    if (name.rfind("FEB_SUM.059.html.", 0) == 0) workName = name;
  }
  ASSERT_NE(workName, "");
  EXPECT_NE(result.errors.find(workName), std::string::npos);
  const std::string page = readFile(dir / workName);
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.find("</html>\n"), std::string::npos);
  for (const char* name : {"FEB_SUM.059", "FEB_SUM.059.json", "FEB_SUM.059.areas.csv", "FEB_SUM.059.days.csv",
                           "FEB_SUM.059.addresses.csv"}) {
    EXPECT_TRUE(fs::exists(dir / name)) << name;
  }
}

TEST(ReportFormatFiles, AFullDiskLeavesEachFileWholeOrAbsent) {
  ScratchDir whole;
  writeFile(whole / "DL3.TST", extract(60));
  ASSERT_EQ(runModule(whole, "DETAIL2", "FEB_DET.059", "html,json,csv").exitStatus, 0);
  // A limit on the size of a file just below the size of each file in
  // turn: the run stops at the first file that outgrows it.
  for (const std::string& target : directoryNames(whole.path())) {
    if (target == "DL3.TST" || fs::file_size(whole / target) <= 512) continue;
    const auto blocks = (fs::file_size(whole / target) - 1) / 512;
    SCOPED_TRACE(target + " " + std::to_string(blocks));
    ScratchDir dir;
    writeFile(dir / "DL3.TST", extract(60));
    RunOptions options;
    options.arguments = {"-c", "ulimit -f " + std::to_string(blocks) + "; exec '" + programPath("DETAIL2").string() +
                                   "' 02-01-1995 02-28-1995 2 250 1 FEB_DET.059"};
    options.environment["REPORTFORMATS"] = "html,json,csv";
    options.fakeDate = "1995-03-01";
    const RunResult result = runProgram("/bin/sh", dir.path(), options);
    EXPECT_EQ(result.exitStatus, 61) << result.errors;
    EXPECT_NE(result.errors.find("Error 61 writing FEB_DET.059"), std::string::npos) << result.errors;
    for (const std::string& name : directoryNames(dir.path())) {
      EXPECT_TRUE(fs::exists(whole / name)) << name << " is no file of the report";
      if (name != "DL3.TST" && fs::exists(whole / name)) {
        EXPECT_EQ(readFile(dir / name), readFile(whole / name)) << name;
      }
    }
  }
}

}  // namespace
