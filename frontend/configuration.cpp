// The mailer configuration and the address limits, read once at start.
#include "configuration.h"

#include <unistd.h>

#include <array>

#include "files.h"
#include "text_number.h"

namespace {

constexpr const char* kConfigurationName = "hubmail.aut";
constexpr int kLinesRead = 8;

// The labels of the mailer's address lines: every character that occurs in
// them is dropped, wherever it stands.
constexpr std::string_view kRemovalSet = "Zone  Net   Node  ";

std::string withoutLabels(std::string_view line) {
  std::string kept;
  for (char c : line) {
    if (kRemovalSet.find(c) == std::string_view::npos) kept.push_back(c);
  }
  return kept;
}

// A limit from its variable: an empty value keeps the default.
void applyLimit(std::int16_t& field, const char* const* entries, std::string_view name) {
  const std::string value = environmentValue(entries, name);
  if (!value.empty()) field = storeInt16(numericValue(value), "reading " + std::string(name));
}

}  // namespace

void readMailerConfiguration(RunContext& context) {
  TextFile file = openTextFile(kConfigurationName);
  std::array<std::string, kLinesRead> lines;
  for (std::string& line : lines) line = withoutLabels(readTextLine(file));
  closeTextFile(file);
  context.configuration.configLine5 = lines[4];
  context.configuration.configLine6 = lines[5];
  context.configuration.configLine7 = lines[6];
}

std::string environmentValue(const char* const* entries, std::string_view name) {
  for (; entries != nullptr && *entries != nullptr; ++entries) {
    const std::string_view entry = *entries;
    if (entry.substr(0, name.size()) != name) continue;
    if (entry.size() == name.size()) return {};
    const char next = entry[name.size()];
    if (next == '=' || next == ' ') return std::string(entry.substr(name.size() + 1));
  }
  return {};
}

AddressFilter addressFilterFrom(const char* const* entries) {
  AddressFilter filter;
  filter.maxZone = 999;
  filter.minZone = 0;
  filter.onlyNet = 0;
  applyLimit(filter.maxZone, entries, "MAXZONE");
  applyLimit(filter.minZone, entries, "MINZONE");
  applyLimit(filter.onlyNet, entries, "ONLYNET");
  return filter;
}

void readAddressFilter(RunContext& context) { context.addressFilter = addressFilterFrom(environ); }
