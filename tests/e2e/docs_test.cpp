// What the README and the man pages say the programs do, checked against
// runs of them and against the record they describe.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "log_record.h"
#include "test_support.h"
#include "version.h"

namespace {

using testing_support::logBytes;
using testing_support::programPath;
using testing_support::readFile;
using testing_support::RecordFields;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::sampleMailerConfiguration;
using testing_support::ScratchDir;
using testing_support::splitLines;
using testing_support::writeFile;

namespace fs = std::filesystem;

const fs::path kSource = MTALLY_SOURCE_DIR;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Two records a day of 02-12 to 02-14-1995: "s y" on 02-14 has a period.
std::string threeDays() {
  std::vector<RecordFields> records;
  for (const char* date : {"950212", "950212", "950213", "950213", "950214", "950214"}) {
    RecordFields f;
    f.date = date;
    records.push_back(f);
  }
  return logBytes(records);
}

RunResult runMtally(const ScratchDir& dir, std::vector<std::string> words) {
  RunOptions options;
  options.arguments = std::move(words);
  options.fakeDate = "1995-02-14";
  return testing_support::runProgram(programPath("mtally"), dir.path(), options);
}

// README: the exact name wins over a name in another case; only two names
// in other cases, without the exact one, stop the run.
TEST(Docs, TheExactNameWinsOverOneInAnotherCase) {
  ScratchDir dir;
  writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
  writeFile(dir / "HUBMAIL.DL3", threeDays());
  writeFile(dir / "hubmail.dl3", "not a log");
  const RunResult exact = runMtally(dir, {"s", "y"});
  EXPECT_EQ(exact.exitStatus, 0) << exact.output;
  EXPECT_EQ(fs::file_size(dir / "DL3.TST"), 2u * 41);

  ScratchDir other;
  writeFile(other / "hubmail.aut", sampleMailerConfiguration());
  writeFile(other / "Hubmail.dl3", threeDays());
  writeFile(other / "hubmail.dl3", threeDays());
  const RunResult neither = runMtally(other, {"s", "y"});
  EXPECT_EQ(neither.exitStatus, 1);
  EXPECT_TRUE(contains(neither.output, "Several files could be HUBMAIL.DL3: Hubmail.dl3 and hubmail.dl3\n"))
      << neither.output;
}

// mtally(1): a run that ends before its report leaves DL3.TMP empty and
// DL3.TST removed, whatever they held; the log is only read.
TEST(Docs, ARunWithoutAReportLeavesAnEmptyExtractAndNoSortedOne) {
  for (const std::vector<std::string>& words : {std::vector<std::string>{"s", "xyz"}, {"s", "w/0"}}) {
    ScratchDir dir;
    writeFile(dir / "hubmail.aut", sampleMailerConfiguration());
    // No dated record: "Major Malfunction with those dates!".
    RecordFields old;
    old.date = "000101";
    const std::string log = logBytes({old, old});
    writeFile(dir / "HUBMAIL.DL3", log);
    writeFile(dir / "DL3.TMP", "an old extract");
    writeFile(dir / "DL3.TST", "an old sorted extract");
    const RunResult result = runMtally(dir, words);
    EXPECT_EQ(result.exitStatus, 1) << result.output;
    EXPECT_EQ(fs::file_size(dir / "DL3.TMP"), 0u);
    EXPECT_FALSE(fs::exists(dir / "DL3.TST"));
    EXPECT_EQ(readFile(dir / "HUBMAIL.DL3"), log);
  }
}

// Each page's footer names its own program and the version it answers
// with; the file formats' page names the system's version.
TEST(Docs, ManPageFootersNameTheirProgramsVersion) {
  struct Case {
    const char* page;
    std::string footer;
    const char* program;
  } const cases[] = {
      {"mtally.1", std::string("\"mtally ") + kSystemVersion + "\"", "mtally"},
      {"logmend.1", std::string("\"logmend ") + kSystemVersion + "\"", "logmend"},
      {"hubmail.dl3.5", std::string(" ") + kSystemVersion + "\"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    std::string th;
    for (const std::string& line : splitLines(readFile(kSource / "man" / c.page))) {
      if (line.rfind(".TH ", 0) == 0) th = line;
    }
    ASSERT_FALSE(th.empty());
    EXPECT_TRUE(contains(th, c.footer)) << th;
    if (c.program == nullptr) continue;
    ScratchDir dir;
    RunOptions options;
    options.arguments = {"--version"};
    const RunResult version = testing_support::runProgram(programPath(c.program), dir.path(), options);
    EXPECT_TRUE(contains(th, "\"" + version.output.substr(0, version.output.size() - 1) + "\"")) << version.output;
  }
}

// The names under ENVIRONMENT in a man page (".B NAME" or ".BR A \", \" B")
// after each ".TP".
std::set<std::string> manPageVariables(const std::string& page) {
  std::set<std::string> names;
  bool inSection = false;
  bool afterTp = false;
  for (const std::string& line : splitLines(readFile(kSource / "man" / page))) {
    if (line.rfind(".SH ", 0) == 0) inSection = line == ".SH ENVIRONMENT";
    if (!inSection) continue;
    if (afterTp && (line.rfind(".B ", 0) == 0 || line.rfind(".BR ", 0) == 0)) {
      std::string word;
      for (char c : line.substr(line.find(' ') + 1) + " ") {
        if ((c >= 'A' && c <= 'Z') || c == '_') {
          word.push_back(c);
        } else {
          if (word.size() > 1) names.insert(word);
          word.clear();
        }
      }
    }
    afterTp = line == ".TP";
  }
  return names;
}

// The variables --help lists, each at the start of an entry of its
// Environment section.
std::set<std::string> helpVariables(const std::string& program) {
  ScratchDir dir;
  RunOptions options;
  options.arguments = {"--help"};
  const RunResult help = testing_support::runProgram(programPath(program), dir.path(), options);
  std::set<std::string> names;
  const std::size_t section = help.output.find("Environment:\n");
  if (section == std::string::npos) return names;
  for (const std::string& line : splitLines(help.output.substr(section + 13))) {
    if (line.empty()) break;
    if (line.rfind("  ", 0) != 0 || line[2] == ' ') continue;  // a continuation
    // The names stand before the first two blanks: "  A, B, C  text".
    std::string column = line.substr(2, line.find("  ", 2) - 2);
    for (std::size_t comma; (comma = column.find(", ")) != std::string::npos; column.erase(0, comma + 2)) {
      names.insert(column.substr(0, comma));
    }
    names.insert(column);
  }
  return names;
}

// The man page and --help name the same environment.
TEST(Docs, ManPageAndHelpNameTheSameEnvironment) {
  for (const char* program : {"mtally", "logmend", "mhistory"}) {
    SCOPED_TRACE(program);
    EXPECT_EQ(manPageVariables(std::string(program) + ".1"), helpVariables(program));
  }
}

// hubmail.dl3(5): its table of fields is the record the programs read.
TEST(Docs, TheRecordOfTheFilesPageIsTheRecordOfThePrograms) {
  const std::map<std::string, std::pair<int, int>> fields = {
      {"date_len", {kOffsetDateLen, 1}},   {"date", {kOffsetDate, kDateSize}},
      {"text4_len", {kOffsetText4Len, 1}}, {"text4", {kOffsetText4, 4}},
      {"area_len", {kOffsetAreaLen, 1}},   {"area", {kOffsetArea, kAreaSize}},
      {"zone", {kOffsetZone, 2}},          {"net", {kOffsetNet, 2}},
      {"node", {kOffsetNode, 2}},          {"point", {kOffsetPoint, 2}},
      {"dup_count", {kOffsetDupCount, 2}}, {"traffic_count", {kOffsetTrafficCount, 2}},
  };
  std::map<std::string, std::pair<int, int>> table;
  int next = 0;
  bool inTable = false;
  for (const std::string& line : splitLines(readFile(kSource / "man" / "hubmail.dl3.5"))) {
    if (line == ".TS") inTable = true;
    if (line == ".TE") break;
    if (!inTable || line.empty() || line[0] < '0' || line[0] > '9') continue;
    const std::vector<std::string> cells = testing_support::splitWords(line);
    ASSERT_GE(cells.size(), 3u) << line;
    const int offset = std::stoi(cells[0]);
    const int width = std::stoi(cells[1]);
    EXPECT_EQ(offset, next) << line;  // back to back
    next = offset + width;
    table[cells[2]] = {offset, width};
  }
  EXPECT_EQ(next, kLogRecordSize);
  EXPECT_EQ(table, fields);
}

}  // namespace
