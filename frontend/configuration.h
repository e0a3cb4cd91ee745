// The mailer configuration (hubmail.aut) and the address limits of the
// environment (MAXZONE, MINZONE, ONLYNET).
#pragma once

#include <string>
#include <string_view>

#include "address_filter.h"
#include "run_context.h"

// Reads the first eight lines of hubmail.aut (found in any case of its
// name; lines end at CR LF or CR, or at LF in a file without any CR) and
// keeps lines 5 to 7 without the characters of "Zone  Net   Node  ". A
// missing file throws RunError 53, fewer than eight lines RunError 62.
MailerConfiguration readMailerConfiguration();
// MAXZONE, MINZONE and ONLYNET of the process environment; a value outside
// -32768 to 32767 throws RunError 6.
AddressFilter readAddressFilter();
