// Opening the files of files.h: a name retried across signals, and only
// a regular file kept, so that a FIFO, device or dangling link under one
// of the fixed names is refused as an access error (RunError 75) and
// never blocks the run. For the sources of files.h only.
#pragma once

#include <string>

// Opens a name, retrying when a signal interrupts the call. When
// O_CREAT | O_EXCL meets a symbolic link, the link is reported as an access
// error, as O_NOFOLLOW reports it elsewhere.
int openName(const std::string& name, int flags, const std::string& place);

// Keeps an opened descriptor when it is a regular file; anything else is
// closed and refused as an access error.
int keepRegular(int fd, const std::string& name, const std::string& place);

// Opens a regular file. O_NONBLOCK keeps a FIFO or device planted under
// one of the fixed names from blocking the run.
int openOrThrow(const std::string& name, int flags, const std::string& place);

// Opens an existing regular file, or creates it when the name is missing:
// then only as a new file in the directory (O_CREAT | O_EXCL | O_NOFOLLOW),
// so that a dangling link under the name is an access error and nothing is
// created at the place it points to. A link to an existing file is
// followed.
int openOrCreate(const std::string& name, int flags, const std::string& place);
