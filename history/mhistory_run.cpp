// The commands of mhistory.
#include "mhistory.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "address_filter.h"
#include "calendar.h"
#include "century.h"
#include "configuration.h"
#include "console.h"
#include "failure.h"
#include "history_update.h"
#include "mailer_dir.h"
#include "report_layout.h"
#include "report_files.h"
#include "report_formats.h"
#include "report_output.h"
#include "run_context.h"
#include "store_schema.h"
#include "trend_data.h"
#include "trend_files.h"
#include "trend_report.h"
#include "version.h"

extern char** environ;

namespace {

constexpr const char* kUsage = "usage: mhistory update | mhistory report [MONTHS] [DUPS]\n";

constexpr const char* kHelp =
    "usage: mhistory update\n"
    "       mhistory report [MONTHS] [DUPS]\n"
    "\n"
    "Keeps the traffic of the mailer log HUBMAIL.DL3 in a store across runs\n"
    "(mtally.db in the current directory, or the file MTALLY_HISTORY names)\n"
    "and reports its trends.\n"
    "\n"
    "  update     read the log into the store: only the new records when the log\n"
    "             grew, else the whole log again (the days the log no longer\n"
    "             holds are kept). Makes the store when it is missing; once it\n"
    "             exists, mtally updates it before every report.\n"
    "  report     the trend report of the last MONTHS months (1 to 240, default\n"
    "             13) to TRENDS.DDD and standard output; DUPS counts only the\n"
    "             traffic of records with duplicates, as mtally's word DUPS.\n"
    "\n"
    "Environment:\n"
    "  PIVOTYEAR  the century window for the log's two-digit years\n"
    "  MTALLY_HISTORY\n"
    "             the store (default mtally.db in the current directory)\n"
    "  MAXZONE, MINZONE, ONLYNET\n"
    "             the address limits of the trend report, as for mtally\n"
    "  QUIETDAYS  days without traffic before an area is quiet or a link\n"
    "             silent (default 90)\n"
    "  REPORTFORMATS\n"
    "             a comma list of html, json and csv: the trend report also as\n"
    "             TRENDS.DDD.html, .json and .months/.areas/.quiet.csv\n"
    "\n"
    "  --help     this text\n"
    "  --version  the version\n";

struct UsageStop {
  std::string message;
};

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put <= 0) return;
    done += static_cast<std::size_t>(put);
  }
}

bool sameWord(const std::string& word, const char* lower) {
  if (word.size() != std::char_traits<char>::length(lower)) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i] >= 'A' && word[i] <= 'Z' ? static_cast<char>(word[i] - 'A' + 'a') : word[i];
    if (c != lower[i]) return false;
  }
  return true;
}

// A whole number of decimal digits from `low` to `high`, or -1.
long wholeNumber(const std::string& text, long low, long high) {
  if (text.empty() || text.size() > 6) return -1;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value >= low && value <= high ? value : -1;
}

int quietDays() {
  const char* value = std::getenv("QUIETDAYS");
  if (value == nullptr || *value == '\0') return kDefaultQuietDays;
  const long days = wholeNumber(value, 1, 36500);
  if (days < 0) throw UsageStop{"QUIETDAYS must be a number of days from 1 to 36500"};
  return static_cast<int>(days);
}

// The system's address from hubmail.aut, or "" when there is none to read.
std::string systemText() {
  MailerConfiguration configuration;
  try {
    configuration = readMailerConfiguration();
  } catch (const RunError&) {
    return std::string();
  }
  return systemAddress(configuration.configLine5, configuration.configLine6, configuration.configLine7);
}

// The lock's message goes through the console: kept in memory and written
// to standard error when the run stops there.
void lockDirectory() {
  startMemoryConsole(25, 80);
  try {
    lockMailerDirectory();
  } catch (const ProgramStop&) {
    writeAll(STDERR_FILENO, "mhistory: " + screenText());
    throw;
  }
}

int update(const std::vector<std::string>& words) {
  if (words.size() != 1) throw UsageStop{"update takes no more words"};
  lockDirectory();
  const std::string storeName = storeFileName();
  const bool existed = entryExists(storeName);
  const UpdateOutcome outcome = updateStoreFile(storeName, true, centuryWindow());
  std::string text = storeName + (existed ? "" : " made") + ": ";
  if (outcome.unchanged) {
    text += "up to date, the log holds nothing new";
  } else {
    text += std::to_string(outcome.recordsRead) +
            (outcome.wholeLog ? " records of the whole log read" : " new records read");
    text += ", " + std::to_string(outcome.stored) + " with traffic stored";
    if (outcome.unreadable > 0) {
      text += ", " + std::to_string(outcome.unreadable) + " unreadable (no date) not stored";
    }
  }
  if (outcome.partialBytes > 0) {
    text += "; " + std::to_string(outcome.partialBytes) + " bytes after the last whole record left for later";
  }
  writeAll(STDOUT_FILENO, text + "\n");
  return 0;
}

int report(const std::vector<std::string>& words) {
  int months = kDefaultTrendMonths;
  bool dupsOnly = false;
  bool monthsGiven = false;
  for (std::size_t k = 1; k < words.size(); ++k) {
    if (sameWord(words[k], "dups")) {
      dupsOnly = true;
    } else if (!monthsGiven && wholeNumber(words[k], 1, kMaxTrendMonths) > 0) {
      months = static_cast<int>(wholeNumber(words[k], 1, kMaxTrendMonths));
      monthsGiven = true;
    } else {
      throw UsageStop{"\"" + words[k] + "\" is no number of months from 1 to 240 nor DUPS"};
    }
  }
  const int quiet = quietDays();
  TrendFilter filter;
  filter.limits = addressFilterFrom(environ);
  filter.dupsOnly = dupsOnly;
  const std::string storeName = storeFileName();
  if (!entryExists(storeName)) {
    throw StoreError{"no store " + storeName + " here; make it once with: mhistory update"};
  }
  Database store = openStore(storeName, StoreAccess::Read);
  const std::int32_t today = dayNumberOf(systemDateText());
  const TrendData data = readTrendData(store, today, months, filter);
  TrendTexts texts;
  texts.reportName = trendReportName(today);
  texts.system = systemText();
  texts.filters = addressFilterDescription(environ, dupsOnly);
  const ReportMade made = reportMadeAt(static_cast<std::int64_t>(std::time(nullptr)));
  texts.madeAt = made.text;
  const bool limited = filter.limits.maxZone != AddressFilter{}.maxZone ||
                       filter.limits.minZone != AddressFilter{}.minZone || filter.limits.onlyNet > 0;
  putReport(texts.reportName, trendReportLines(data, texts, today, quiet, limited), STDOUT_FILENO);
  const ReportFormats formats = reportFormatsFromEnvironment();
  if (formats.any()) {
    putTrendFormats({.data = data,
                     .texts = texts,
                     .today = today,
                     .quietDays = quiet,
                     .areasOfAllLinks = limited,
                     .dupsOnly = dupsOnly,
                     .madeIso = made.iso},
                    formats);
  }
  return 0;
}

}  // namespace

int runHistoryProgram(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  for (const std::string& word : words) {
    if (word == "--help") {
      writeAll(STDOUT_FILENO, kHelp);
      return 0;
    }
    if (word == "--version") {
      writeAll(STDOUT_FILENO, std::string("mhistory ") + kSystemVersion + "\n");
      return 0;
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  if (!startCenturyWindow("mhistory")) return kCenturyWindowRefusedStatus;
  // A bad REPORTFORMATS ends the run before any file is touched, as it
  // does for mtally.
  if (!checkReportFormats("mhistory")) return kReportFormatsRefusedStatus;
  try {
    if (!words.empty() && sameWord(words[0], "update")) return update(words);
    if (!words.empty() && sameWord(words[0], "report")) return report(words);
    throw UsageStop{words.empty() ? "a command is needed" : "\"" + words[0] + "\" is no command"};
  } catch (const UsageStop& stop) {
    writeAll(STDERR_FILENO, "mhistory: " + stop.message + "\n" + kUsage);
    return 2;
  } catch (const ProgramStop& stop) {
    return stop.exitCode;
  } catch (const StoreError& error) {
    writeAll(STDERR_FILENO, "mhistory: " + error.message + "\n");
    return 1;
  } catch (const ModuleStop& stop) {
    writeAll(STDERR_FILENO, "mhistory: " + stop.message + "\n");
    return stop.exitStatus;
  } catch (const RunError& error) {
    writeAll(STDERR_FILENO, "mhistory: " + errorReportText(error) + "\n");
    return error.number;
  } catch (const std::bad_alloc&) {
    writeAll(STDERR_FILENO, "mhistory: " + errorReportText(RunError{kErrOutOfMemory, "running mhistory"}) + "\n");
    return kErrOutOfMemory;
  }
}
