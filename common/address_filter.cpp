// The address limits of the environment.
#include "address_filter.h"

#include "text_number.h"

namespace {

constexpr std::int16_t kDefaultMaxZone = 999;
constexpr std::int16_t kDefaultMinZone = 0;

// A value as a header may quote it: control bytes as "?", at most 20
// characters.
std::string quotedValue(std::string_view value) {
  std::string shown = "\"";
  for (std::size_t i = 0; i < value.size() && i < 20; ++i) {
    const auto byte = static_cast<unsigned char>(value[i]);
    shown.push_back(byte < 0x20 || byte == 0x7F ? '?' : value[i]);
  }
  if (value.size() > 20) shown.append("...");
  shown.push_back('"');
  return shown;
}

// " (MAXZONE "abc" reads as 0)" when the variable's text is not the plain
// decimal of the limit it gave, else "".
std::string readingNote(const char* const* entries, std::string_view name, std::int16_t limit) {
  const std::string value = environmentValue(entries, name);
  if (value.empty() || value == plainDigits(limit)) return {};
  return std::string(name) + " " + quotedValue(value) + " reads as " + plainDigits(limit);
}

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

std::string addressFilterDescription(const char* const* entries, bool dupsOnly) {
  const AddressFilter filter = addressFilterFrom(entries);
  std::string text;
  std::string notes;
  const auto addNote = [&notes](const std::string& note) {
    if (note.empty()) return;
    notes.append(notes.empty() ? "" : "; ").append(note);
  };
  if (filter.minZone != kDefaultMinZone || filter.maxZone != kDefaultMaxZone) {
    if (filter.minZone > filter.maxZone) {
      text = "no zone";
      addNote("MINZONE " + plainDigits(filter.minZone) + " lies above MAXZONE " + plainDigits(filter.maxZone));
    } else if (filter.minZone == filter.maxZone) {
      text = "zone " + plainDigits(filter.minZone) + " only";
    } else {
      text = "zones " + plainDigits(filter.minZone) + " to " + plainDigits(filter.maxZone);
    }
    addNote(readingNote(entries, "MAXZONE", filter.maxZone));
    addNote(readingNote(entries, "MINZONE", filter.minZone));
  }
  if (filter.onlyNet > 0) {
    text.append(text.empty() ? "" : ", ").append("net " + plainDigits(filter.onlyNet) + " only");
    addNote(readingNote(entries, "ONLYNET", filter.onlyNet));
  }
  if (!notes.empty()) text.append(" (").append(notes).append(")");
  if (dupsOnly) text.append(text.empty() ? "" : ", ").append("areas with duplicates only");
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}
