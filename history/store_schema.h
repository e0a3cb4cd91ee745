// The traffic store: its tables and its schema version.
//
// area and address hold the names; every tally is keyed by their integer
// ids. Tallies hold the records of the log that carried traffic (a record
// with a traffic count of 0 is left out, as mtally leaves it out), summed
// per month, area and address (month_tally), per day and area (area_day)
// and per day and address (address_day). Each tally row holds the traffic,
// the duplicates and the traffic of the records that had duplicates
// (dup_traffic: what a report with DUPS counts). A month is year * 12 +
// month - 1; a day is the calendar's day number (common/calendar.h).
// The daily tallies are keyed by the day first, so that a day's rows go
// to the end of the tables and a period is one range of them. area_span
// and address_span hold each area's and address's first and last day and
// its days with traffic, of all its rows and of those with duplicates
// (dup_: -1 for none), kept by every update, so that a report needs no
// pass over the days.
// log_position holds the point up to which the log was read: the byte
// offset after the last whole record read, that record's 41 bytes and the
// log's first record, so that a log that was repaired, trimmed or replaced
// is told from one that only grew; and the records read that held no date.
//
// schema_version holds one row, the version of these tables. A store of an
// older version is brought up to this one, step by step, by the first
// update that opens it; a store of a newer version is refused untouched.
#pragma once

#include <cstdint>
#include <string>

#include "sqlite_store.h"

inline constexpr int kStoreSchemaVersion = 1;

// The store's file: MTALLY_HISTORY when it is set and not empty, else
// mtally.db in the current directory.
std::string storeFileName();

// The version a store holds: 0 for a file with no tables at all (a new
// store). Throws StoreError for a file that holds other tables but no
// schema_version (not a store of ours).
int storedSchemaVersion(Database& db);

// Opens the store. With Write or Create an older version is migrated to
// kStoreSchemaVersion inside one transaction (Create also makes the file
// and its tables); with Read the version must be kStoreSchemaVersion. A
// newer version, or an older one opened with Read, throws StoreError.
Database openStore(const std::string& path, StoreAccess access);

// Makes the current version's tables in an empty database, in the caller's
// transaction: the same tables as a store's, for building one beside it.
void makeStoreTables(Database& db);
