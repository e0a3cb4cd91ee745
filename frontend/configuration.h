// The mailer configuration (hubmail.aut) and the address limits of the
// environment (MAXZONE, MINZONE, ONLYNET).
#pragma once

#include <string>
#include <string_view>

#include "run_context.h"

// Reads the first eight lines of hubmail.aut and keeps lines 5 to 7 without
// the characters of "Zone  Net   Node  ". A missing file throws RunError 53,
// fewer than eight lines RunError 62.
void readMailerConfiguration(RunContext& context);
// MAXZONE, MINZONE and ONLYNET of the process environment; a value outside
// -32768 to 32767 throws RunError 6.
void readAddressFilter(RunContext& context);

// The value of a variable in a list of environment entries (null-terminated,
// as environ): the first entry that starts with exactly the name, followed
// by "=", a blank or the end of the entry, gives the rest after that one
// character; no such entry gives "".
std::string environmentValue(const char* const* entries, std::string_view name);
// The address limits from a list of environment entries.
AddressFilter addressFilterFrom(const char* const* entries);
