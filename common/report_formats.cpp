// REPORTFORMATS read and checked.
#include "report_formats.h"

#include <cstdlib>

#include "batch_notice.h"

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trimmedBlanks(std::string_view word) {
  while (!word.empty() && (word.front() == ' ' || word.front() == '\t')) word.remove_prefix(1);
  while (!word.empty() && (word.back() == ' ' || word.back() == '\t')) word.remove_suffix(1);
  return word;
}

// The word as it can stand in a one-line message: bytes outside printable
// ASCII as "?".
std::string shownWord(std::string_view word) {
  std::string shown;
  for (char c : word) shown.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  return shown;
}

[[noreturn]] void refuse(std::string_view word) {
  throw ReportFormatsRefusal{"REPORTFORMATS: \"" + shownWord(word) +
                             "\" is no report format; REPORTFORMATS takes a comma list of html, json and csv"};
}

}  // namespace

ReportFormats parseReportFormats(std::string_view value) {
  ReportFormats formats;
  if (trimmedBlanks(value).empty()) return formats;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = value.find(',', from);
    const std::string_view word =
        trimmedBlanks(value.substr(from, comma == std::string_view::npos ? value.npos : comma - from));
    std::string lower;
    for (char c : word) lower.push_back(lowerAscii(c));
    if (lower == "html") {
      formats.html = true;
    } else if (lower == "json") {
      formats.json = true;
    } else if (lower == "csv") {
      formats.csv = true;
    } else {
      refuse(word);
    }
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return formats;
}

ReportFormats reportFormatsFromEnvironment() {
  const char* value = std::getenv("REPORTFORMATS");
  return parseReportFormats(value == nullptr ? std::string_view{} : std::string_view{value});
}

bool checkReportFormats(std::string_view program) {
  try {
    (void)reportFormatsFromEnvironment();
    return true;
  } catch (const ReportFormatsRefusal& refusal) {
    refusalOnStandardError(program, refusal.message);
    return false;
  }
}
