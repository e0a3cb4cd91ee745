// REPORTFORMATS: the files a report module writes beside the text report.
//
// A comma list of the words html, json and csv, case-blind, blanks around
// a word allowed. Unset or empty: the text report alone. Both mtally (at
// its start, before any file is touched) and the report modules (before
// the report is made) refuse a word outside the list.
#pragma once

#include <string>
#include <string_view>

struct ReportFormats {
  bool html = false;
  bool json = false;
  bool csv = false;
  bool any() const { return html || json || csv; }
};

// A value that is not such a list, with the message that names the
// variable and the words it takes.
struct ReportFormatsRefusal {
  std::string message;
};

// The exit status of a program that refuses a bad REPORTFORMATS.
inline constexpr int kReportFormatsRefusedStatus = 2;

// The formats of a value of REPORTFORMATS; throws ReportFormatsRefusal.
ReportFormats parseReportFormats(std::string_view value);

// The formats of the environment's REPORTFORMATS; throws
// ReportFormatsRefusal.
ReportFormats reportFormatsFromEnvironment();

// For a program's start: false after writing "<program>: " and the
// refusal's message to standard error.
bool checkReportFormats(std::string_view program);
