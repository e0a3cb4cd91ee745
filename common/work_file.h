// Work files: a file is written in full under no name, or a name of its
// own, before it takes the name it is for, so that a reader never meets
// half of it and a run that is killed leaves nothing in its place.
//
// A work file is created unnamed in its directory (O_TMPFILE): whatever
// ends the process, it goes with its descriptor. Where the file system
// cannot do that, it is created exclusively under a work name of a fixed
// pattern, TARGET.TAG-PID-N (the process number of the run that made it,
// N from 0 up to find a free name): removeStaleWorkFiles at the start of a
// later run removes those that a run killed outright left behind, and
// installWorkFileCleanup removes the run's own when an ending signal
// comes. Failures throw RunError naming the target.
//
// A test-only option: with MTALLY_TEST_NO_TMPFILE set (and not "0") every
// work file is a named one, as on a file system without unnamed files.
// setUnnamedWorkFilesRefused sets the same option in a test's own process.
#pragma once

#include <sys/types.h>

#include <string>

#include "descriptor.h"

struct WorkFile {
  Descriptor file;        // open for writing (and reading)
  std::string directory;  // where the file lives: "." or a path
  std::string target;     // the name it is for, in `directory`
  std::string tag;        // its work names are TARGET.TAG-PID-N
  std::string workName;   // its name in `directory` now; "" while unnamed
  bool done = false;      // in place or kept: the destructor leaves it

  WorkFile() = default;
  WorkFile(WorkFile&& other) noexcept;
  WorkFile& operator=(WorkFile&&) = delete;
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;
  // A work file that was neither put in place nor kept is removed.
  ~WorkFile();
};

// A new work file in `directory` for `target` (a plain name), mode 0666
// less the umask. `tag` names the program or the purpose ("lsort",
// "report") and must hold no "-".
WorkFile createWorkFile(const std::string& directory, const std::string& target, const std::string& tag);

// Puts the complete file in place: fsync, then it takes the target's name
// (one linkat for an unnamed file, a rename for a named one), replacing an
// existing target only when `replaceExisting` (then through a work name
// and one rename, so that the target is always the old file or the new).
// An existing target that may not be replaced throws RunError 58 and the
// work file stays (discard it or keep it). Then the directory is synced:
// gives false when that was not possible (the file is in place all the
// same, and durable once the system writes the directory).
bool commitWorkFile(WorkFile& file, bool replaceExisting);

// commitWorkFile in steps, for several files that take their names
// together: each synced first (syncWorkFile), then each given its name as
// commitWorkFile does (nameSyncedWorkFile, only for a synced file), then
// their directory synced once (syncDirectoryIfPossible).
void syncWorkFile(WorkFile& file);
void nameSyncedWorkFile(WorkFile& file, bool replaceExisting);

// Gives the complete file a lasting name beside the target,
// TARGET.KEPTTAG-PID-N, where stale work files are not looked for (a new
// report that may not replace a read-only one), and returns that name.
std::string keepWorkFile(WorkFile& file, const std::string& keptTag);

// Removes the work file now (its name, if it has one, and its descriptor).
void discardWorkFile(WorkFile& file);

// Removes from `directory` the regular files named like NAME.TAG-PID-N
// whose process PID is no longer running (another run's live work file
// stays), and gives how many it removed. A directory that cannot be read
// is left as it is.
int removeStaleWorkFiles(const std::string& directory, const std::string& tag);

// Whether `name` has the pattern of a work file of `tag`: NAME.TAG-PID-N,
// with at least one character before the dot and digits only for PID and N.
// Gives the PID, or 0 when it does not.
long workFileProcess(const std::string& name, const std::string& tag);

// Makes the directory's entries durable (fsync of the directory); false
// when the directory cannot be opened (one that may not be read) or
// synced.
bool syncDirectoryIfPossible(const std::string& directory);

// On SIGINT, SIGTERM, SIGHUP and SIGQUIT (those not ignored at the start),
// removes the named work files of the run, then ends by the signal as it
// would have without the handler.
void installWorkFileCleanup();

void setUnnamedWorkFilesRefused(bool refused);

// A file that a run writes and reads back and that never takes a name
// (the runs of a sort): unnamed in `directory`, or, where the file system
// cannot do that, created exclusively as TARGET.TAG-run-PID-N with the
// ending signals held and its name removed at once. It goes with its
// descriptor. Throws RunError naming the target.
Descriptor createRunFile(const std::string& directory, const std::string& target, const std::string& tag, mode_t mode);

// Puts the complete file in place, replacing an existing target, for a
// target that the next step reads at once and that a lost one is made
// again (a sorted extract): no fsync of the file or the directory. The
// ending signals are held from the moment the file has a name until it
// has the target's, so that an ending signal leaves the old target or the
// new one and no work name. Throws RunError ("writing TARGET" where the
// close fails, "putting TARGET in place"); then the target is as it was
// and the work file is gone.
void commitWorkFileUnsynced(WorkFile& file);

// Removes from `directory` the work files of `target` alone,
// TARGET.TAG-PID-N and TARGET.TAG-run-PID-N, whose process no longer runs
// or is this one: called before this process makes its own for the
// target, so a file under its number is an earlier process's that had the
// same number. Files of other targets stay, a process's that still runs,
// and anything that is no regular file. Gives how many it removed.
int removeStaleWorkFilesOf(const std::string& directory, const std::string& target, const std::string& tag);

// As installWorkFileCleanup(), and `alsoOnSignal` is called after the work
// files went and before the process ends (it may call only what is safe
// in a signal handler: to erase a row of the screen with write()).
void installWorkFileCleanup(void (*alsoOnSignal)());
