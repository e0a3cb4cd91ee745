// Has LSORT sort DL3.TMP into DL3.TST and hands over to the report module.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run_context.h"

// Runs the sort (runSortCommand: through the command interpreter or as the
// interpreter would start it), waits for it without
// looking at its result, then starts the report module in place of mtally
// with the six texts. Does not return when the hand-over succeeds; an
// interpreter or a module that cannot be started throws RunError. The
// request names the module and the report; the run's files are closed and
// its log damage passed on before the module starts.
void sortAndHandOver(RunContext& context, const ReportRequest& request, const PeriodRecords& period);

// The current drive: Linux has no drives, so it is always C.
inline constexpr char kDriveLetter = 'C';

// "LSORT -H H d d DL3.TMP DL3.TST F 41 30 2 I A 32 2 I A 34 2 I A 36 2 I A 14 16 C A 0"
// with the drive letter for d; always 83 characters.
std::string sortCommand(char driveLetter);

// The command that runs the sort for a mtally in `programDir`: the sort
// command as it is, unless the directory holds a ":" and so cannot go on
// the interpreter's PATH; then LSORT is named by its full path (quoted for
// the interpreter), the rest of the command unchanged.
std::string sortCommandFrom(const std::string& programDir, char driveLetter);

// The longest text one argument of the report module may be, its final
// zero byte included (the system's limit on one argument).
std::size_t longestModuleArgument();

// The place of the error report when the system refused the module's
// arguments as too long (E2BIG, error 5): the line of hubmail.aut (5, 6 or
// 7) that cannot be one argument, or all three together.
// `configurationName` is the file's name as the directory holds it.
std::string tooLongForTheModuleText(const HandOverBlock& block, const std::string& configurationName,
                                    const std::string& moduleName);

// The six texts for the report module: the two boundary dates as date
// texts, the three configuration lines, and the report name with the day
// of the year of `today` (a date text MM-DD-YYYY).
HandOverBlock buildHandOverBlock(const PeriodRecords& period, const MailerConfiguration& configuration,
                                 const ReportRequest& request, std::string_view today);

// The directory that holds the running program.
std::string programDirectory();

// The interpreter's PATH: `programDir` in front of `path` (`path` null:
// `programDir` alone), so that the LSORT beside mtally is found first.
std::string interpreterSearchPath(std::string_view programDir, const char* path);

// The interpreter's environment: ours, with PATH=`searchPath` in place of
// our PATH.
std::vector<std::string> interpreterEnvironment(const std::string& searchPath);

// One program to start: its path, its arguments (the first its name) and
// its environment.
struct ProgramStart {
  std::string path;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
};

// Starts the first of `tries` that can be started (each tried in turn in
// the child, which between fork and exec only calls exec, write and
// _exit) and waits for it to end, without looking at its exit status.
// Throws RunError with `place` when none could be started, for the errno
// of the last.
void startAndWait(std::vector<ProgramStart> tries, const std::string& place);

// Runs "interpreter -c command" and waits for it to end; the interpreter is
// COMSPEC when it is set and not empty, else /bin/sh. Throws RunError when
// the interpreter cannot be started; its exit status is not looked at.
void runThroughInterpreter(const std::string& command, const std::string& programDir);

// Where the report module is: `programDir`/name when such a file exists,
// else the first directory of `path` (":"-separated, an empty entry being
// the current directory) that holds it. Throws RunError 53 when there is
// none, 75 when the file found cannot be run.
std::string findModule(const std::string& name, const std::string& programDir, const char* path);
