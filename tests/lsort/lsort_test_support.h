// What LSORT's tests share: mtally's command, extract records built from
// their fields, a plain stable sort to check LSORT's order against, and a
// scratch directory to run LSORT in.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "lsort.h"
#include "test_support.h"

namespace lsort_testing {

using testing_support::programPath;
using testing_support::readFile;
using testing_support::RecordFields;
using testing_support::recordString;
using testing_support::RunOptions;
using testing_support::runProgram;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace fs = std::filesystem;

// The command mtally runs, split into words as the interpreter splits it.
inline const std::vector<std::string> kMtallyWords = {"-H", "H", "C",  "C", "DL3.TMP", "DL3.TST", "F",  "41", "30", "2",
                                                      "I",  "A", "32", "2", "I",       "A",       "34", "2",  "I",  "A",
                                                      "36", "2", "I",  "A", "14",      "16",      "C",  "A",  "0"};

// An extract of many addresses and a few areas, in no order.
inline std::string shuffledExtract(int count, unsigned seed) {
  std::mt19937 random(seed);
  std::string records;
  for (int n = 0; n < count; ++n) {
    RecordFields f;
    f.zone = static_cast<std::int16_t>(1 + random() % 3);
    f.net = static_cast<std::int16_t>(random() % 400);
    f.node = static_cast<std::int16_t>(random() % 50);
    f.area = std::string(1, static_cast<char>('A' + random() % 20)) + "ECHO";
    f.traffic_count = static_cast<std::int16_t>(n);
    records += recordString(f);
  }
  return records;
}

// An extract record: the area's value followed by zero bytes, as mtally
// writes DL3.TMP. `traffic_count` tells records apart in the tests.
inline std::string extractRecord(std::int16_t zone, std::int16_t net, std::int16_t node, std::int16_t point,
                                 const std::string& area, std::int16_t traffic) {
  RecordFields f;
  f.zone = zone;
  f.net = net;
  f.node = node;
  f.point = point;
  f.area = area;
  f.traffic_count = traffic;
  return recordString(f);
}

inline std::vector<std::int16_t> trafficOrder(const std::string& file) {
  std::vector<std::int16_t> order;
  for (std::size_t at = 0; at + kLogRecordSize <= file.size(); at += kLogRecordSize) {
    order.push_back(recordInt16(reinterpret_cast<const unsigned char*>(file.data() + at), kOffsetTrafficCount));
  }
  return order;
}

// The reference: fields decoded one by one and compared as numbers or
// unsigned bytes, std::stable_sort for the order of equal keys.
inline std::int64_t referenceInteger(const unsigned char* field, std::size_t length) {
  switch (length) {
    case 1: {
      std::int8_t v;
      std::memcpy(&v, field, 1);
      return v;
    }
    case 2: {
      std::int16_t v;
      std::memcpy(&v, field, 2);
      return v;
    }
    case 4: {
      std::int32_t v;
      std::memcpy(&v, field, 4);
      return v;
    }
    default: {
      std::int64_t v;
      std::memcpy(&v, field, 8);
      return v;
    }
  }
}

inline std::vector<std::uint32_t> referenceOrder(const SortJob& job, const std::string& records) {
  const std::size_t count = records.size() / job.recordLength;
  std::vector<std::uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  const auto* base = reinterpret_cast<const unsigned char*>(records.data());
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
    for (const SortKey& key : job.keys) {
      const unsigned char* a = base + x * job.recordLength + key.position - 1;
      const unsigned char* b = base + y * job.recordLength + key.position - 1;
      int c = 0;
      if (key.type == KeyType::Integer) {
        const std::int64_t u = referenceInteger(a, key.length), v = referenceInteger(b, key.length);
        c = u < v ? -1 : (u > v ? 1 : 0);
      } else {
        for (std::size_t i = 0; i < key.length && c == 0; ++i) c = a[i] < b[i] ? -1 : (a[i] > b[i] ? 1 : 0);
      }
      if (key.descending) c = -c;
      if (c != 0) return c < 0;
    }
    return false;
  });
  return order;
}

// Records whose bytes take few values, so that keys tie often and every

// A descending extract: every record out of order.
inline std::string descendingExtract(int count) {
  std::string input;
  for (int n = 0; n < count; ++n) {
    input += extractRecord(1, static_cast<std::int16_t>(n % 7), static_cast<std::int16_t>(count - n), 0, "AREA", 1);
  }
  return input;
}

// LSORT run in a scratch directory of its own.
class LsortFiles : public ::testing::Test {
 protected:
  testing_support::RunResult sort(const std::vector<std::string>& words = kMtallyWords,
                                  const std::string& shellPrefix = "") {
    RunOptions options;
    if (shellPrefix.empty()) {
      options.arguments = words;
      return runProgram(programPath("LSORT"), dir_.path(), options);
    }
    // The limit is set by a shell that then becomes LSORT.
    std::string command = shellPrefix + " exec '" + programPath("LSORT").string() + "'";
    for (const std::string& w : words) command += " " + w;
    options.arguments = {"-c", command};
    return runProgram("/bin/sh", dir_.path(), options);
  }
  // LSORT with mtally's command on `input` as DL3.TMP, beside a DL3.TST
  // that holds "kept", under a memory budget and a file size limit.
  testing_support::RunResult sortUnderLimit(const std::string& input, const char* budget, std::size_t limit) {
    writeFile(dir_ / "DL3.TMP", input);
    writeFile(dir_ / "DL3.TST", "kept");
    RunOptions options;
    options.arguments = kMtallyWords;
    options.environment["LSORT_MEMORY"] = budget;
    options.environment["LSORT_MEMORY_FLOOR"] = "0";  // budgets of a few KiB
    options.fileSizeLimit = limit;
    return runProgram(programPath("LSORT"), dir_.path(), options);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_.path())) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }
  ScratchDir dir_;
};

}  // namespace lsort_testing
