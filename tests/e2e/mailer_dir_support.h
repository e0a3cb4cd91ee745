// What the mailer directory tests share: a log of three days around
// 02-13-1995 and its extract, a mailer directory made of it, mtally and
// logmend run there, and a damaged log with its repair.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace mailer_dir_testing {

using testing_support::extractRecordOf;
using testing_support::logBytes;
using testing_support::programPath;
using testing_support::RecordFields;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::sampleMailerConfiguration;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace fs = std::filesystem;

inline const std::string kInUse = "another mtally or logmend run is using this directory\n";

// Three days around 02-13-1995, four addresses a day.
inline std::vector<RecordFields> threeDays() {
  std::vector<RecordFields> records;
  int n = 0;
  for (const char* date : {"950212", "950213", "950214"}) {
    for (const int node : {7, 3, 5, 1}) {
      RecordFields f;
      f.date = date;
      f.node = static_cast<std::int16_t>(node);
      f.area = n % 2 ? "FIDONEWS" : "UNIX";
      f.traffic_count = static_cast<std::int16_t>(++n);
      records.push_back(f);
    }
  }
  return records;
}

// DL3.TMP of "mtally s y" on 02-14-1995: the records of 02-13 in log order.
inline std::string extractOf13th() {
  std::string extract;
  for (const RecordFields& f : threeDays()) {
    if (f.date == "950213") extract += extractRecordOf(f);
  }
  return extract;
}

inline void writeMailerDirectory(const ScratchDir& dir, const std::string& logName = "HUBMAIL.DL3",
                                 const std::string& configurationName = "hubmail.aut",
                                 const std::string& configuration = sampleMailerConfiguration()) {
  writeFile(dir / configurationName, configuration);
  writeFile(dir / logName, logBytes(threeDays()));
}

inline RunResult runMtally(const fs::path& directory, std::vector<std::string> words, const fs::path& program = {}) {
  RunOptions options;
  options.arguments = std::move(words);
  options.fakeDate = "1995-02-14";
  return testing_support::runProgram(program.empty() ? programPath("mtally") : program, directory, options);
}

inline RunResult runLogmend(const fs::path& directory) {
  return testing_support::runProgram(programPath("logmend"), directory);
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A sound record and a few stray bytes around it: a log that logmend changes.
inline std::string damagedLog() {
  RecordFields a;
  RecordFields b;
  b.date = "920202";
  return "abc" + testing_support::recordString(a) + "xy" + testing_support::recordString(b) + "z";
}
inline std::string repairedLog() {
  RecordFields a;
  RecordFields b;
  b.date = "920202";
  return testing_support::recordString(a) + testing_support::recordString(b);
}

}  // namespace mailer_dir_testing
