#include "sort_handover.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "calendar.h"
#include "century.h"
#include "console.h"
#include "failure.h"
#include "files.h"
#include "log_record.h"
#include "mailer_dir.h"
#include "mailer_files.h"
#include "sort_start.h"

extern char** environ;

namespace {

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

bool isFile(const std::string& name) {
  struct stat status {};
  return ::stat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

void handOver(RunContext& context, const std::string& name, const HandOverBlock& block, const std::string& programDir) {
  const std::string modulePath = findModule(name, programDir, std::getenv("PATH"));
  std::vector<std::string> arguments = moduleArguments(block);
  arguments.insert(arguments.begin(), name);
  std::vector<char*> argv = pointersTo(arguments);

  stopConsole();
  warnOfLogDamage(context.logDamage);
  passLogDamageOn(context.logDamage);
  closeRecordFile(context.logFile);
  closeRecordFile(context.extractFile);
  std::fflush(nullptr);
  ::execv(modulePath.c_str(), argv.data());
  const int failure = errno;
  resumeConsole();  // the error report must reach the screen
  // Arguments the system refuses as too long: a module that cannot be
  // started, reported with what would not go; the error of a text given an
  // argument out of its range.
  if (failure == E2BIG) {
    throw RunError{kErrIllegalFunctionCall, tooLongForTheModuleText(block, mailerFileName(kConfigurationName), name)};
  }
  errno = failure;
  throwErrno("starting the report module " + modulePath);
}

// The order of DL3.TST that the report modules read: by address, zone,
// net, node and point as signed integers, then by area, its bytes by
// value; all ascending.
struct SortKey {
  int offset;  // 0-based, as in log_record.h; LSORT counts from 1
  int length;
  char type;  // 'I' integer, 'C' bytes
};
constexpr SortKey kSortedExtractOrder[] = {
    {kOffsetZone, kInt16FieldSize, 'I'},  {kOffsetNet, kInt16FieldSize, 'I'}, {kOffsetNode, kInt16FieldSize, 'I'},
    {kOffsetPoint, kInt16FieldSize, 'I'}, {kOffsetArea, kAreaSize, 'C'},
};

}  // namespace

std::string sortCommand(char driveLetter) {
  std::string command = "LSORT -H H ";
  command.append(1, driveLetter).append(" ").append(1, driveLetter);
  command.append(" ").append(kExtractName).append(" ").append(kSortedExtractName);
  command.append(" F ").append(std::to_string(kLogRecordSize));
  for (const SortKey& key : kSortedExtractOrder) {
    command.append(" ").append(std::to_string(key.offset + 1));
    command.append(" ").append(std::to_string(key.length));
    command.append(" ").append(1, key.type).append(" A");
  }
  return command.append(" 0");
}

std::string sortCommandFrom(const std::string& programDir, char driveLetter) {
  const std::string command = sortCommand(driveLetter);
  if (programDir.find(':') == std::string::npos) return command;
  // In single quotes the interpreter takes every character as it is; a
  // single quote itself is closed, escaped and opened again.
  std::string quoted = "'";
  for (char c : programDir + "/LSORT") {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  quoted += "'";
  return quoted + command.substr(std::string_view("LSORT").size());
}

std::size_t longestModuleArgument() {
  const long page = ::sysconf(_SC_PAGESIZE);
  return static_cast<std::size_t>(page > 0 ? page : 4096) * 32;
}

std::string tooLongForTheModuleText(const HandOverBlock& block, const std::string& configurationName,
                                    const std::string& moduleName) {
  const std::size_t longest = longestModuleArgument();
  const std::string* lines[] = {&block.configLine5, &block.configLine6, &block.configLine7};
  for (int i = 0; i < 3; ++i) {
    if (lines[i]->size() + 1 > longest) {
      return "handing line " + std::to_string(5 + i) + " of " + configurationName + " to the report module " +
             moduleName + " (too long for one argument)";
    }
  }
  return "handing lines 5 to 7 of " + configurationName + " to the report module " + moduleName +
         " (too long together)";
}

HandOverBlock buildHandOverBlock(const PeriodRecords& period, const MailerConfiguration& configuration,
                                 const ReportRequest& request, std::string_view today) {
  HandOverBlock block;
  // The two dates carry the century of the window (19 while it is unset).
  block.periodFirstDate = compactToDateText(period.startRecordDate);
  block.periodLastDate = compactToDateText(period.endRecordDate);
  block.configLine5 = configuration.configLine5;
  block.configLine6 = configuration.configLine6;
  block.configLine7 = configuration.configLine7;
  block.reportName = request.periodKind + request.reportSuffix + dayOfYearLabel(today);
  return block;
}

std::string programDirectory() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length < 0) throwErrno("finding the directory of mtally");
  const std::string program(path, static_cast<std::size_t>(length));
  const std::size_t slash = program.rfind('/');
  return slash == 0 ? std::string("/") : program.substr(0, slash);
}

std::vector<std::string> interpreterEnvironment(const std::string& searchPath) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "PATH=", 5) != 0) entries.emplace_back(*entry);
  }
  entries.push_back("PATH=" + searchPath);
  return entries;
}

std::string interpreterSearchPath(std::string_view programDir, const char* path) {
  std::string searchPath(programDir);
  if (path != nullptr) searchPath.append(":").append(path);
  return searchPath;
}

void startAndWait(std::vector<ProgramStart> tries, const std::string& place) {
  // Everything the child needs is made before the fork.
  std::vector<std::vector<char*>> argvs, envps;
  for (ProgramStart& start : tries) {
    argvs.push_back(pointersTo(start.arguments));
    envps.push_back(pointersTo(start.environment));
  }

  // The child reports a failed exec through this pipe; a successful exec
  // closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throwErrno(place);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    const int saved = errno;
    ::close(report[0]);
    ::close(report[1]);
    errno = saved;
    throwErrno(place);
  }
  if (child == 0) {
    ::close(report[0]);
    for (std::size_t i = 0; i < tries.size(); ++i) ::execve(tries[i].path.c_str(), argvs[i].data(), envps[i].data());
    const int failure = errno;
    [[maybe_unused]] const ssize_t ignored = ::write(report[1], &failure, sizeof failure);
    ::_exit(127);
  }
  ::close(report[1]);
  int failure = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof failure)) throw RunError{errorNumberFromErrno(failure), place};
}

void runThroughInterpreter(const std::string& command, const std::string& programDir) {
  const char* comspec = std::getenv("COMSPEC");
  const std::string interpreter = comspec != nullptr && comspec[0] != '\0' ? comspec : "/bin/sh";
  startAndWait({{interpreter,
                 {interpreter, "-c", command},
                 interpreterEnvironment(interpreterSearchPath(programDir, std::getenv("PATH")))}},
               "starting the command interpreter " + interpreter);
}

std::string findModule(const std::string& name, const std::string& programDir, const char* path) {
  std::string found;
  if (isFile(programDir + "/" + name)) {
    found = programDir + "/" + name;
  } else if (path != nullptr) {
    const std::string_view directories(path);
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = std::min(directories.find(':', start), directories.size());
      const std::string directory(directories.substr(start, end - start));
      const std::string candidate = (directory.empty() ? std::string(".") : directory) + "/" + name;
      if (isFile(candidate)) {
        found = candidate;
        break;
      }
      if (end == directories.size()) break;
      start = end + 1;
    }
  }
  if (found.empty()) throw RunError{kErrFileNotFound, "finding the report module " + name};
  if (::access(found.c_str(), X_OK) != 0) throwErrno("starting the report module " + found);
  return found;
}

void sortAndHandOver(RunContext& context, const ReportRequest& request, const PeriodRecords& period) {
  const std::string programDir = programDirectory();
  // DL3.TMP stays open; the sort reads what has been written to it.
  flushRecordFile(context.extractFile);
  refreshConsole();
  runSortCommand(programDir);
  const HandOverBlock block = buildHandOverBlock(period, context.configuration, request, systemDateText());
  handOver(context, request.moduleName, block, programDir);
}
