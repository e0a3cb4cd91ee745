// The page and the data files beside the text report.
#include "report_files.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>
#include <utility>

#include "report_csv.h"
#include "report_html.h"
#include "report_json.h"
#include "report_output.h"
#include "report_threads.h"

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

// One file's layout, or the CSV tables': its bytes, or what it threw.
struct ReportFormatLayouts::Layout {
  enum class Kind { Html, Json, Csv };
  Kind kind;
  const ReportSource* source;
  std::string name;  // the report's name, the files' stem
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes
  std::exception_ptr failure;
  HelperThread thread;
  bool done = false;
};

ReportFormatLayouts::ReportFormatLayouts() = default;
ReportFormatLayouts::ReportFormatLayouts(ReportFormatLayouts&&) noexcept = default;
ReportFormatLayouts& ReportFormatLayouts::operator=(ReportFormatLayouts&&) noexcept = default;
ReportFormatLayouts::~ReportFormatLayouts() {
  for (auto& layout : layouts) joinHelperThread(layout->thread);
}

namespace {

using Layout = ReportFormatLayouts::Layout;

void layOut(void* state) {
  Layout& layout = *static_cast<Layout*>(state);
  try {
    switch (layout.kind) {
      case Layout::Kind::Html:
        layout.files.emplace_back(layout.name + ".html", reportHtml(*layout.source));
        break;
      case Layout::Kind::Json:
        layout.files.emplace_back(layout.name + ".json", reportJson(*layout.source));
        break;
      case Layout::Kind::Csv:
        for (auto& [table, bytes] : reportCsvTables(*layout.source)) {
          layout.files.emplace_back(layout.name + "." + table + ".csv", std::move(bytes));
        }
        break;
    }
  } catch (...) {
    layout.failure = std::current_exception();
  }
  layout.done = true;
}

ReportFormatLayouts layoutsOf(const ReportSource& source, const ReportFormats& formats) {
  ReportFormatLayouts work;
  const auto add = [&](Layout::Kind kind) {
    auto layout = std::make_unique<Layout>();
    layout->kind = kind;
    layout->source = &source;
    layout->name = source.texts.reportName;
    work.layouts.push_back(std::move(layout));
  };
  if (formats.html) add(Layout::Kind::Html);
  if (formats.json) add(Layout::Kind::Json);
  if (formats.csv) add(Layout::Kind::Csv);
  return work;
}

}  // namespace

ReportFormatLayouts startReportFormats(const ReportSource& source, const ReportFormats& formats) {
  ReportFormatLayouts work = layoutsOf(source, formats);
  if (helperProcessors() < 2) return work;
  for (auto& layout : work.layouts) (void)startHelperThread(layout->thread, layOut, layout.get());
  return work;
}

void putReportFormats(ReportFormatLayouts& work) {
  for (auto& layout : work.layouts) {
    joinHelperThread(layout->thread);
    if (!layout->done) layOut(layout.get());
  }
  for (auto& layout : work.layouts) {
    if (layout->failure) std::rethrow_exception(layout->failure);
  }
  // Each file is written in turn, and all are synced and named together:
  // one wait for the directory instead of one a file. A file that cannot
  // be written leaves those before it in place, as when each was put in
  // place in turn.
  std::vector<WorkFile> files;
  std::optional<ModuleStop> firstStop;
  for (auto& layout : work.layouts) {
    for (auto& [fileName, bytes] : layout->files) {
      try {
        files.push_back(writeReportWorkFile(fileName, bytes));
      } catch (...) {
        placeReportWorkFiles(files, firstStop);
        throw;
      }
      std::string().swap(bytes);
    }
  }
  placeReportWorkFiles(files, firstStop);
  if (firstStop) throw *firstStop;
}

void putReportFormats(const ReportSource& source, const ReportFormats& formats) {
  ReportFormatLayouts work = layoutsOf(source, formats);
  putReportFormats(work);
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
