// A log out of line, as the programs that read it by record numbers see
// it: from the damage on, the 41 bytes at a record's place are no record
// the mailer writes. mtally notices such records where it reads, says so,
// and tells the report module it hands over to, which says it in the
// report's header.
#pragma once

#include <cstdint>
#include <string>

// Whether 41 bytes have the shape of a record the mailer writes: date_len
// 6, a date of six digits, no area character from 127 up among the first
// area_len (at most 16), no negative number. The same with and without the
// century window: it asks for the shape, not for a date in range.
bool hasRecordShape(const unsigned char* bytes);

// The first of `count` records back to back at `records` that has not the
// shape of a record; `count` when all have it. For the reads of whole
// runs, where nearly every record has it. `undated` is set when a record
// before that one has a date that does not begin with "9".
std::int64_t firstOutOfShape(const unsigned char* records, std::int64_t count, bool& undated);

// The environment variable through which mtally tells the report module
// where the log looked damaged: the byte position, in decimal digits. The
// module's six arguments stay as they are; mtally sets the variable, or
// removes one it inherited, right before it hands over.
inline constexpr const char* kLogDamageVariable = "MTALLY_LOG_DAMAGED_FROM";

// The byte position a value of the variable gives: decimal digits only (at
// most 18); -1 for none (null, empty or anything else).
std::int64_t logDamagePosition(const char* value);

// mtally's line on standard error for damage from byte `position`, without
// its line end: "HUBMAIL.DL3 looks damaged from byte N: run logmend", and
// when the log holds dates outside the 1990s while the window is unset
// (`undatedRecords`), that logmend keeps those records only with
// PIVOTYEAR set.
std::string logDamageWarning(std::int64_t position, bool undatedRecords);

// The report header's line for damage from byte `position`: "The log
// looked damaged from byte N; the figures may be short".
std::string logDamageNote(std::int64_t position);
