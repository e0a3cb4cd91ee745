// The address limits of the environment.
#include "address_filter.h"

#include "text_number.h"

namespace {

// A limit from its variable: an empty value keeps the default.
void applyLimit(std::int16_t& field, const char* const* entries, std::string_view name) {
  const std::string value = environmentValue(entries, name);
  if (!value.empty()) field = storeInt16(numericValue(value), "reading " + std::string(name));
}

}  // namespace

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
