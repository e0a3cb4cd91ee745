// The run of a report module, from its arguments to its exit status.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "address_filter.h"
#include "batch_notice.h"
#include "calendar.h"
#include "century.h"
#include "console.h"
#include "failure.h"
#include "guarded_main.h"
#include "log_damage.h"
#include "report.h"
#include "report_files.h"
#include "report_history.h"
#include "report_post.h"
#include "version.h"
#include "work_file.h"

extern char** environ;

namespace {

const char* moduleName(ReportKind kind) { return kind == ReportKind::Detail ? "DETAIL2" : "SUMMARY2"; }

bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

void printUsageLine(std::FILE* to, const char* module) {
  std::fprintf(to, "usage: %s FIRST-DATE LAST-DATE CONFIG-LINE-5 CONFIG-LINE-6 CONFIG-LINE-7 REPORT-NAME\n", module);
}

void printHelp(ReportKind kind) {
  const char* module = moduleName(kind);
  printUsageLine(stdout, module);
  std::printf("\n%s\n", kind == ReportKind::Detail
                            ? "The detailed echomail traffic report: each address with its areas, then the\n"
                              "areas across all links, ranked by traffic, each with its links."
                            : "The echomail traffic summary: one line per address, the areas across all\n"
                              "links ranked by traffic, and the traffic by day of the period.");
  std::printf("%s",
              "\n"
              "mtally runs it after sorting the period's records into DL3.TST; run by hand,\n"
              "it reads DL3.TST in the current directory. The dates are MM-DD-YYYY; the\n"
              "three configuration lines are lines 5 to 7 of hubmail.aut (zone, net, node).\n"
              "The report goes to standard output and to the file REPORT-NAME in the current\n"
              "directory; a read-only file of that name is not replaced.\n"
              "\n"
              "Environment:\n"
              "  PIVOTYEAR  the century window for the two-digit years of DL3.TST\n"
              "  MAXZONE, MINZONE, ONLYNET\n"
              "             the filters named in the header, as mtally applies them\n"
              "  LC_ALL, LC_CTYPE, LANG\n"
              "             the first one set names the locale: a UTF-8 one makes the\n"
              "             report on a pipe UTF-8; the file stays in code page 437\n"
              "  REPORTFORMATS\n"
              "             html, json, csv: the files also written beside the report\n"
              "  POSTAREA, POSTDIR and the other POST settings\n"
              "             post the report into an echo area once it is written\n"
              "             (see mtally(1) and mpost(1))\n"
              "  MTALLY_HISTORY\n"
              "             the traffic store (default mtally.db): when it exists, the\n"
              "             change against the period just before is added\n"
              "  MTALLY_LOG_DAMAGED_FROM\n"
              "             set by mtally: the byte from which the log looked damaged,\n"
              "             said in the report's header\n"
              "\n"
              "  --help     this text\n"
              "  --version  the version\n");
}

int openExtract(const std::string& extractName) {
  const int fd = ::open(extractName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) throw ModuleStop{1, "no sorted extract: the sort did not run", false};
    throwErrno("opening " + extractName);
  }
  return fd;
}

}  // namespace

ReportTexts reportTextsFromArguments(int argc, char** argv) {
  if (argc != 7) {
    throw ModuleStop{2, "six texts expected, " + std::to_string(argc - 1) + " given", true};
  }
  ReportTexts texts = handOverTextsFromArguments(argv + 1);
  if (!isPlainFileName(texts.reportName)) {
    throw ModuleStop{
        2, "the report name \"" + printableText(texts.reportName) + "\" is no file name of the current directory",
        true};
  }
  return texts;
}

void writeReport(ReportKind kind, const ReportTexts& texts, const std::string& filters, const std::string& extractName,
                 int stdoutFd, const std::string& damageNote, const ReportFormats& formats) {
  const int extractFd = openExtract(extractName);
  const PeriodFrame period = periodFrame(texts.periodFirstDate, texts.periodLastDate);
  ReportTally tally;
  try {
    // The page and the data files show every area's links and every day,
    // whichever the report.
    tally = tallyExtract(extractFd, extractName, period, kind == ReportKind::Detail || formats.any(),
                         kind == ReportKind::Summary || formats.any());
  } catch (const ExtractOutOfOrder& disorder) {
    ::close(extractFd);
    // Area names as a terminal shows the report's: code page 437 as UTF-8.
    throw ModuleStop{1, codePage437ToUtf8(disorder.message), false};
  } catch (...) {
    ::close(extractFd);
    throw;
  }
  ::close(extractFd);
  if (tally.partialBytes != 0) {
    std::fprintf(stderr, "%s: %s ends in %lld bytes that are no whole record; they are left out\n", moduleName(kind),
                 extractName.c_str(), static_cast<long long>(tally.partialBytes));
  }
  const ReportMade made = reportMadeAt(std::time(nullptr));
  // With the traffic store, the period before it: a table before the footer.
  const ReportLines before = previousPeriodLines(tally, period, isDuplicatesReport(texts.reportName));
  // The page and the data files are laid out while the text report is
  // written, and written after it.
  std::optional<ReportSource> source;
  ReportFormatLayouts layouts;
  if (formats.any()) {
    source.emplace(reportSource(kind, texts, filters, tally, made));
    layouts = startReportFormats(*source, formats);
  }
  putTextReport(kind, texts, filters, tally, made.text, damageNote, before, stdoutFd);
  if (formats.any()) putReportFormats(layouts);
  // A cron job sees no report page: the period its Period line could not
  // place is said on standard error as well.
  if (period.problem != PeriodProblem::None) {
    noteOnStandardError(moduleName(kind), "the period could not be placed, the report " + texts.reportName +
                                              " holds no traffic" +
                                              centuryHint(centuryWindow().pivot, systemDateText()));
  }
}

std::string logDamageNoteFromEnvironment() {
  const std::int64_t position = logDamagePosition(std::getenv(kLogDamageVariable));
  return position < 0 ? std::string() : logDamageNote(position);
}

int runReportModule(ReportKind kind, int argc, char** argv) {
  const char* module = moduleName(kind);
  if (argc == 2 && std::string(argv[1]) == "--help") {
    printHelp(kind);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("%s %s\n", module, kSystemVersion);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // A reader of standard output that goes away is noticed as a failed
  // write, not as a signal that would leave the work file behind.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  if (!startCenturyWindow(module)) return kCenturyWindowRefusedStatus;
  try {
    const ReportTexts texts = reportTextsFromArguments(argc, argv);
    // An ending signal takes the report's work file with it, and the work
    // files a killed run left are removed before this one writes its own.
    installWorkFileCleanup();
    removeStaleWorkFiles(".", kReportWorkTag);
    const std::string filters = addressFilterDescription(environ, isDuplicatesReport(texts.reportName));
    const ReportFormats formats = reportFormatsFromEnvironment();
    writeAndPostReport(kind, texts, filters, kSortedExtractName, STDOUT_FILENO, logDamageNoteFromEnvironment(),
                       formats);
  } catch (const ReportFormatsRefusal& refusal) {
    std::fprintf(stderr, "%s: %s\n", module, refusal.message.c_str());
    return kReportFormatsRefusedStatus;
  } catch (const ModuleStop& stop) {
    std::fprintf(stderr, "%s: %s\n", module, stop.message.c_str());
    if (stop.showUsage) printUsageLine(stderr, module);
    return stop.exitStatus;
  } catch (...) {
    return exitStatusOfPlainRun(module, "making the report", "");
  }
  return 0;
}
