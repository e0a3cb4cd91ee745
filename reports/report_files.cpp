// The page and the data files beside the text report.
#include "report_files.h"

#include <cstdio>
#include <ctime>
#include <optional>

#include "report_csv.h"
#include "report_html.h"
#include "report_json.h"
#include "report_output.h"

std::vector<std::string> reportFormatFileNames(ReportKind kind, const std::string& reportName,
                                               const ReportFormats& formats) {
  std::vector<std::string> names;
  if (formats.html) names.push_back(reportName + ".html");
  if (formats.json) names.push_back(reportName + ".json");
  if (formats.csv) {
    for (const char* table : {"addresses", "areas", "days"}) names.push_back(reportName + "." + table + ".csv");
    if (kind == ReportKind::Detail) names.push_back(reportName + ".links.csv");
  }
  return names;
}

void putReportFormats(const ReportSource& source, const ReportFormats& formats) {
  const std::string& name = source.texts.reportName;
  // Each file is written as soon as it is laid out, and all are synced and
  // named together: one wait for the directory instead of one a file. A
  // file that cannot be written leaves those before it in place, as when
  // each was put in place in turn.
  std::vector<WorkFile> files;
  std::optional<ModuleStop> firstStop;
  const auto add = [&](const std::string& fileName, const std::string& bytes) {
    try {
      files.push_back(writeReportWorkFile(fileName, bytes));
    } catch (...) {
      placeReportWorkFiles(files, firstStop);
      throw;
    }
  };
  if (formats.html) add(name + ".html", reportHtml(source));
  if (formats.json) add(name + ".json", reportJson(source));
  if (formats.csv) {
    for (const auto& [table, bytes] : reportCsvTables(source)) add(name + "." + table + ".csv", bytes);
  }
  placeReportWorkFiles(files, firstStop);
  if (firstStop) throw *firstStop;
}

ReportMade reportMadeAt(std::int64_t now) {
  const auto clock = static_cast<std::time_t>(now);
  std::tm local{};
  localtime_r(&clock, &local);
  char text[64], iso[64];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d %02d:%02d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900,
                local.tm_hour, local.tm_min);
  const long offset = local.tm_gmtoff;
  const long offsetMinutes = (offset < 0 ? -offset : offset) / 60;
  std::snprintf(iso, sizeof iso, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', offsetMinutes / 60,
                offsetMinutes % 60);
  return {text, iso};
}
