// The address limits of the environment (MAXZONE, MINZONE, ONLYNET), as
// mtally filters by them and the report modules name them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Zone and net limits from MAXZONE, MINZONE and ONLYNET.
struct AddressFilter {
  std::int16_t maxZone = 999;
  std::int16_t minZone = 0;
  std::int16_t onlyNet = 0;  // above 0: only this net
};

// The value of a variable in a list of environment entries (null-terminated,
// as environ): the first entry that starts with exactly the name, followed
// by "=", a blank or the end of the entry, gives the rest after that one
// character; no such entry gives "".
std::string environmentValue(const char* const* entries, std::string_view name);
// The address limits from a list of environment entries; a value outside
// -32768 to 32767 throws RunError 6.
AddressFilter addressFilterFrom(const char* const* entries);

// The filters in force, in words, for the header of a report: "" when the
// three limits keep their defaults (or say nothing: ONLYNET 0 or less) and
// `dupsOnly` is false; otherwise phrases joined by ", ", the first with a
// capital: "Zones 1 to 3, net 250 only", "Zone 2 only", "Areas with
// duplicates only", "No zone (MINZONE 5 lies above MAXZONE 3)". A limit in
// force whose text is not plainly the number it gives says what it was
// read as: MAXZONE=abc gives "Zone 0 only (MAXZONE "abc" reads as 0)".
// The limits are read as addressFilterFrom reads them (a value outside
// -32768 to 32767 throws RunError 6); control bytes of a quoted value show
// as "?".
std::string addressFilterDescription(const char* const* entries, bool dupsOnly);
