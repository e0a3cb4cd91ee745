#include "gen_log_options.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::int64_t integerArgument(std::string_view name, std::string_view text, std::int64_t low, std::int64_t high) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    throw UsageError{std::string(name) + " wants a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not \"" + std::string(text) + "\""};
  }
  return value;
}

double shareArgument(std::string_view name, std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !(value >= 0.0 && value <= 1.0)) {
    throw UsageError{std::string(name) + " wants a share from 0 to 1, not \"" + std::string(text) + "\""};
  }
  return value;
}

}  // namespace

GeneratorOptions parseArguments(int argc, char** argv) {
  GeneratorOptions options;
  std::vector<std::string_view> words(argv + 1, argv + argc);
  std::vector<std::string_view> positional;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (word == "--no-aut") {
      options.writeAut = false;
      continue;
    }
    if (word.substr(0, 2) != "--") {
      positional.push_back(word);
      continue;
    }
    if (i + 1 >= words.size()) throw UsageError{std::string(word) + " wants a value"};
    const std::string_view value = words[++i];
    if (word == "--days") {
      options.days = static_cast<int>(integerArgument(word, value, 1, 36525));
    } else if (word == "--start") {
      // YYMMDD is a day of the 1990s, as ever; YYYYMMDD a day of any year.
      // The log holds the compact YYMMDD form either way.
      if (value.size() == 8) {
        const std::int64_t yyyymmdd = integerArgument(word, value, 10000101, 99991231);
        options.startYear = static_cast<int>(yyyymmdd / 10000);
        options.startMonth = static_cast<int>(yyyymmdd / 100 % 100);
        options.startDay = static_cast<int>(yyyymmdd % 100);
        options.anyYear = true;
      } else {
        const std::int64_t yymmdd = integerArgument(word, value, 900101, 991231);
        if (value.size() != 6) throw UsageError{"--start wants a date YYMMDD or YYYYMMDD"};
        options.startYear = 1900 + static_cast<int>(yymmdd / 10000);
        options.startMonth = static_cast<int>(yymmdd / 100 % 100);
        options.startDay = static_cast<int>(yymmdd % 100);
      }
      const std::chrono::year_month_day date{std::chrono::year{options.startYear},
                                             std::chrono::month{static_cast<unsigned>(options.startMonth)},
                                             std::chrono::day{static_cast<unsigned>(options.startDay)}};
      if (!date.ok()) throw UsageError{"--start " + std::string(value) + " is no date"};
    } else if (word == "--records") {
      options.records = integerArgument(word, value, 0, INT64_C(50'000'000'000));
    } else if (word == "--areas") {
      options.areas = static_cast<int>(integerArgument(word, value, 1, 100000));
    } else if (word == "--addresses") {
      options.addresses = static_cast<int>(integerArgument(word, value, 1, 100000));
    } else if (word == "--seed") {
      options.seed = static_cast<std::uint64_t>(integerArgument(word, value, 0, INT64_MAX));
    } else if (word == "--zero-share") {
      options.zeroShare = shareArgument(word, value);
    } else if (word == "--dup-share") {
      options.dupShare = shareArgument(word, value);
    } else if (word == "--damage") {
      options.damage = shareArgument(word, value);
    } else if (word == "--stray-runs") {
      options.strayRuns = shareArgument(word, value);
    } else if (word == "--stray") {
      options.strayBytes = integerArgument(word, value, 0, INT64_C(1) << 40);
    } else if (word == "--zone") {
      options.zone = static_cast<int>(integerArgument(word, value, 0, 32767));
    } else if (word == "--net") {
      options.net = static_cast<int>(integerArgument(word, value, 0, 32767));
    } else if (word == "--node") {
      options.node = static_cast<int>(integerArgument(word, value, 0, 32767));
    } else if (word == "--text") {
      options.textInput = std::string(value);
    } else {
      throw UsageError{"unknown option " + std::string(word)};
    }
  }
  if (!options.textInput.empty()) {
    if (positional.size() != 1) throw UsageError{"--text wants a records file and a lines file"};
    options.textOutput = std::string(positional[0]);
    return options;
  }
  if (positional.size() != 1) throw UsageError{"name one directory to write into"};
  options.directory = std::string(positional[0]);
  if (options.strayRuns < 0.0) options.strayRuns = options.damage / 10.0;
  const std::chrono::sys_days first{std::chrono::year{options.startYear} /
                                    std::chrono::month{static_cast<unsigned>(options.startMonth)} /
                                    std::chrono::day{static_cast<unsigned>(options.startDay)}};
  if (options.anyYear) {
    const std::chrono::sys_days last{std::chrono::year{9999} / 12 / 31};
    if (first + std::chrono::days{options.days - 1} > last) {
      throw UsageError{"--days " + std::to_string(options.days) + " from --start runs past 99991231"};
    }
  } else {
    if (options.days > 3652) throw UsageError{"--days wants a whole number from 1 to 3652 with a YYMMDD start"};
    const std::chrono::sys_days last{std::chrono::year{1999} / 12 / 31};
    if (first + std::chrono::days{options.days - 1} > last) {
      throw UsageError{"--days " + std::to_string(options.days) + " from --start runs past 991231"};
    }
  }
  return options;
}
