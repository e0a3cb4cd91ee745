// dl3gen's command line: the options a run is given, and the words that
// name them read into GeneratorOptions.
#pragma once

#include <cstdint>
#include <string>

inline constexpr const char* kUsage =
    "usage: dl3gen [--days N] [--start YYMMDD|YYYYMMDD] [--records N] [--areas N] [--addresses N]\n"
    "              [--seed N] [--zero-share P] [--dup-share P] [--damage RATE]\n"
    "              [--stray-runs P] [--stray BYTES] [--zone Z] [--net N] [--node N]\n"
    "              [--no-aut] DIR\n"
    "       dl3gen --text RECORDS LINES\n";

struct GeneratorOptions {
  std::string directory;
  int days = 3652;  // 01-01-1990 to 12-31-1999
  int startYear = 1990, startMonth = 1, startDay = 1;
  bool anyYear = false;              // --start gave a four-digit year
  std::int64_t records = 2'450'000;  // about 100 MB
  int areas = 300;
  int addresses = 250;
  std::uint64_t seed = 1;
  double zeroShare = 0.02;            // records with no traffic
  double dupShare = 0.05;             // records with duplicates
  double damage = 0.0;                // bytes inserted, dropped or flipped
  double strayRuns = -1.0;            // per record; below 0: damage / 10
  std::int64_t strayBytes = -1;       // 0 or more: a log of stray bytes only
  int zone = 2, net = 250, node = 1;  // the system's own address
  bool writeAut = true;
  // --text mode
  std::string textInput;
  std::string textOutput;
};

struct UsageError {
  std::string message;
};

// The options of argv, every value checked against its range; a word
// that names no option, a value out of range, or a directory or file
// name missing or too many throws UsageError.
GeneratorOptions parseArguments(int argc, char** argv);
