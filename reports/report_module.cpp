// The run of a report module, from its arguments to its exit status.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <new>

#include "address_filter.h"
#include "century.h"
#include "failure.h"
#include "report.h"
#include "report_post.h"
#include "version.h"

extern char** environ;

namespace {

const char* moduleName(ReportKind kind) { return kind == ReportKind::Detail ? "DETAIL2" : "SUMMARY2"; }

bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

void printUsageLine(std::FILE* to, const char* module) {
  std::fprintf(to, "usage: %s FIRST-DATE LAST-DATE CONFIG-LINE-5 CONFIG-LINE-6 CONFIG-LINE-7 REPORT-NAME\n",
               module);
}

void printHelp(ReportKind kind) {
  const char* module = moduleName(kind);
  printUsageLine(stdout, module);
  std::printf("\n%s\n",
              kind == ReportKind::Detail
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
              "Environment: MAXZONE, MINZONE, ONLYNET (the filters named in the header, as\n"
              "mtally applies them), PIVOTYEAR (the century window for two-digit years).\n"
              "POSTAREA, POSTDIR and the other POST settings post the report into an echo\n"
              "area once it is written (see mtally(1) and mpost(1)).\n"
              "\n"
              "  --help     this text\n"
              "  --version  the version\n");
}

std::string madeAtText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d %02d:%02d", local.tm_mon + 1, local.tm_mday,
                local.tm_year + 1900, local.tm_hour, local.tm_min);
  return text;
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
  ReportTexts texts{argv[1], argv[2], argv[3], argv[4], argv[5], argv[6]};
  if (!isPlainFileName(texts.reportName)) {
    throw ModuleStop{2, "the report name \"" + printableText(texts.reportName) +
                            "\" is no file name of the current directory",
                     true};
  }
  return texts;
}

void writeReport(ReportKind kind, const ReportTexts& texts, const std::string& filters,
                 const std::string& extractName, int stdoutFd) {
  const int extractFd = openExtract(extractName);
  const PeriodFrame period = periodFrame(texts.periodFirstDate, texts.periodLastDate);
  ReportTally tally;
  try {
    tally = tallyExtract(extractFd, extractName, period, kind == ReportKind::Detail, kind == ReportKind::Summary);
  } catch (const ExtractOutOfOrder& disorder) {
    ::close(extractFd);
    throw ModuleStop{1, disorder.message, false};
  } catch (...) {
    ::close(extractFd);
    throw;
  }
  ::close(extractFd);
  if (tally.partialBytes != 0) {
    std::fprintf(stderr, "%s: %s ends in %lld bytes that are no whole record; they are left out\n",
                 moduleName(kind), extractName.c_str(), static_cast<long long>(tally.partialBytes));
  }
  putTextReport(kind, texts, filters, tally, madeAtText(), stdoutFd);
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
    const std::string filters = addressFilterDescription(environ, isDuplicatesReport(texts.reportName));
    writeAndPostReport(kind, texts, filters, kSortedExtractName, STDOUT_FILENO);
  } catch (const ModuleStop& stop) {
    std::fprintf(stderr, "%s: %s\n", module, stop.message.c_str());
    if (stop.showUsage) printUsageLine(stderr, module);
    return stop.exitStatus;
  } catch (const RunError& error) {
    std::fprintf(stderr, "%s: %s\n", module, errorReportText(error).c_str());
    return error.number;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: %s\n", module, errorReportText(RunError{kErrOutOfMemory, "making the report"}).c_str());
    return kErrOutOfMemory;
  }
  return 0;
}
