// What runs through a whole mtally run: the open files, the configuration
// and the address limits read at its start, and what the reads of the log
// found out of line. Each phase takes its other inputs and gives its
// result in its signature.
#pragma once

#include <cstdint>
#include <string>

#include "address_filter.h"
#include "damage_watch.h"
#include "files.h"
#include "hand_over.h"

// Dates of the first and the last dated record of the log: each the six
// bytes of a date field as stored, or "" when the log holds no dated record.
struct LogSpan {
  std::string firstDate;
  std::string lastDate;
};

// Lines 5 to 7 of hubmail.aut after the clean-up; handed on unchanged.
struct MailerConfiguration {
  std::string configLine5;
  std::string configLine6;
  std::string configLine7;
};

// The period, the report kind and the module that prints it.
struct ReportRequest {
  std::string moduleName = "DETAIL2";  // or "SUMMARY2"
  std::string reportSuffix = "_DET";   // "_DET", "_SUM" or "_DUP"
  std::string periodKind = "USER";     // "USER", "Y", "W" or "JAN" to "DEC"
  bool dupsOnly = false;
  std::string startDate;
  std::string endDate;
};

// The first and the last log record of the period (0 = not found) and the
// date fields of those two records as stored.
struct PeriodRecords {
  std::int64_t startRecord = 0;
  std::int64_t endRecord = 0;
  std::string startRecordDate;
  std::string endRecordDate;
};

// The six texts the report module receives, in this order.
using HandOverBlock = HandOverTexts;

struct RunContext {
  unsigned char padByte = 0x00;  // completes the extract's fields shorter than their field
  RecordFile logFile;            // HUBMAIL.DL3, 41-byte records from 1
  RecordFile extractFile;        // DL3.TMP, 41-byte records from 1
  std::int64_t logRecordCount = 0;
  MailerConfiguration configuration;
  AddressFilter addressFilter;
  LogDamage logDamage;  // what the period search and the extract found out of line
};
