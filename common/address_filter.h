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
