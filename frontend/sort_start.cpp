#include "sort_start.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "failure.h"
#include "sort_handover.h"

namespace {

constexpr const char* kDefaultInterpreter = "/bin/sh";

bool isRegularFile(const std::string& name) {
  struct stat status {};
  return ::stat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool sameFile(const char* a, const char* b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a, &first) == 0 && ::stat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// The shell keeps a PWD that is absolute and names the current directory,
// else sets it to the current directory's path, and passes it on.
std::string shellWorkingDirectory() {
  const char* pwd = std::getenv("PWD");
  if (pwd != nullptr && pwd[0] == '/' && sameFile(pwd, ".")) return pwd;
  std::string path(4096, '\0');
  while (::getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE) return "";
    path.resize(path.size() * 2);
  }
  path.resize(std::strlen(path.c_str()));
  return path;
}

// The words of the sort command as the shell passes them: the command is
// plain words between single blanks; for a `programDir` that holds a ":"
// the first is the full path of LSORT, unquoted.
std::vector<std::string> sortWords(const std::string& programDir) {
  std::vector<std::string> words;
  const std::string command = sortCommand(kDriveLetter);
  for (std::size_t from = 0; from <= command.size();) {
    const std::size_t end = std::min(command.find(' ', from), command.size());
    words.push_back(command.substr(from, end - from));
    from = end + 1;
  }
  if (programDir.find(':') != std::string::npos) words.front() = programDir + "/LSORT";
  return words;
}

}  // namespace

std::string sortProgramFor(const std::string& programDir, const std::string& searchPath) {
  if (programDir.find(':') != std::string::npos) return programDir + "/LSORT";
  // The shell reads a "%" in a PATH entry as the start of an option of its
  // own: such a search is left to the shell.
  if (searchPath.find('%') != std::string::npos) return "";
  const std::string_view directories(searchPath);
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(directories.find(':', start), directories.size());
    const std::string directory(directories.substr(start, end - start));
    const std::string candidate = directory.empty() ? std::string("LSORT") : directory + "/LSORT";
    if (isRegularFile(candidate)) return candidate;
    if (end == directories.size()) return "";
    start = end + 1;
  }
}

void runSortCommand(const std::string& programDir) {
  const std::string command = sortCommandFrom(programDir, kDriveLetter);
  const char* comspec = std::getenv("COMSPEC");
  if (comspec != nullptr && comspec[0] != '\0') {
    runThroughInterpreter(command, programDir);
    return;
  }
  const std::string searchPath = interpreterSearchPath(programDir, std::getenv("PATH"));
  const std::string program = sortProgramFor(programDir, searchPath);
  if (program.empty()) {
    // The shell's own word on a missing LSORT.
    runThroughInterpreter(command, programDir);
    return;
  }
  std::vector<std::string> shellEnvironment = interpreterEnvironment(searchPath);
  std::vector<std::string> sortEnvironment;
  for (const std::string& entry : shellEnvironment) {
    if (entry.compare(0, 4, "PWD=") != 0) sortEnvironment.push_back(entry);
  }
  if (const std::string pwd = shellWorkingDirectory(); !pwd.empty()) sortEnvironment.push_back("PWD=" + pwd);
  // LSORT itself, and where it cannot be started so, the shell.
  startAndWait({{program, sortWords(programDir), std::move(sortEnvironment)},
                {kDefaultInterpreter, {kDefaultInterpreter, "-c", command}, std::move(shellEnvironment)}},
               std::string("starting the command interpreter ") + kDefaultInterpreter);
}
