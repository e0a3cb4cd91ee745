// Starting the sort: LSORT run through the command interpreter, or started
// straight where the interpreter would only have looked it up and run it.
#pragma once

#include <string>

// Runs the sort command for a mtally in `programDir` (sortCommandFrom) and
// waits for it, without looking at its result, as runThroughInterpreter
// does. With COMSPEC set and not empty, that interpreter runs the command.
// Without it the interpreter would be /bin/sh, which only looks LSORT up on
// its PATH (`programDir` first) and runs it: then LSORT is started so
// itself, with the arguments and the environment (PATH, and PWD as the
// shell sets it) it would get from /bin/sh, saving the shell's start.
// Whenever that start fails (no such LSORT, no right to run it, not a
// program), the command goes to /bin/sh after all, so that whatever the
// shell makes of it (its message, another LSORT further on PATH, a script)
// is as before. Throws RunError when /bin/sh itself cannot be started.
void runSortCommand(const std::string& programDir);

// The LSORT that /bin/sh would run for the sort command of a mtally in
// `programDir`: its full path when `programDir` holds a ":", else the
// first regular file of that name on `searchPath` (":"-separated, an empty
// entry the current directory, a relative one relative to it); "" when
// there is none, or when `searchPath` holds a "%", which the shell reads
// in its own way.
std::string sortProgramFor(const std::string& programDir, const std::string& searchPath);
