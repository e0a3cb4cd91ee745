// The mailer directory as every program of the system meets it.
#pragma once

#include <string>

// ensureStandardDescriptors, the first call of every main: a unit of its
// own, so that a program that needs it alone does not link the console.
#include "process_setup.h"

// What a run that finds the directory in use shows before it stops.
inline constexpr const char* kDirectoryInUseText = "another mtally or logmend run is using this directory";
// What a run shows in a directory it may not read, and so cannot lock.
inline constexpr const char* kUnreadableDirectoryLines[] = {
    "This directory may not be read, so this run cannot lock it against another",
    "mtally or logmend run. Give read permission on it (chmod u+r .) and run again."};

// Takes an exclusive advisory lock (flock) on the current directory itself,
// so that no lock file can ever be left behind. The lock lasts as long as
// its descriptor is open in any process: it is kept open across exec, so
// that the sort and the report module hold it for mtally, and it goes with
// the last of them, however they end. When another run holds the lock,
// shows kDirectoryInUseText and throws ProgramStop{1}, touching no file. A
// directory the user may not read (mode 0333) cannot hold the lock: shows
// kUnreadableDirectoryLines and throws ProgramStop{1}, touching no file. A
// directory that cannot be opened for another reason, or a file system
// without locks, is run on unlocked. Call it before any scratch file is
// cleared.
void lockMailerDirectory();

// The name under which one of the mailer's fixed files (hubmail.aut,
// HUBMAIL.DL3, DL3.BAK, DL3.TMP, DL3.TST) is found in the current
// directory, as DOS found it: the name itself when it exists (a link
// included), else the one entry whose name matches it ignoring the case of
// the letters, else the name itself. When several entries match and none
// exactly, shows a line that names them and throws ProgramStop{1}.
std::string mailerFileName(const std::string& name);

// Whether the entry exists (a link counts, whatever it points to).
bool entryExists(const std::string& name);
